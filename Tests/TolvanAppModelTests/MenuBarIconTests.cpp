#include "TolvanAppModel/MenuBarIcon.hpp"
#include "TolvanAppModel/Surfaces.hpp"

#include "TolvanCore/AudioOnset.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

namespace tolvan_test {
namespace {

using namespace tolvan;
using Transport = DeviceLiveStatus::Transport;

MenuBarIconInputs inputs(double volume)
{
    MenuBarIconInputs in;
    in.outputVolume = volume;
    return in;
}

TEST(MenuBarIcon, SymbolByStyleVolumeAndTransport)
{
    struct Case {
        MenuBarIconStyle style;
        MenuBarIconInputs in;
        const char* symbol;
    };
    auto with = [](MenuBarIconInputs in, auto change) {
        change(in);
        return in;
    };
    const auto speaker = MenuBarIconStyle::systemSpeaker;
    const auto match = MenuBarIconStyle::matchOutputDevice;
    const Case cases[] = {
        {speaker, inputs(0.049), "speaker.fill"},
        {speaker, inputs(0.05), "speaker.wave.1.fill"},
        {speaker, inputs(0.339), "speaker.wave.1.fill"},
        {speaker, inputs(0.34), "speaker.wave.2.fill"},
        {speaker, inputs(0.669), "speaker.wave.2.fill"},
        {speaker, inputs(0.67), "speaker.wave.3.fill"},
        {speaker, with(inputs(0.5), [](auto& i) { i.outputMuted = true; i.stageMode = true; }), "speaker.slash.fill"},
        {match, with(inputs(0.5), [](auto& i) { i.stageMode = true; }), "bolt.shield.fill"},
        {match, with(inputs(0.5), [](auto& i) { i.defaultTransport = Transport::builtin; }), "waveform"},
        {match, with(inputs(0.5), [](auto& i) { i.defaultTransport = Transport::usb; }), "hifispeaker"},
        {match, with(inputs(0.5), [](auto& i) { i.defaultTransport = Transport::bluetooth; }), "airpods.gen3"},
        {match, with(inputs(0.5), [](auto& i) { i.defaultTransport = Transport::airplay; }), "airplay.audio"},
        {match, inputs(0.5), "waveform"},
        {MenuBarIconStyle::tolvanIcon, inputs(0.0), "waveform"},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuBarIcon::symbolName(c.style, c.in), c.symbol) << c.in.outputVolume;
}

TEST(MenuBarIcon, TintAndDescriptionFollowTheFirstRuleThatApplies)
{
    struct Case {
        bool muted, stage, fresh, engaged;
        std::int64_t count;
        double volume;
        MenuBarIconTint tint;
        const char* text;
    };
    const Case cases[] = {
        {true, true, true, true, 2, 0.5, MenuBarIconTint::systemRed, "Tolvan, everything muted"},
        {false, true, true, true, 2, 0.5, MenuBarIconTint::meterGreen,
            "Tolvan, bypass all on, every app on the direct path, muted apps can be heard"},
        {false, false, true, true, 2, 0.5, MenuBarIconTint::meterAmber,
            "Tolvan, output volume 50 percent, an app just started making sound, 2 apps engaged"},
        {false, false, false, true, 2, 0.5, MenuBarIconTint::signal, "Tolvan, output volume 50 percent, 2 apps engaged"},
        {false, false, false, false, 0, 0.125, MenuBarIconTint::primaryLabel, "Tolvan, output volume 13 percent, all direct"},
        {false, false, false, false, 0, 0.005, MenuBarIconTint::primaryLabel, "Tolvan, output volume 1 percent, all direct"},
    };
    for (const auto& c : cases) {
        MenuBarIconInputs in;
        in.outputMuted = c.muted;
        in.stageMode = c.stage;
        in.hasFreshSound = c.fresh;
        in.anyEngaged = c.engaged;
        in.engagedCount = c.count;
        in.outputVolume = c.volume;
        EXPECT_EQ(MenuBarIcon::tint(in), c.tint) << c.text;
        EXPECT_EQ(MenuBarIcon::accessibilityText(in), c.text);
        EXPECT_EQ(MenuBarIcon::accessibilityText(in, true), std::string(c.text) + ", update available");
    }
}

TEST(MenuBarIconInputs, AStatusReducedToWhatTheIconShows)
{
    const double now = 1'000'000;
    TolvanStatus status;
    status.outputVolume = 0.503;
    status.anyEngaged = true;
    status.engagedCount = 2;
    status.defaultOutputUID = "Speakers";
    DeviceLiveStatus speakers;
    speakers.id = "Speakers";
    speakers.transport = Transport::usb;
    status.devices = {speakers};
    auto in = MenuBarIconInputs::from(status, now);
    EXPECT_DOUBLE_EQ(in.outputVolume, 0.5);
    EXPECT_TRUE(in.anyEngaged);
    EXPECT_EQ(in.engagedCount, 2);
    EXPECT_EQ(in.defaultTransport, Transport::usb);
    EXPECT_FALSE(in.hasFreshSound);

    struct Case {
        double volume;
        double shown;
    };
    for (const Case& c : {Case{0.504, 0.5}, Case{0.506, 0.51}, Case{0.125, 0.13}, Case{1.0, 1.0}}) {
        status.outputVolume = c.volume;
        EXPECT_DOUBLE_EQ(MenuBarIconInputs::from(status, now).outputVolume, c.shown) << c.volume;
    }
    status.outputVolume = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DOUBLE_EQ(MenuBarIconInputs::from(status, now).outputVolume, 0);

    // A default output the status does not list has no transport.
    status.defaultOutputUID = "Gone";
    EXPECT_FALSE(MenuBarIconInputs::from(status, now).defaultTransport);

    // A fresh onset counts unless its application is muted or it is older than 12 s.
    AppLiveStatus player;
    player.id = "com.example.player";
    status.apps = {player};
    AudioOnset onset;
    onset.id = player.id;
    onset.startedAt = now - 11;
    status.recentOnsets = std::vector<AudioOnset>{onset};
    EXPECT_TRUE(MenuBarIconInputs::from(status, now).hasFreshSound);
    EXPECT_FALSE(MenuBarIconInputs::from(status, now + 2).hasFreshSound);
    status.apps[0].muted = true;
    EXPECT_FALSE(MenuBarIconInputs::from(status, now).hasFreshSound);
}

TEST(MenuBarIconInputs, TheSharedModelAnnouncesOnlyAChange)
{
    auto& model = MenuBarIconModel::shared();
    model.setInputs({});
    int announced = 0;
    auto connection = QObject::connect(&model, &MenuBarIconModel::inputsChanged, [&] { ++announced; });
    TolvanStatus status;
    status.outputVolume = 0.503;
    model.setInputs(MenuBarIconInputs::from(status, 0));
    EXPECT_EQ(announced, 1);
    status.outputVolume = 0.504; // still 0.5: nothing to redraw
    model.setInputs(MenuBarIconInputs::from(status, 0));
    EXPECT_EQ(announced, 1);
    status.outputVolume = 0.506;
    model.setInputs(MenuBarIconInputs::from(status, 0));
    EXPECT_EQ(announced, 2);
    EXPECT_DOUBLE_EQ(model.inputs().outputVolume, 0.51);
    QObject::disconnect(connection);
    model.setInputs({});
}

TEST(Surfaces, RolesOfWindowsAndWhatIsOnScreen)
{
    const auto window = [](std::string id, std::string className = "QWidget") {
        SurfaceWindow w;
        w.identifier = std::move(id);
        w.className = std::move(className);
        w.height = 400;
        return w;
    };
    struct RoleCase {
        SurfaceWindow window;
        SurfaceRole role;
    };
    SurfaceWindow floating = window("");
    floating.floatingPanel = true;
    const RoleCase roles[] = {
        {floating, SurfaceRole::mixer},
        {window("", "MenuBarExtraWindow"), SurfaceRole::mixer},
        {window("devices-1"), SurfaceRole::mixer},
        {window("tolvan.groups"), SurfaceRole::mixer},
        {window("tolvan.devices"), SurfaceRole::mixer},
        {window("configs"), SurfaceRole::mixer},
        {window("tolvan.settings"), SurfaceRole::settings},
        {window("tolvan.setup"), SurfaceRole::other},
        {window(""), SurfaceRole::other},
    };
    for (const auto& c : roles) EXPECT_EQ(Surfaces::role(c.window), c.role) << c.window.identifier;

    const auto settings = window("tolvan.settings");
    const auto mixer = window("tolvan.devices");
    EXPECT_EQ(Surfaces::current({settings, mixer}), SurfaceRole::mixer);
    EXPECT_EQ(Surfaces::current({mixer, settings}), SurfaceRole::mixer);
    EXPECT_EQ(Surfaces::current({settings}), SurfaceRole::settings);
    EXPECT_EQ(Surfaces::current({}), SurfaceRole::other);
    // Covered, minimised, hidden or short mixer windows do not count.
    for (const auto& change : std::vector<std::function<void(SurfaceWindow&)>>{
             [](SurfaceWindow& w) { w.exposed = false; }, [](SurfaceWindow& w) { w.minimized = true; },
             [](SurfaceWindow& w) { w.visible = false; }, [](SurfaceWindow& w) { w.height = 199; }}) {
        auto hidden = mixer;
        change(hidden);
        EXPECT_EQ(Surfaces::current({hidden}), SurfaceRole::other);
        EXPECT_EQ(Surfaces::current({hidden, settings}), SurfaceRole::settings);
    }
}

} // namespace
} // namespace tolvan_test
