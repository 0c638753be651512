// The client against the real service on the simulated audio host: what a
// person does in the mixer reaches the sound an application makes.

#include "DemoWorld.hpp"

#include "TolvanAppModel/EffectsStripModel.hpp"
#include "TolvanAppModel/EqualizerEditorModel.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/OutputGroupsModel.hpp"
#include "TolvanAppModel/WindowActions.hpp"

#include "Simulated/AudioHost/RemoteHardware.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace tolvan;

namespace {

TEST(EndToEnd, AVolumeSetThroughTheClientChangesTheApplicationsLevelOnItsDevice)
{
    DemoWorld world;
    ASSERT_TRUE(world.startService()) << "the host or the service did not start";

    // The demo's music player plays 440 Hz to the built-in speakers.
    const std::string app = "com.example.music";
    const std::string device = "BuiltInSpeakerDevice";
    auto hardware = platform::audio::RemoteHardware::connect(world.hostSocket);
    const auto level = [&] {
        return hardware->command({{"op", "world.probe"}, {"uid", device}, {"frequency", 440.0}, {"window", 0.2}})
            .value("level", 0.0);
    };
    double before = 0;
    ASSERT_TRUE(spinUntil([&] { return (before = level()) > 0.01; }, 10));

    auto& client = world.connectClient();
    const auto listsApp = [&] {
        return std::any_of(client.status().apps.begin(), client.status().apps.end(),
                           [&](const AppLiveStatus& a) { return a.id == app; });
    };
    ASSERT_TRUE(world.until([&] { return client.connected() && listsApp(); }))
        << "the service never listed the application";

    client.liveVolume("app:" + app, 0.25, true, [&](double v) { return TolvanRequest::SetAppVolume{app, v}; });
    // Each probe reads the last 0.2 s of the device's output; the service's
    // own volume law decides how far a quarter lowers it.
    double after = before;
    EXPECT_TRUE(spinUntil([&] { return (after = level()) < before * 0.5; }, 30))
        << "level stayed at " << after << " of " << before;
    spinFor(0.3);
    EXPECT_GT(level(), before * 0.01) << "lowered, not silenced";

    client.liveVolume("app:" + app, 1.0, true, [&](double v) { return TolvanRequest::SetAppVolume{app, v}; });
    double restored = 0;
    EXPECT_TRUE(spinUntil([&] { return (restored = level()) > before * 0.9; }, 30))
        << "level came back only to " << restored << " of " << before;
    EXPECT_TRUE(client.lastError().empty()) << client.lastError();
}

TEST(EndToEnd, ThePanelListsTheDemosThreeApplicationsWithTheirLiveState)
{
    DemoWorld world;
    ASSERT_TRUE(world.startService()) << "the host or the service did not start";

    auto& client = world.connectClient();
    const std::vector<std::string> demo{"com.example.browser", "com.example.call", "com.example.music"};
    const auto listed = [&](AppOrderMode mode) {
        auto shown = ids(visibleApps(client.status(), mode));
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    ASSERT_TRUE(world.until([&] { return client.connected() && listed(AppOrderMode::live) == demo; }))
        << "the panel never listed the demo's applications";
    EXPECT_EQ(listed(AppOrderMode::custom), demo);
    EXPECT_EQ(statusPill(client.serviceState(), client.status()).text.find("offline"), std::string::npos);
    // Each plays its tone: all three are in the "PLAYING" strip, unmuted.
    for (const auto& app : visibleApps(client.status(), AppOrderMode::live)) {
        EXPECT_TRUE(app.isPlayingAudio) << app.id;
        EXPECT_FALSE(app.muted) << app.id;
    }

    // A mute through the client shows in the lists' state as the service reports it.
    client.toggleMute("com.example.call", true);
    EXPECT_TRUE(world.until([&] {
        const auto apps = client.confirmedStatus().apps;
        return std::any_of(apps.begin(), apps.end(),
                           [](const AppLiveStatus& a) { return a.id == "com.example.call" && a.muted; });
    }));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto chips = liveChipApps(client.status(), now);
    EXPECT_TRUE(std::any_of(chips.begin(), chips.end(), [](const AppLiveStatus& a) {
        return a.id == "com.example.call" && a.muted && chipTexts(a).muteHelp == "Unmute Video Call";
    }));
    EXPECT_TRUE(client.lastError().empty()) << client.lastError();
}

TEST(EndToEnd, AnOutputGroupOfTheSpeakersAndHeadphonesBecomesAPublicAggregateOnTheHost)
{
    DemoWorld world;
    ASSERT_TRUE(world.start()) << "the service never listed the demo's applications";
    auto& client = *world.client;
    const auto offers = [&](const char* uid) {
        const auto offered = outputDevices(client.status());
        return std::any_of(offered.begin(), offered.end(), [&](const DeviceLiveStatus& d) { return d.id == uid; });
    };
    ASSERT_TRUE(world.until([&] { return offers("BuiltInSpeakerDevice") && offers("BuiltInHeadphoneOutputDevice"); }))
        << "the speakers and headphones are not offered as members";

    // What the group sheet does: a new group, named, two members toggled on, Save.
    auto sheet = std::make_shared<GroupEditorSheet>();
    sheet->open(OutputGroupsModel::newGroup());
    sheet->draft()->name = "Desk";
    OutputGroupsModel::setMember(*sheet->draft(), "BuiltInSpeakerDevice", true);
    OutputGroupsModel::setMember(*sheet->draft(), "BuiltInHeadphoneOutputDevice", true);
    const std::string groupID = sheet->draft()->id;
    WindowActions::saveGroup(client, sheet);
    ASSERT_TRUE(spinUntil([&] { return !sheet->saving(); }, 20));
    EXPECT_FALSE(sheet->isOpen()) << "refused: " << sheet->refusal();

    // The host lists a public aggregate device of exactly the two members.
    auto hardware = platform::audio::RemoteHardware::connect(world.hostSocket);
    const auto aggregate = [&]() -> std::optional<nlohmann::json> {
        const auto snapshot = hardware->command({{"op", "world.describe"}});
        for (const auto& d : snapshot.at("devices"))
            if (d.contains("aggregate") && d["aggregate"].value("name", "") == "Tolvan Group \u2014 Desk")
                return d["aggregate"];
        return std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] { return aggregate().has_value(); }, 20)) << "no aggregate named after the group";
    const auto described = *aggregate();
    EXPECT_FALSE(described.value("private", true)) << "other programs must see a group's device";
    EXPECT_EQ(described.value("uid", ""), OutputGroup::aggregateDeviceUID(groupID));
    std::vector<std::string> members;
    for (const auto& sub : described.at("subdevices")) members.push_back(sub.value("uid", ""));
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"BuiltInHeadphoneOutputDevice", "BuiltInSpeakerDevice"}));

    // The mixer offers it as an output, and the window lists the stored group.
    EXPECT_TRUE(world.until([&] {
        const auto outputs = outputDevices(client.status());
        return std::any_of(outputs.begin(), outputs.end(), [&](const DeviceLiveStatus& d) {
            return d.id == OutputGroup::aggregateDeviceUID(groupID);
        });
    }));
    EXPECT_TRUE(spinUntil([&] {
        const auto& groups = client.localConfig().groups;
        return groups.size() == 1 && groups[0].name == "Desk" && groups[0].members.size() == 2;
    }));
    EXPECT_TRUE(client.lastError().empty()) << client.lastError();
}

TEST(EndToEnd, ASceneSavedChangedAndRecalledRestoresTheVolumes)
{
    DemoWorld world;
    ASSERT_TRUE(world.start()) << "the service never listed the demo's applications";
    auto& client = *world.client;
    const std::string music = "com.example.music";
    const std::string browser = "com.example.browser";
    const auto setVolume = [&](const std::string& app, double value) {
        client.liveVolume("app:" + app, value, true, [app](double v) { return TolvanRequest::SetAppVolume{app, v}; });
    };
    const auto confirmed = [&](const std::string& app, double value) {
        return world.until([&] {
            const auto v = world.confirmedVolume(app);
            return v && std::abs(*v - value) < 0.01;
        });
    };
    // The music player's tone on the speakers, measured over the last 0.2 s.
    auto hardware = platform::audio::RemoteHardware::connect(world.hostSocket);
    const auto level = [&] {
        return hardware
            ->command({{"op", "world.probe"}, {"uid", "BuiltInSpeakerDevice"}, {"frequency", 440.0}, {"window", 0.2}})
            .value("level", 0.0);
    };

    double full = 0;
    ASSERT_TRUE(spinUntil([&] { return (full = level()) > 0.01; }, 10));
    setVolume(music, 0.3);
    setVolume(browser, 0.6);
    ASSERT_TRUE(confirmed(music, 0.3) && confirmed(browser, 0.6));
    // The mixer's own law decides how far 0.3 lowers the tone; it is lowered.
    double saved = full;
    ASSERT_TRUE(spinUntil([&] { return (saved = level()) < full * 0.7; }, 30)) << saved << " of " << full;
    // A loaded machine drops cycles, and a reading with a gap in it reads
    // low: the level saved is the one two readings in a row agree on.
    double previous = -1;
    ASSERT_TRUE(spinUntil([&] {
        saved = level();
        const bool same = std::abs(saved - previous) < saved * 0.05;
        previous = saved;
        return same && saved > 0;
    }, 30)) << saved;
    bool stored = false;
    WindowActions::saveScene(client, "Evening", [&] { stored = true; });
    ASSERT_TRUE(spinUntil([&] { return stored; }, 20)) << client.lastError();
    EXPECT_EQ(client.sceneNotice(), "Saved Evening.");
    EXPECT_TRUE(spinUntil([&] {
        const auto& scenes = client.quickConfigs();
        return std::any_of(scenes.begin(), scenes.end(), [](const QuickConfig& s) { return s.name == "Evening"; });
    }));

    setVolume(music, 1.0);
    setVolume(browser, 0.1);
    ASSERT_TRUE(confirmed(music, 1.0) && confirmed(browser, 0.1));
    double changed = 0;
    ASSERT_TRUE(spinUntil([&] { return (changed = level()) > saved * 1.5; }, 30)) << changed << " vs " << saved;
    spinFor(0.3);

    client.loadScene("Evening");
    EXPECT_TRUE(confirmed(music, 0.3));
    EXPECT_TRUE(confirmed(browser, 0.6));
    EXPECT_TRUE(spinUntil([&] { return client.sceneNotice().rfind("Loading", 0) != 0; }, 20));
    double recalled = changed;
    EXPECT_TRUE(spinUntil([&] { return std::abs((recalled = level()) - saved) < saved * 0.2; }, 30))
        << "the speakers play at " << recalled << ", the scene was saved at " << saved;
    EXPECT_TRUE(client.lastError().empty()) << client.lastError();
}

} // namespace

// One second of two tones, 64 Hz and 4 kHz, as a 48 kHz stereo WAV file
// whose end joins its start without a click.
static std::filesystem::path writeTwoTones(const std::filesystem::path& folder)
{
    constexpr std::uint32_t rate = 48000;
    const auto path = folder / "two-tones.wav";
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = rate * 2 * 2;
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1); // PCM
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < rate; ++i) {
        const double t = double(i) / rate;
        const double v = 0.2 * std::sin(2 * M_PI * 64 * t) + 0.2 * std::sin(2 * M_PI * 4000 * t);
        const auto sample = static_cast<std::int16_t>(std::lround(v * 32767));
        u16(static_cast<std::uint16_t>(sample));
        u16(static_cast<std::uint16_t>(sample));
    }
    return path;
}

TEST(EndToEnd, AnEqualiserPresetChosenInTheStripShapesTheApplicationsSpectrum)
{
    DemoWorld world;
    ASSERT_TRUE(world.start()) << "the demo world did not come up";
    const std::string app = "com.example.music";
    const std::string device = "BuiltInSpeakerDevice";
    auto hardware = platform::audio::RemoteHardware::connect(world.hostSocket);

    // The music player plays the two tones instead of its 440 Hz.
    const auto described = hardware->command({{"op", "world.describe"}});
    std::optional<std::int64_t> process;
    for (const auto& p : described.at("processes"))
        if (p.value("bundleID", "") == app) process = p.at("id").get<std::int64_t>();
    ASSERT_TRUE(process);
    hardware->command({{"op", "world.setProcess"}, {"process", *process},
        {"signal", {{"kind", "file"}, {"path", writeTwoTones(world.home.path()).string()}, {"level", 1.0}}}});
    const auto level = [&](double frequency) {
        return hardware->command({{"op", "world.probe"}, {"uid", device}, {"frequency", frequency}, {"window", 0.5}})
            .value("level", 0.0);
    };
    // Levels once two probes half a second apart agree: the window then
    // holds only what plays now.
    double low = 0;
    double high = 0;
    const auto settled = [&] {
        const double firstLow = level(64);
        const double firstHigh = level(4000);
        spinFor(0.5);
        low = level(64);
        high = level(4000);
        return low > 0.02 && high > 0.02 && std::abs(low - firstLow) < 0.03 * low
            && std::abs(high - firstHigh) < 0.03 * high;
    };
    ASSERT_TRUE(world.until(settled)) << "the tones never settled on the speakers: " << low << ", " << high;
    const double flatRatio = low / high;
    const double flatHigh = high;

    // In the strip: add the equaliser, then choose Bass Booster in its menu.
    EffectsStripModel strip(app, "Music", EffectsStripModel::clientPorts(*world.client, app, "Music", {}));
    strip.handleAddMenuSelection("eq10");
    ASSERT_EQ(world.client->appConfig(app).chain.slots.size(), 1u);
    EqualizerEditorModel editor(world.client->appConfig(app).chain.slots[0], strip.detachedReplace(), {});
    editor.appear();
    editor.handlePresetMenuSelection("builtin:builtin-bass-booster");

    // Bass Booster lifts 64 Hz by about 4.5 dB and leaves 4 kHz alone.
    double ratio = flatRatio;
    EXPECT_TRUE(world.until([&] { return settled() && (ratio = low / high) > flatRatio * 1.4; }))
        << "64 Hz against 4 kHz went from " << flatRatio << " to " << ratio;
    EXPECT_NEAR(high, flatHigh, 0.1 * flatHigh) << "4 kHz is left as it was";
    EXPECT_TRUE(world.client->lastError().empty()) << world.client->lastError();

    // Bypassing the slot in the strip brings the flat spectrum back.
    auto bypassed = world.client->appConfig(app).chain.slots[0];
    bypassed.bypassed = true;
    strip.replace(bypassed);
    EXPECT_TRUE(world.until([&] { return settled() && std::abs((ratio = low / high) / flatRatio - 1) < 0.1; }))
        << "after bypass 64 Hz against 4 kHz is " << ratio << ", flat was " << flatRatio;
}
