#include "TolvanAppModel/AppIconModel.hpp"
#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/TempDir.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include <sys/stat.h>

using namespace tolvan;

namespace {

AppLiveStatus rowApp(const std::string& id = "com.example.player")
{
    AppLiveStatus a;
    a.id = id;
    a.displayName = "Player";
    a.isRunning = true;
    return a;
}

std::vector<std::string> texts(const std::vector<RowLine>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

TEST(AppRowTexts, StateLinesFollowBypassSoloAndAttachState)
{
    struct Case {
        const char* name;
        std::function<void(AppLiveStatus&, TolvanStatus&)> set;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"plain and playing", [](auto& a, auto&) { a.isPlayingAudio = true; }, {}},
        {"heard at exactly 300 s", [](auto& a, auto&) { a.secondsSinceAudio = 300; }, {"Heard 5m ago"}},
        {"not heard at 300.5 s", [](auto& a, auto&) { a.secondsSinceAudio = 300.5; }, {}},
        {"playing never shows Heard",
         [](auto& a, auto&) {
             a.isPlayingAudio = true;
             a.secondsSinceAudio = 3;
         },
         {}},
        {"bypassed, muted, not engaged, playing",
         [](auto& a, auto&) {
             a.directLocked = a.muted = a.isPlayingAudio = true;
         },
         {"Bypassed \u00b7 mute pending", "Connecting controls\u2026"}},
        {"bypassed, muted, engaged",
         [](auto& a, auto&) { a.directLocked = a.muted = a.engaged = true; },
         {"Bypassed \u00b7 muted"}},
        {"bypassed with Solo elsewhere",
         [](auto& a, auto& s) {
             a.directLocked = true;
             s.soloAppIDs = std::vector<std::string>{"other"};
         },
         {"Bypassed \u00b7 Solo pending"}},
        {"bypassed alone", [](auto& a, auto&) { a.directLocked = true; }, {"Bypassed \u00b7 0 ms"}},
        {"silenced by Solo",
         [](auto& a, auto& s) {
             a.engaged = true;
             s.soloAppIDs = std::vector<std::string>{"other"};
         },
         {"Silenced by Solo"}},
        {"Solo pending", [](auto&, auto& s) { s.soloAppIDs = std::vector<std::string>{"other"}; }, {"Solo pending"}},
        {"an empty Solo list says nothing", [](auto&, auto& s) { s.soloAppIDs = std::vector<std::string>{}; }, {}},
        {"turned down, silent", [](auto& a, auto&) { a.volume = 0.5; }, {"Waiting for audio"}},
        {"sent to a device in Tolvan, playing, not yet engaged",
         [](auto& a, auto&) {
             a.redirectUID = "phones";
             a.userControlled = true;
             a.isPlayingAudio = true;
         },
         {"Connecting controls\u2026"}},
        {"put on a device by another program, nobody controls it",
         [](auto& a, auto&) {
             a.redirectUID = "phones";
             a.userControlled = false;
             a.isPlayingAudio = true;
         },
         {}},
        {"a control issue replaces the subline",
         [](auto& a, auto&) {
             a.volume = 0.5;
             a.isPlayingAudio = true;
             a.controlIssue = "tap refused";
         },
         {"Audio control unavailable"}},
        {"Bypass All says so instead of connecting",
         [](auto& a, auto& s) {
             a.volume = 0.5;
             a.isPlayingAudio = true;
             s.stageMode = true;
         },
         {"Bypass All is on"}},
        {"the default output muted",
         [](auto& a, auto& s) {
             a.engaged = true;
             s.outputMuted = true;
         },
         {"Output muted"}},
        {"redirected to a muted device",
         [](auto& a, auto& s) {
             a.engaged = true;
             a.redirectUID = "phones";
             DeviceLiveStatus phones;
             phones.id = "phones";
             phones.muted = true;
             s.devices = {phones};
         },
         {"Output muted"}},
        {"redirected away from a muted default output",
         [](auto& a, auto& s) {
             a.engaged = true;
             a.redirectUID = "phones";
             s.outputMuted = true;
             DeviceLiveStatus phones;
             phones.id = "phones";
             s.devices = {phones};
         },
         {}},
        {"engaged needs no subline",
         [](auto& a, auto&) {
             a.volume = 0.5;
             a.engaged = true;
         },
         {}},
    };
    for (const auto& c : cases) {
        AppLiveStatus a = rowApp();
        TolvanStatus s;
        c.set(a, s);
        EXPECT_EQ(texts(AppRowTexts::stateLines(a, s)), c.lines) << c.name;
    }
}

TEST(AppRowTexts, BadgeColoursAndTooltips)
{
    AppLiveStatus a = rowApp();
    a.directLocked = a.muted = true;
    TolvanStatus s;
    auto badge = AppRowTexts::stateLines(a, s).front();
    EXPECT_EQ(badge.color, Tokens::meterAmber());
    EXPECT_EQ(badge.help, "Waiting for a silence-only tap; audio may still be audible.");
    a.engaged = true;
    badge = AppRowTexts::stateLines(a, s).front();
    EXPECT_EQ(badge.color, Tokens::meterGreen());
    EXPECT_EQ(badge.help, "A silence-only tap is active. Unmute or end Solo to restore the direct path.");
    a = rowApp();
    a.controlIssue = "The service's own words";
    a.volume = 0.2;
    EXPECT_EQ(AppRowTexts::stateLines(a, s).back().help, "The service's own words");
}

TEST(AppRowTexts, AccessibilitySummary)
{
    struct Case {
        std::function<void(AppLiveStatus&, TolvanStatus&)> set;
        std::string summary;
    };
    const Case cases[] = {
        {[](auto& a, auto&) {
             a.muted = a.engaged = true;
             a.secondsSinceAudio = 4;
         },
         "Player, muted, last heard 4 seconds ago, engaged"},
        {[](auto& a, auto&) { a.secondsSinceAudio = 0.2; }, "Player, volume 0.0 dB, last heard 1 seconds ago, direct path"},
        {[](auto& a, auto&) { a.secondsSinceAudio = 15.5; }, "Player, volume 0.0 dB, direct path"},
        {[](auto& a, auto&) {
             a.volume = 0.5;
             a.boost = 1.239;
             a.isPlayingAudio = true;
         },
         "Player, volume -12.0 dB, boost 123 percent, making sound now, direct path"},
        {[](auto& a, auto&) { a.boost = 1.001; }, "Player, volume 0.0 dB, direct path"},
        {[](auto& a, auto& s) {
             a.soloed = true;
             a.engaged = true;
             s.soloAppIDs = std::vector<std::string>{a.id};
         },
         "Player, volume 0.0 dB, soloed, engaged"},
        {[](auto& a, auto& s) {
             a.directLocked = true;
             s.soloAppIDs = std::vector<std::string>{"x"};
         },
         "Player, volume 0.0 dB, Solo pending, true bypass, zero latency"},
        {[](auto& a, auto&) { a.boost = std::numeric_limits<double>::infinity(); },
         "Player, volume 0.0 dB, boost 0 percent, direct path"},
    };
    for (const auto& c : cases) {
        AppLiveStatus a = rowApp();
        TolvanStatus s;
        c.set(a, s);
        EXPECT_EQ(AppRowTexts::accessibilitySummary(a, s), c.summary);
    }
}

TEST(AppRowButtons, TextsAndStates)
{
    AppLiveStatus a = rowApp();
    TolvanStatus s;
    EXPECT_EQ(AppRowButtons::favorite(a, false).accessibility, "Add Player to favorites");
    EXPECT_EQ(AppRowButtons::favorite(a, true).help, "Remove Player from favorites");
    EXPECT_FALSE(AppRowButtons::solo(a, s));
    s.soloAppIDs = std::vector<std::string>{};
    ASSERT_TRUE(AppRowButtons::solo(a, s));
    EXPECT_EQ(AppRowButtons::solo(a, s)->accessibility, "Solo Player");
    s.soloAppIDs = std::vector<std::string>{a.id};
    s.stageMode = true;
    EXPECT_TRUE(AppRowButtons::solo(a, s)->active);
    EXPECT_FALSE(AppRowButtons::solo(a, s)->enabled); // disabled but still showing its state
    a.directLocked = true;
    EXPECT_EQ(AppRowButtons::bypass(a).accessibility, "Resume Tolvan for Player");
    EXPECT_FALSE(AppRowButtons::faderEnabled(a));
    EXPECT_EQ(AppRowButtons::faderHelp(a), "Resume Tolvan to change this app's level.");
    EXPECT_TRUE(AppRowButtons::muteEnabled(a, s));
    s.soloAppIDs.reset();
    EXPECT_FALSE(AppRowButtons::muteEnabled(a, s));

    AppAudioState stored;
    a = rowApp();
    EXPECT_FALSE(AppRowButtons::effects(a, stored, false).active);
    EXPECT_TRUE(AppRowButtons::effects(a, stored, true).active);
    a.boost = 1.5;
    EXPECT_TRUE(AppRowButtons::effects(a, stored, false).active);

    TolvanConfig config;
    for (int i = 0; i < 3; ++i) {
        AppAudioState r;
        r.id = "f" + std::to_string(i);
        r.favorite = i < 2;
        config.apps.push_back(r);
    }
    const auto request = AppRowButtons::favoriteRequest(a, false, config);
    EXPECT_EQ(request, (TolvanRequest{TolvanRequest::SetFavorite{a.id, true, 2}}));
}

TEST(PinnedChips, LabelsSkipsAndToggles)
{
    using kelmar::EffectKind;
    AppAudioState stored;
    auto slot = [](std::string id, EffectKind kind, std::string nickname = "") {
        kelmar::EffectSlot s;
        s.id = std::move(id);
        s.kind = kind;
        s.nickname = std::move(nickname);
        return s;
    };
    stored.chain.slots = {slot("a", EffectKind::eq10), slot("b", EffectKind::compressor, "Voice"),
                          slot("c", EffectKind::audioUnit), slot("d", EffectKind::noiseSuppressor)};
    stored.pinnedEffectIDs = {"d", "gone", "b", "c"};
    const auto chips = PinnedChips::slots(stored);
    std::vector<std::string> labels;
    for (const auto& c : chips) labels.push_back(PinnedChips::label(c));
    EXPECT_EQ(labels, (std::vector<std::string>{"Denoise", "Voice", "Plug-in"}));
    struct KindCase {
        EffectKind kind;
        const char* label;
    };
    for (auto [kind, label] : {KindCase{EffectKind::eq10, "EQ"}, KindCase{EffectKind::compressor, "Comp"},
                               KindCase{EffectKind::magicBoost, "Boost"}, KindCase{EffectKind::headphoneEQ, "HP EQ"},
                               KindCase{EffectKind::balancePan, "Bal"}})
        EXPECT_EQ(PinnedChips::label(slot("x", kind)), label);
    auto au = slot("x", EffectKind::audioUnit);
    au.auComponent = kelmar::AUComponentKey{};
    au.auComponent->name = "Space Echo";
    EXPECT_EQ(PinnedChips::label(au), "Space Echo");

    const auto flipped = PinnedChips::toggled(stored.chain, "b");
    ASSERT_TRUE(flipped);
    EXPECT_TRUE(flipped->slots[1].bypassed);
    EXPECT_EQ(flipped->overdrive, stored.chain.overdrive);
    EXPECT_EQ(PinnedChips::accessibility(flipped->slots[1]), "Voice, bypassed");
    EXPECT_FALSE(PinnedChips::toggled(stored.chain, "gone"));
}

TEST(RowMeter, SegmentsSpeakerAndBadge)
{
    struct Case {
        int segments;
        bool measured;
        int green, amber;
    };
    for (auto c : {Case{0, true, 0, 0}, Case{8, true, 8, 0}, Case{10, true, 8, 2}, Case{12, true, 8, 2},
                   Case{10, false, 0, 0}}) {
        const auto colors = RowMeter::capsuleColors(c.segments, c.measured);
        EXPECT_EQ(std::count(colors.begin(), colors.end(), Tokens::meterGreen()), c.green) << c.segments;
        EXPECT_EQ(std::count(colors.begin(), colors.end(), Tokens::meterAmber()), c.amber) << c.segments;
    }
    EXPECT_EQ(RowMeter::accessibility(7, true), "Output level 70 percent");
    EXPECT_EQ(RowMeter::accessibility(12, true), "Output level 120 percent");
    EXPECT_EQ(RowMeter::accessibility(3, false), "Playback active; level is unmeasured on the direct path");
    struct Glyph {
        bool muted;
        double level;
        const char* symbol;
    };
    for (auto g : {Glyph{false, 0.009, "speaker.fill"}, Glyph{false, 0.01, "speaker.wave.1.fill"},
                   Glyph{false, 0.34, "speaker.wave.2.fill"}, Glyph{false, 0.67, "speaker.wave.3.fill"},
                   Glyph{true, 0.9, "speaker.slash.fill"}})
        EXPECT_EQ(RowMeter::speakerSymbol(g.muted, g.level), g.symbol) << g.level;
    EXPECT_EQ(RowMeter::latencyText(0.4), "+0 ms");
    EXPECT_EQ(RowMeter::latencyText(10.4), "+10 ms");
    EXPECT_EQ(RowMeter::latencyHelp(480), "480 samples of added latency while this app is controlled. Direct apps pay zero.");
    EXPECT_EQ(RowMeter::latencyAccessibility(10.4), "added latency 10 milliseconds");
}

TEST(AppTileColor, GroupsInOrderWithoutRegardToCase)
{
    struct Case {
        const char* id;
        Color color;
    };
    const Case cases[] = {
        {"com.SPOTIFY.client", Color::rgb255(29, 185, 84)},
        {"com.apple.logic.apple.tv", Color::rgb255(155, 124, 246)},
        {"com.knowledgeedge.app", Color::rgb255(79, 142, 247)},
        {"com.anthropic.claude", Color::rgb255(240, 111, 84)},
        {"com.apple.Music", Color::rgb255(116, 128, 145)},
        {"org.example.thing", Color::rgb255(49, 166, 166)},
    };
    for (const auto& c : cases) EXPECT_EQ(appTileColor(c.id), c.color) << c.id;
}

TolvanStatus devicesStatus()
{
    TolvanStatus s;
    DeviceLiveStatus speakers;
    speakers.id = "spk";
    speakers.name = "Speakers";
    speakers.isOutput = true;
    speakers.transport = DeviceLiveStatus::Transport::builtin;
    DeviceLiveStatus phones = speakers;
    phones.id = "bt:phones";
    phones.name = "Headphones";
    phones.transport = DeviceLiveStatus::Transport::bluetooth;
    DeviceLiveStatus mic = speakers;
    mic.id = "mic";
    mic.name = "Mic";
    mic.isOutput = false;
    mic.transport = DeviceLiveStatus::Transport::usb;
    s.devices = {speakers, phones, mic};
    s.defaultOutputUID = "spk";
    return s;
}

TEST(DeviceRedirectMenu, LabelsEntriesAndChoices)
{
    const TolvanStatus s = devicesStatus();
    AppLiveStatus a = rowApp();
    DeviceRedirectSnapshot def(a, s, std::nullopt);
    EXPECT_EQ(def.label, "Default");
    EXPECT_EQ(def.labelGlyph, "arrow.triangle.branch");
    EXPECT_EQ(def.defaultItemTitle, "Default output (Speakers)");
    EXPECT_EQ(def.helpText, "Where Player plays. Default follows your system output; or pin it to one device.");
    using K = StableMenuEntry::Kind;
    const std::vector<StableMenuEntry> expected{
        {"default", "Default output (Speakers)", K::action, true, true},
        {"default-divider", "", K::separator, false, false},
        {"device-heading", "Play only on", K::heading, false, false},
        {"device:bt:phones", "Headphones", K::action, false, true},
        {"device:spk", "Speakers", K::action, false, true},
    };
    EXPECT_EQ(def.entries(), expected);

    a.redirectUID = "bt:phones";
    DeviceRedirectSnapshot pinned(a, s, std::nullopt);
    EXPECT_EQ(pinned.label, "Headphones");
    EXPECT_EQ(pinned.labelGlyph, "airpods.gen3");
    EXPECT_EQ(pinned.accessibilityText(), "Player plays on Headphones");
    EXPECT_TRUE(pinned.entries()[3].selected);

    a.redirectUID = "mic"; // listed but not an output: named, nothing checked
    DeviceRedirectSnapshot notOutput(a, s, std::nullopt);
    EXPECT_EQ(notOutput.label, "Mic");
    EXPECT_EQ(notOutput.labelGlyph, "hifispeaker.fill");
    for (const auto& e : notOutput.entries()) EXPECT_FALSE(e.selected) << e.id;

    a.redirectUID = "usb:gone";
    DeviceRedirectSnapshot gone(a, s, std::string("Desk"));
    EXPECT_TRUE(gone.isDisconnected);
    EXPECT_EQ(gone.label, "Disconnected");
    EXPECT_EQ(gone.helpText, "Player is pinned to a device that is not connected right now (Desk). Device ID: usb:gone. "
                             "Reconnect it, or pick another output.");
    EXPECT_EQ(DeviceRedirectSnapshot(a, s, std::string()).helpText,
              "Player is pinned to a device that is not connected right now. Device ID: usb:gone. Reconnect it, or "
              "pick another output.");

    TolvanStatus noDefault = s;
    noDefault.defaultOutputUID = "nowhere";
    EXPECT_EQ(DeviceRedirectSnapshot(rowApp(), noDefault, std::nullopt).defaultItemTitle, "Default output");

    EXPECT_EQ(DeviceRedirectSnapshot::choice("default"), std::string());
    EXPECT_EQ(DeviceRedirectSnapshot::choice("device:bt:phones"), std::string("bt:phones"));
    EXPECT_FALSE(DeviceRedirectSnapshot::choice("device-heading"));

    TolvanConfig config;
    config.devices.push_back(DeviceSettings{});
    config.devices.back().id = "usb:gone";
    config.devices.back().nickname = "Desk";
    EXPECT_EQ(redirectNickname(a, config), std::string("Desk"));
}

// Which entries of a menu carry a checkmark, by id, and how many entries it has.
std::vector<std::string> checked(const std::vector<StableMenuEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.selected) out.push_back(e.id);
    return out;
}

TEST(SystemDeviceMenus, OutputAndSoundEffectsEntries)
{
    using K = StableMenuEntry::Kind;
    const std::vector<MixerDevicePick> devices{{"spk", "Speakers"}, {"usb:1:2", "Desk DAC"}};

    SystemDeviceMenuSnapshot output{"usb:1:2", "Desk DAC", devices, "Output device"};
    const auto entries = output.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (StableMenuEntry{"device:usb:1:2", "Desk DAC", K::action, true, true}));
    EXPECT_EQ(output.accessibilityText(), "Output device, currently Desk DAC");
    EXPECT_EQ(deviceFromEntry(entries[1].id), "usb:1:2"); // a UID with ":" comes back whole
    output.selectedUID = "gone";
    EXPECT_TRUE(checked(output.entries()).empty());
    output.devices.clear();
    EXPECT_TRUE(output.entries().empty());

    struct Case {
        bool follows;
        std::string selected;
        std::vector<std::string> checks;
    };
    const Case cases[] = {
        {true, "spk", {"follow"}},                     // the default output never carries the mark
        {false, "spk", {}},
        {true, "usb:1:2", {"follow", "device:usb:1:2"}}, // both, as the system reports them
        {false, "usb:1:2", {"device:usb:1:2"}},
        {false, "gone", {}},
    };
    for (const auto& c : cases) {
        SoundEffectsMenuSnapshot effects{c.follows, c.selected, "", "spk", devices};
        const auto e = effects.entries();
        ASSERT_EQ(e.size(), 4u);
        EXPECT_EQ(e[0].title, "Follows Output");
        EXPECT_EQ(e[1].kind, K::separator);
        EXPECT_EQ(checked(e), c.checks) << c.follows << c.selected;
    }
    SoundEffectsMenuSnapshot none{true, "", "Follows Output", "spk", {}};
    EXPECT_EQ(none.entries().size(), 2u);
    EXPECT_EQ(none.accessibilityText(), "Sound effects device, currently Follows Output");
    EXPECT_EQ(deviceFromEntry("follow"), std::nullopt);
}

TEST(BoostMenu, EntriesLabelsAndChoices)
{
    struct Case {
        double boost;
        const char* checked; // none: nullptr
        const char* label;
        bool boosted;
    };
    const Case cases[] = {
        {1.0, "boost:1.0", "1\u00d7", false},
        {1.004, "boost:1.0", "1\u00d7", true},
        {2.5, nullptr, "3\u00d7", true},
        {4.0, "boost:4.0", "4\u00d7", true},
        {std::numeric_limits<double>::quiet_NaN(), nullptr, "1\u00d7", false},
    };
    for (const auto& c : cases) {
        BoostMenuSnapshot snapshot{"com.x", c.boost};
        const auto entries = snapshot.entries();
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[2].id, "boost:3.0");
        EXPECT_EQ(entries[2].title, "3\u00d7");
        std::string checked;
        for (const auto& e : entries)
            if (e.selected) checked = e.id;
        EXPECT_EQ(checked, c.checked ? c.checked : "") << c.boost;
        EXPECT_EQ(snapshot.label(), c.label);
        EXPECT_EQ(snapshot.boosted(), c.boosted);
    }
    EXPECT_EQ((BoostMenuSnapshot{"x", 2.5}).accessibilityText(), "Level Boost 3 times");
    EXPECT_EQ(BoostMenuSnapshot::choice("boost:3.0"), 3.0);
    EXPECT_FALSE(BoostMenuSnapshot::choice("boost:lots"));
    EXPECT_FALSE(BoostMenuSnapshot::choice("boost:"));
    EXPECT_FALSE(BoostMenuSnapshot::choice("device:3"));
}

TEST(BoostMenu, AChosenBoostIsAChainEditThatKeepsTheEffects)
{
    AppAudioState stored;
    kelmar::EffectSlot slot;
    slot.id = "eq";
    stored.chain.slots = {slot};
    stored.chain.bypassed = true;
    const auto chain = boostedChain(stored, 3.0);
    EXPECT_EQ(chain.overdrive.multiplier, 3.0);
    EXPECT_EQ(chain.slots, stored.chain.slots);
    EXPECT_TRUE(chain.bypassed);
    EXPECT_EQ(boostedChain(stored, 9).overdrive.multiplier, 4.0); // clamped by the setting itself
}

std::vector<std::string> titles(const std::vector<RowMenuItem>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.title);
    return out;
}

TEST(RowMenu, ItemsStatesAndRequests)
{
    RowMenuInputs in{rowApp(), false, true, false, true};
    TolvanStatus s;
    TolvanConfig config;
    auto items = RowMenu::items(in, s, config);
    EXPECT_EQ(items.size(), 13u); // no Solo list: no Solo item
    EXPECT_EQ(titles(items),
              (std::vector<std::string>{"Mute", "Steady Volume: tame loud ads", "Timed Mute", "Add a plugin\u2026",
                                        "Smart: Leave This App Alone", "", "Add to favorites", "Order",
                                        "True Bypass (keep settings)", "Reset controls and return to direct",
                                        "Reset app", "", "Remove from Tolvan"}));
    EXPECT_TRUE(items.back().destructive);
    const auto& order = items[7].children;
    EXPECT_TRUE(order[0].enabled);
    EXPECT_FALSE(order[1].enabled);
    EXPECT_TRUE(order[2].enabled);

    s.soloAppIDs = std::vector<std::string>{};
    s.stageMode = true;
    in.app.directLocked = true;
    in.app.muted = true;
    in.pinned = true;
    items = RowMenu::items(in, s, config);
    EXPECT_EQ(items.size(), 14u);
    EXPECT_EQ(items[0].title, "Unmute");
    EXPECT_EQ(items[1].title, "Add to Solo");
    EXPECT_FALSE(items[1].enabled);
    EXPECT_FALSE(items[3].enabled);
    for (const auto& child : items[3].children) EXPECT_FALSE(child.enabled);
    EXPECT_EQ(items[7].title, "Remove from favorites");
    EXPECT_EQ(items[9].title, "Resume Tolvan (keep settings)");

    using R = TolvanRequest;
    const std::string id = in.app.id;
    EXPECT_EQ(RowMenu::request("mute", in, config, false), (R{R::SetAppMuted{id, false}}));
    EXPECT_EQ(RowMenu::request("solo", in, config, false), (R{R::SetAppSolo{id, true}})); // absent counts as not soloed
    EXPECT_EQ(RowMenu::request("steady", in, config, true), (R{R::SetAppSteadyVolume{id, true}}));
    EXPECT_EQ(RowMenu::request("timed:60", in, config, false), (R{R::SetTimedMute{id, 60.0}}));
    EXPECT_EQ(RowMenu::request("timed:cancel", in, config, false), (R{R::CancelTimedMute{id}}));
    EXPECT_EQ(RowMenu::request("disengage", in, config, false), (R{R::DisengageApp{id}}));
    EXPECT_EQ(RowMenu::request("reset", in, config, false), (R{R::ResetApp{id}}));
    EXPECT_EQ(RowMenu::request("favorite", in, config, false), (R{R::SetFavorite{id, false, 0}}));
    EXPECT_FALSE(RowMenu::request("bypass", in, config, false));
}

TEST(RowMenu, LeaveAloneKeepsOneEntryAtTheEndOrNone)
{
    SmartSettings smart;
    smart.leaveAloneBundleIDs = {"a", "x", "b", "x"};
    EXPECT_EQ(RowMenu::leaveAlone(smart, "x", true).leaveAloneBundleIDs, (std::vector<std::string>{"a", "b", "x"}));
    EXPECT_EQ(RowMenu::leaveAlone(smart, "x", false).leaveAloneBundleIDs, (std::vector<std::string>{"a", "b"}));
    TolvanConfig config;
    config.smart.leaveAloneBundleIDs = {"com.example.player"};
    EXPECT_TRUE(RowMenu::items(RowMenuInputs{rowApp()}, TolvanStatus{}, config)[4].checked);
}

TEST(AppIcons, OneLookupPerModelAndARetryThirtySecondsAfterTheLastBegan)
{
    double now = 1000;
    int lookups = 0;
    std::optional<std::string> answer;
    AppIconCache::reset();
    AppIconCache::configure(
        [&](const std::string&) {
            ++lookups;
            return answer;
        },
        [&] { return now; }, true);
    auto model = AppIconCache::model("com.unknown");
    EXPECT_EQ(AppIconCache::model("com.unknown"), model); // two rows share one model
    model->refresh("com.unknown");
    EXPECT_EQ(lookups, 1);
    EXPECT_FALSE(model->icon());
    now += 29.9;
    model->refresh("com.unknown");
    EXPECT_EQ(lookups, 1);
    now += 0.1;
    answer = "player-icon";
    model->refresh("com.unknown");
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(model->icon(), std::string("player-icon"));
    now += 100;
    model->refresh("com.unknown");
    EXPECT_EQ(lookups, 2); // found: never looked up again
    AppIconCache::reset();
}

TEST(AppIcons, ALateResultForAModelThatWentAwayIsDropped)
{
    AppIconCache::reset();
    // Shared with the lookup, which runs on a pool thread and may be
    // scheduled long after this test would otherwise have returned.
    struct Gate {
        std::atomic<bool> release{false};
        std::atomic<bool> returned{false};
    };
    const auto gate = std::make_shared<Gate>();
    AppIconCache::configure(
        [gate](const std::string&) -> std::optional<std::string> {
            while (!gate->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            gate->returned = true;
            return std::string("x");
        },
        [] { return 0.0; });
    {
        auto model = AppIconCache::model("com.gone");
        model->refresh("com.gone");
        EXPECT_TRUE(model->inFlight());
        AppIconCache::reset();
    }
    gate->release = true;
    ASSERT_TRUE(eventually([&] { return gate->returned.load(); })) << "the lookup never finished";
    // The late result is delivered through the event loop, to no model.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// An icon file is read with the lookup, off the main thread, so that no
// view opens it; and only when it is a regular file of bounded size: a named
// pipe (which blocks whoever opens it until a writer comes), a device, a
// folder or a larger file names no icon, and the placeholder stays.
TEST(AppIcons, AnIconFileIsReadWithTheLookupOnlyWhenItIsARegularFileOfBoundedSize)
{
    TempDir folder;
    const auto png = folder / "player.png";
    std::ofstream(png) << "png bytes";
    const auto pipe = folder / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto large = folder / "large.png";
    std::ofstream(large).close();
    std::filesystem::resize_file(large, AppIconCache::maximumIconBytes + 1);
    std::filesystem::create_directory(folder / "folder.png");
    const struct {
        const char* name;
        std::string location;
        std::optional<std::string> icon;
        QByteArray data;
    } cases[] = {
        {"a regular file", png.string(), png.string(), "png bytes"},
        {"a named pipe", pipe.string(), std::nullopt, {}},
        {"a device", "/dev/zero", std::nullopt, {}},
        {"a folder", (folder / "folder.png").string(), std::nullopt, {}},
        {"a larger file", large.string(), std::nullopt, {}},
        {"a missing file", (folder / "missing.png").string(), std::nullopt, {}},
        {"a theme icon", "multimedia-audio-player", "multimedia-audio-player", {}},
        {"a theme name that is a path", "../../pipe", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        AppIconCache::reset();
        AppIconCache::configure([&](const std::string&) { return std::optional(c.location); }, [] { return 0.0; }, true);
        auto model = AppIconCache::model("com.example.player");
        model->refresh("com.example.player");
        EXPECT_EQ(model->icon(), c.icon) << c.name;
        EXPECT_EQ(model->iconData(), c.data) << c.name;
    }
    AppIconCache::reset();
}

TEST(AppIcons, ABundleInAnApplicationFolderNamesItsIconFile)
{
    TempDir folders;
    const auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    const auto first = folders.path() / "Applications";
    const auto second = folders.path() / "Home";
    write(first / "Other.app/Contents/Info.json", R"({"CFBundleIdentifier": "com.other"})");
    write(second / "Player.app/Contents/Info.json",
          R"({"CFBundleIdentifier": "com.example.player", "CFBundleIconFile": "Player.png"})");
    write(second / "Player.app/Contents/Resources/Player.png", "png");
    write(second / "Escape.app/Contents/Info.json",
          R"({"CFBundleIdentifier": "com.example.escape", "CFBundleIconFile": "../../../secret"})");
    write(second / "Missing.app/Contents/Info.json",
          R"({"CFBundleIdentifier": "com.example.missing", "CFBundleIconFile": "Missing.png"})");
    const std::vector<std::filesystem::path> both{first, second};
    EXPECT_EQ(AppIconCache::bundleIcon("com.example.player", both),
              (second / "Player.app/Contents/Resources/Player.png").string());
    EXPECT_FALSE(AppIconCache::bundleIcon("com.other", both));         // names no icon
    EXPECT_FALSE(AppIconCache::bundleIcon("com.example.escape", both)); // never leaves its bundle
    EXPECT_FALSE(AppIconCache::bundleIcon("com.example.missing", both));
    EXPECT_FALSE(AppIconCache::bundleIcon("com.unknown", both));
    EXPECT_FALSE(AppIconCache::bundleIcon("com.example.player", {folders.path() / "none"}));
}

// Applications on this desktop are desktop entries: bundles are looked for
// only in a folder of them named for the run, never in folders it lacks.
TEST(AppIcons, BundlesAreLookedForOnlyInTheFolderNamedForTheRun)
{
    {
        const ScopedEnvironment none({"TOLVAN_APPLICATIONS_DIR="});
        EXPECT_TRUE(AppIconCache::applicationFolders().empty());
    }
    const ScopedEnvironment named({"TOLVAN_APPLICATIONS_DIR=/tmp/tolvan-bundles"});
    EXPECT_EQ(AppIconCache::applicationFolders(), std::vector<std::filesystem::path>{"/tmp/tolvan-bundles"});
}

TEST(AppIcons, DesktopEntriesNameTheIcon)
{
    EXPECT_FALSE(AppIconCache::desktopEntryIcon("../etc/passwd"));
    EXPECT_FALSE(AppIconCache::desktopEntryIcon(""));
    EXPECT_FALSE(AppIconCache::desktopEntryIcon("com.nothing.installed.here"));

    // An entry in the user's data folder names a theme icon.
    TempDir data;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    std::filesystem::create_directories(data.path() / "applications");
    std::ofstream(data.path() / "applications" / "com.example.music.desktop")
        << "[Desktop Entry]\nType=Application\nName=Music\nIcon=multimedia-audio-player\n";
    std::ofstream(data.path() / "applications" / "com.example.blank.desktop") << "[Desktop Entry]\nIcon=\n";
    EXPECT_EQ(AppIconCache::desktopEntryIcon("com.example.music"), std::string("multimedia-audio-player"));
    EXPECT_FALSE(AppIconCache::desktopEntryIcon("com.example.blank"));
    EXPECT_EQ(AppIconCache::findIcon("com.example.music"), std::string("multimedia-audio-player"));
    if (previous.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", previous);
}

// The icon comes from the entry the application is installed by, also when
// the entry's file is named otherwise than the application (an entry named
// "radio-player" that runs the program "radio", whose process is "radio").
TEST(AppIcons, TheInstalledEntryOfAnApplicationNamesItsIcon)
{
    TempDir data;
    const ScopedEnvironment session({"XDG_DATA_HOME=" + data.path().string(),
        "XDG_DATA_DIRS=" + (data.path() / "none").string()});
    std::filesystem::create_directories(data.path() / "applications");
    std::ofstream(data.path() / "applications" / "radio-player.desktop")
        << "[Desktop Entry]\nType=Application\nName=Radio\nExec=/usr/bin/radio %U\nIcon=radio-icon\n";
    EXPECT_EQ(AppIconCache::findIcon("radio"), std::string("radio-icon"));
}

TEST(AppRowLayout, CompactWhenTheWindowOrThePanelAsks)
{
    EXPECT_FALSE(rowUsesCompactLayout(false, false));
    EXPECT_TRUE(rowUsesCompactLayout(true, false));
    EXPECT_TRUE(rowUsesCompactLayout(false, true));
    EXPECT_TRUE(rowUsesCompactLayout(true, true));
}

TEST(AppRowLayout, TheSignatureChangesWithWhatTheRowShowsAndNotWithTheMeter)
{
    TolvanStatus status;
    TolvanConfig config;
    AppAudioState stored;
    stored.id = "com.example.player";
    kelmar::EffectSlot eq;
    eq.id = "eq-1";
    eq.kind = kelmar::EffectKind::eq10;
    stored.chain.slots = {eq};
    stored.pinnedEffectIDs = {"eq-1"};
    config.apps = {stored};
    const AppLiveStatus base = rowApp();
    status.apps = {base};
    const std::string before = rowSignature(base, status, config);

    auto louder = base;
    louder.level = 0.9f; // the meter moves by itself
    EXPECT_EQ(rowSignature(louder, status, config), before);

    // Each of these lays the row out anew.
    const std::pair<const char*, std::function<void(AppLiveStatus&, TolvanStatus&, TolvanConfig&)>> changes[] = {
        {"boost", [](auto& a, auto&, auto&) { a.boost = 2; }},
        {"redirect", [](auto& a, auto&, auto&) { a.redirectUID = "Headphones"; }},
        {"bypass", [](auto& a, auto&, auto&) { a.directLocked = true; }},
        {"engaged", [](auto& a, auto&, auto&) { a.engaged = true; }},
        {"turned down, so a line appears", [](auto& a, auto&, auto&) { a.volume = 0.5; }},
        {"solo list", [](auto&, auto& s, auto&) { s.soloAppIDs = std::vector<std::string>{}; }},
        {"stage mode", [](auto&, auto& s, auto&) { s.stageMode = true; }},
        {"chip bypassed", [](auto&, auto&, auto& c) { c.apps[0].chain.slots[0].bypassed = true; }},
        {"favourite", [](auto&, auto&, auto& c) { c.apps[0].favorite = true; }},
        {"compact window", [](auto&, auto&, auto& c) { c.ui.compactWindow = true; }},
        {"heard appears", [](auto& a, auto&, auto&) { a.secondsSinceAudio = 4; }},
    };
    const std::string layoutBefore = rowLayoutSignature(base, status, config);
    for (const auto& [name, change] : changes) {
        auto a = base;
        auto s = status;
        auto c = config;
        change(a, s, c);
        EXPECT_NE(rowSignature(a, s, c), before) << name;
        EXPECT_NE(rowLayoutSignature(a, s, c), layoutBefore) << name;
    }

    // A level, a mute or a "heard" age that ticks keeps the layout of an
    // engaged row, so it is drawn in place.
    auto engaged = base;
    engaged.engaged = true;
    engaged.secondsSinceAudio = 4;
    const std::pair<const char*, std::function<void(AppLiveStatus&)>> inPlace[] = {
        {"volume", [](auto& a) { a.volume = 0.5; }},
        {"muted", [](auto& a) { a.muted = true; }},
        {"heard ticks", [](auto& a) { a.secondsSinceAudio = 5; }},
    };
    for (const auto& [name, change] : inPlace) {
        auto a = engaged;
        change(a);
        EXPECT_NE(rowSignature(a, status, config), rowSignature(engaged, status, config)) << name;
        EXPECT_EQ(rowLayoutSignature(a, status, config), rowLayoutSignature(engaged, status, config)) << name;
    }
    // Soloing the row itself (the Solo list then names it) is drawn in
    // place too: a Solo that begins keeps its controls under the pointer.
    auto solo = status;
    solo.soloAppIDs = std::vector<std::string>{};
    auto soloed = engaged;
    auto soloedStatus = solo;
    soloed.soloed = true;
    soloedStatus.soloAppIDs = std::vector<std::string>{engaged.id};
    EXPECT_NE(rowSignature(soloed, soloedStatus, config), rowSignature(engaged, solo, config));
    EXPECT_EQ(rowLayoutSignature(soloed, soloedStatus, config), rowLayoutSignature(engaged, solo, config));
}

TEST(ControlStyles, PressedLooksAndWells)
{
    struct Case {
        TapStyle style;
        double pressed;
        TapLook look;
    };
    for (const Case& c : {Case{TapStyle::icon, 0, {1, 1, 0}}, Case{TapStyle::icon, 1, {0.88, 0.92, 0.5}},
                          Case{TapStyle::pill, 0, {1, 1, 0}}, Case{TapStyle::pill, 1, {1, 0.97, 0.5}}}) {
        const TapLook look = tapLook(c.style, c.pressed);
        EXPECT_NEAR(look.opacity, c.look.opacity, 1e-12);
        EXPECT_NEAR(look.scale, c.look.scale, 1e-12);
        EXPECT_NEAR(look.offsetY, c.look.offsetY, 1e-12);
    }
    EXPECT_EQ(tapLook(TapStyle::icon, std::nan("")), TapLook{});

    // The press spring (0.22 s, damping 0.65) sets off from rest, passes its
    // target once by about 7 % and is at rest when its time is up.
    EXPECT_EQ(tapSpring(0), 0);
    EXPECT_EQ(tapSpring(-1), 0);
    EXPECT_EQ(tapSpring(std::nan("")), 0);
    double peak = 0, peakAt = 0;
    for (double t = 0; t <= tapSpringSettleSeconds; t += 0.001)
        if (tapSpring(t) > peak) {
            peak = tapSpring(t);
            peakAt = t;
        }
    EXPECT_NEAR(peak, 1.068, 0.002);
    EXPECT_NEAR(peakAt, 0.145, 0.002); // half a ringing period
    EXPECT_LT(tapSpring(0.05), tapSpring(0.1));
    for (double t = tapSpringSettleSeconds; t < 2; t += 0.01) EXPECT_NEAR(tapSpring(t), 1, 1e-3) << t;

    const Color clear{0, 0, 0, 0};
    const Color darkHover{1, 1, 1, 0.05};
    const Color lightHover{0, 0, 0, 0.04};
    Tokens::light = false;
    EXPECT_EQ(chromeWellColor(true, true, false), Tokens::signalSoft()); // an active well keeps its light
    EXPECT_EQ(chromeWellColor(false, true, false), darkHover);
    EXPECT_EQ(chromeWellColor(false, true, true), lightHover);
    EXPECT_EQ(chromeWellColor(false, false, true), clear);
    Color red = Tokens::meterRed();
    red.opacity *= 0.14;
    EXPECT_EQ(muteSpeakerFill(true, true, false), red); // muted keeps its red under the pointer
    EXPECT_EQ(muteSpeakerFill(false, true, true), lightHover);
    EXPECT_EQ(muteSpeakerFill(false, false, false), clear);
}

} // namespace
