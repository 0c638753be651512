// What an application's row shows: its lines, badges, buttons, chips and
// meter, its tile's colour, its layout and the looks of its controls.

#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include "AppRowFixture.hpp"


#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace tolvan;
using namespace tolvan::row_test;

namespace {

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
