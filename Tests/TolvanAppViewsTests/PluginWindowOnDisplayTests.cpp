// The application on an X11 display of the test's own: a plug-in with an
// X11 window of its own (x42's stereo balance, which CI installs) is edited
// in that window, made inside our editor window.

// GoogleTest and Qt before the X headers, whose macros (None, Bool) clash
// with them.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "TestSupport/TempDir.hpp"
#include "TestSupport/VirtualDisplay.hpp"

#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace {

// Every window below `window` (not itself), depth first.
void descendants(VirtualDisplay& display, Window window, std::vector<Window>& out)
{
    for (const Window child : display.children(window)) {
        out.push_back(child);
        descendants(display, child, out);
    }
}

TEST(PluginWindowOnADisplay, APluginsX11WindowIsMadeInsideOurEditorWindow)
{
    auto display = VirtualDisplay::start("1024x768x24");
    if (!display) GTEST_SKIP() << "Xvfb could not start";
    Display* x = display->display();

    TempDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& variable : homeVariables(home.path())) {
        const auto equals = variable.find('=');
        environment.insert(QString::fromStdString(variable.substr(0, equals)),
            QString::fromStdString(variable.substr(equals + 1)));
    }
    environment.insert("DISPLAY", QString::fromStdString(display->name()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    const QString picture = QString::fromStdString((home.path() / "plugin.png").string());

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(TOLVAN_PROGRAM, {"--show", "plugin-x11-window", "--screenshot", picture});
    ASSERT_TRUE(program.waitForStarted(10000));

    // While the picture is taken the editor window holds, below our own
    // native windows, a window that another connection (the plug-in's) made.
    std::optional<std::string> embedded;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!embedded && program.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        for (const Window top : display->children(DefaultRootWindow(x))) {
            if (display->windowName(top) != "Stereo Balance Control - Music") continue;
            std::vector<Window> below;
            descendants(*display, top, below);
            // The windows of one connection share the bits above the
            // server's resource id mask (Xvfb's is 21 bits wide).
            // A window is made before it is named: one without a name yet is
            // looked at again on the next round.
            const unsigned long client = ~0x1FFFFFul;
            for (const Window window : below) {
                if ((window & client) == (top & client)) continue;
                if (auto name = display->windowName(window); !name.empty()) embedded = name;
            }
        }
        program.waitForFinished(20);
    }
    ASSERT_TRUE(embedded) << "no window of the plug-in inside the editor window";
    EXPECT_EQ(*embedded, "Stereo Balance Control");

    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QImage image(picture);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.height(), 620) << "the editor window takes the size the plug-in's window asks for";
}

} // namespace
