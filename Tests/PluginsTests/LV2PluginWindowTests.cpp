// LV2 plug-in windows on a private X server: a real X11 plug-in window
// (x42's stereo balance, as CI installs it) made inside a window of the
// test's, and windows refused for what they need.

// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "Platform/Plugins/LV2Components.hpp"
#include "Platform/Plugins/LV2PluginWindow.hpp"

#include "Platform/Plugins/PluginError.hpp"
#include "Platform/Plugins/FourCharCode.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/TempDir.hpp"
#include "LV2Fixture.hpp"

#include "TestSupport/VirtualDisplay.hpp"

#include <X11/Xutil.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <fstream>
#include <future>
#include <thread>

#include <dlfcn.h>

using namespace platform::plugins;

namespace {

constexpr const char* balanceURI = "http://gareus.org/oss/lv2/balance";
constexpr const char* instanceAccess = "http://lv2plug.in/ns/ext/instance-access";

// The installed bundles the tests use, and one that gives three installed
// plug-ins windows: the amplifier an X11 window that needs instance access,
// the latency plug-in only a GTK window, both of which the host cannot
// show, and the parametric equaliser the tests' own window.
class WindowBundles {
public:
    WindowBundles()
    {
        for (const char* bundle : {"balance.lv2", "amp-swh.lv2", "latency-swh.lv2", "single_para-swh.lv2"})
            std::filesystem::create_directory_symlink(std::filesystem::path("/usr/lib/lv2") / bundle, dir_ / bundle);
        std::filesystem::create_directories(dir_ / "windows.lv2");
        std::ofstream(dir_ / "windows.lv2" / "manifest.ttl")
            << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
            << "<" << ampURI << "> ui:ui <urn:tolvan:test:needs-access> .\n"
            << "<urn:tolvan:test:needs-access> a ui:X11UI ; ui:binary <missing.so> ; lv2:requiredFeature <"
            << instanceAccess << "> .\n"
            << "<" << latencyURI << "> ui:ui <urn:tolvan:test:gtk> .\n"
            << "<urn:tolvan:test:gtk> a ui:GtkUI ; ui:binary <missing.so> .\n"
            << "<" << parametricURI << "> ui:ui <urn:tolvan:test:window> .\n"
            << "<urn:tolvan:test:window> a ui:X11UI ; ui:binary <file://" << TOLVAN_TEST_WINDOW_UI
            << "> ; lv2:requiredFeature ui:parent .\n";
    }
    std::string searchPath() const { return dir_.path().string(); }

private:
    TempDir dir_;
};

std::shared_ptr<PluginView> viewController(PluginInstance& unit)
{
    std::promise<std::shared_ptr<PluginView>> promise;
    auto result = promise.get_future();
    unit.requestViewController([&promise](std::shared_ptr<PluginView> c) { promise.set_value(std::move(c)); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return nullptr;
    return result.get();
}

using LV2WindowTest = LV2Fixture<WindowBundles>;

TEST_F(LV2WindowTest, WindowsTheHostCannotShowSayWhyAndPluginsWithoutAreHostDrawn)
{
    struct Case {
        const char* uri;
        std::string says;
    };
    const Case cases[] = {
        {ampURI, lv2::missingWindowFeatureText(instanceAccess)},
        {latencyURI, "The plug-in\u2019s own window is not an X11 window, the only kind Tolvan can show."},
    };
    for (const auto& c : cases) {
        auto unit = make(c.uri);
        ASSERT_TRUE(unit);
        auto controller = viewController(*unit);
        ASSERT_TRUE(controller && controller->pluginWindow()) << c.uri;
        try {
            controller->pluginWindow()->open(1, {});
            ADD_FAILURE() << c.uri << " opened";
        } catch (const PluginError& e) {
            EXPECT_EQ(std::string(e.what()), c.says);
        }
    }
}

// The host's side of a plug-in window, against a window of the tests' own
// (it needs no display): the values it is told, its edits, what it writes
// while it opens, its size, its idling and closing.
TEST_F(LV2WindowTest, AWindowHearsValuesAndOnlyItsUsersEditsCount)
{
    auto unit = make(parametricURI);
    ASSERT_TRUE(unit);
    auto controller = viewController(*unit);
    ASSERT_TRUE(controller && controller->pluginWindow());
    PluginWindow& window = *controller->pluginWindow();
    unit->parameterTree()->parameter(0)->setValue(-6);

    std::vector<std::pair<AUParameterAddress, float>> edits;
    std::optional<ViewSize> size;
    const std::uint64_t made = window.open(77, {[&](AUParameterAddress address, float value) {
        edits.emplace_back(address, value);
    }, [&](ViewSize requested) { size = requested; }});
    EXPECT_EQ(made, 78u);
    EXPECT_EQ(size, (ViewSize{420, 260}));
    EXPECT_TRUE(edits.empty()) << "what it writes while opening is its default, not the user's choice";

    // The library our window loaded, to drive the test's window.
    void* library = ::dlopen(TOLVAN_TEST_WINDOW_UI, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const auto told = reinterpret_cast<float (*)(std::uint32_t)>(::dlsym(library, "tolvanTestWindowToldValue"));
    const auto write = reinterpret_cast<void (*)(std::uint32_t, std::uint32_t, float)>(
        ::dlsym(library, "tolvanTestWindowWrite"));
    const auto isOpen = reinterpret_cast<int (*)()>(::dlsym(library, "tolvanTestWindowIsOpen"));
    const auto askToClose = reinterpret_cast<void (*)()>(::dlsym(library, "tolvanTestWindowAskToClose"));
    ASSERT_TRUE(told && write && isOpen && askToClose);

    for (const AUParameter* parameter : unit->parameterTree()->allParameters())
        EXPECT_EQ(told(static_cast<std::uint32_t>(parameter->address())), parameter->value()) << "told on opening";
    window.parameterChanged(2, 2.5f);
    EXPECT_EQ(told(2), 2.5f);

    write(0, 0, -12); // a control value: an edit
    write(0, 1, 3);   // another protocol (an event for the instance)
    write(3, 0, 1);   // an audio port: no parameter
    EXPECT_EQ(edits, (std::vector<std::pair<AUParameterAddress, float>>{{0, -12.0f}}));

    EXPECT_TRUE(window.idle());
    askToClose();
    EXPECT_FALSE(window.idle());
    window.close(5);
    EXPECT_TRUE(isOpen()) << "a window opened elsewhere stays";
    window.close(77);
    EXPECT_FALSE(isOpen());
    ::dlclose(library);
}

// The pixels of `window`, row by row.
std::vector<unsigned long> pixels(Display* display, Window window)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    std::vector<unsigned long> out;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
}

TEST_F(LV2WindowTest, AnX11PluginWindowIsMadeInsideOursAndTalksThroughParameters)
{
    auto display = VirtualDisplay::start("1024x768x24");
    if (!display) GTEST_SKIP() << "Xvfb could not start";
    DisplayVariable keep;
    DisplayVariable::set(display->name());
    Display* x = display->display();

    auto unit = make(balanceURI);
    ASSERT_TRUE(unit) << "x42-plugins must be installed";
    auto controller = viewController(*unit);
    ASSERT_TRUE(controller && controller->pluginWindow());
    PluginWindow& window = *controller->pluginWindow();

    const Window parent = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1024, 768, 0, 0, 0);
    XMapWindow(x, parent);
    XSync(x, False);
    std::vector<std::pair<AUParameterAddress, float>> edits;
    std::optional<ViewSize> size;
    const std::uint64_t made = window.open(parent, {[&](AUParameterAddress address, float value) {
        edits.emplace_back(address, value);
    }, [&](ViewSize requested) { size = requested; }});
    const auto idle = [&](int times) {
        for (int i = 0; i < times; ++i) {
            EXPECT_TRUE(window.idle());
            XSync(x, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    // Idles the window (its loop turns only when told) until `done` holds.
    const auto idleUntil = [&](const std::function<bool()>& done) {
        return eventually([&] {
            EXPECT_TRUE(window.idle());
            XSync(x, False);
            return done();
        }, 10.0);
    };
    EXPECT_TRUE(idleUntil([&] {
        const auto inside = display->children(parent);
        return std::find(inside.begin(), inside.end(), Window(made)) != inside.end();
    })) << "its window is a child of ours";
    ASSERT_TRUE(idleUntil([&] { return size.has_value(); })) << "it never told its size";
    EXPECT_GT(size->width, 0);

    // A value set elsewhere is drawn: the balance knob turns.
    const auto before = pixels(x, made);
    ASSERT_FALSE(before.empty());
    const AUParameterAddress balance = 3;
    ASSERT_EQ(unit->parameterTree()->parameter(balance)->identifier(), "balance");
    window.parameterChanged(balance, 1.0f);
    EXPECT_TRUE(idleUntil([&] { return pixels(x, made) != before; })) << "the window shows the new value";
    EXPECT_TRUE(edits.empty()) << "a value it was told is no edit";

    // The wheel over its controls changes values: each is an edit of a
    // parameter, within its range.
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, made, &attributes);
    for (int y = 10; y < attributes.height && edits.empty(); y += 20)
        for (int across = 10; across < attributes.width && edits.empty(); across += 20) {
            Window child = 0;
            int rootX = 0, rootY = 0;
            XTranslateCoordinates(x, made, DefaultRootWindow(x), across, y, &rootX, &rootY, &child);
            XTestFakeMotionEvent(x, -1, rootX, rootY, CurrentTime);
            for (const unsigned button : {4u, 5u}) {
                XTestFakeButtonEvent(x, button, True, CurrentTime);
                XTestFakeButtonEvent(x, button, False, CurrentTime);
            }
            idle(2);
        }
    ASSERT_FALSE(edits.empty()) << "no control of the window answered the wheel";
    for (const auto& [address, value] : edits) {
        const AUParameter* parameter = unit->parameterTree()->parameter(address);
        ASSERT_NE(parameter, nullptr) << address;
        EXPECT_GE(value, parameter->minValue());
        EXPECT_LE(value, parameter->maxValue());
    }

    window.close(parent);
    XSync(x, False);
    idle(1);
    EXPECT_TRUE(display->children(parent).empty()) << "closing takes its window away";
    XDestroyWindow(x, parent);
}

} // namespace
