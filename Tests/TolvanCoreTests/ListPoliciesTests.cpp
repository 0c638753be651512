#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AppListPolicy.hpp"
#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/AppSearchPolicy.hpp"
#include "TolvanCore/AudioOnset.hpp"
#include "TolvanCore/AudioOnsetPolicy.hpp"
#include "TolvanCore/DefaultMixerAppPolicy.hpp"
#include "TolvanCore/DeviceListPolicy.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/MixerListOrder.hpp"

#include "TestSupport/PinnedLocale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvan;
using Ids = std::vector<std::string>;

namespace {

using ListPolicies = PinnedLocale;

AppLiveStatus listedApp(std::string id, std::string name = "", std::optional<std::int64_t> rank = std::nullopt)
{
    AppLiveStatus a;
    a.id = std::move(id);
    a.displayName = name.empty() ? a.id : std::move(name);
    a.displayRank = rank;
    a.isUserApp = true;
    a.isRunning = true;
    return a;
}

Ids ids(const std::vector<AppLiveStatus>& apps)
{
    Ids out;
    for (const auto& a : apps) out.push_back(a.id);
    return out;
}

Ids ids(const std::vector<DeviceLiveStatus>& devices)
{
    Ids out;
    for (const auto& d : devices) out.push_back(d.id);
    return out;
}

Ids ids(const std::vector<InstalledApp>& apps)
{
    Ids out;
    for (const auto& a : apps) out.push_back(a.id);
    return out;
}

// ---- orders ------------------------------------------------------------

TEST_F(ListPolicies, ApplicationDisplayOrder)
{
    EXPECT_EQ(ids(AppListPolicy::ordered({listedApp("two", "", 2), listedApp("none"), listedApp("one", "", 1)})),
              (Ids{"one", "two", "none"}));
    EXPECT_EQ(ids(AppListPolicy::ordered({listedApp("b", "beta"), listedApp("a", "Alpha")})), (Ids{"a", "b"}));
    EXPECT_EQ(ids(AppListPolicy::ordered({listedApp("b", "Same"), listedApp("a", "same")})), (Ids{"a", "b"}));
    // A rank equal to the substitute ties with no rank; the name decides.
    const auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ids(AppListPolicy::ordered({listedApp("z", "Zed", max), listedApp("y", "Able")})), (Ids{"y", "z"}));
    // Equal on every key keeps input order (stable).
    auto first = listedApp("x", "Same");
    first.muted = true;
    const auto sorted = AppListPolicy::ordered({first, listedApp("x", "same")});
    EXPECT_TRUE(sorted[0].muted);
    EXPECT_TRUE(AppListPolicy::ordered({}).empty());
}

TEST_F(ListPolicies, DeviceDisplayAndUsageOrders)
{
    const auto device = [](std::string id, std::string name, std::optional<std::int64_t> rank = std::nullopt,
                           std::optional<std::int64_t> uses = std::nullopt, std::optional<double> last = std::nullopt) {
        DeviceLiveStatus d;
        d.id = std::move(id);
        d.name = std::move(name);
        d.displayRank = rank;
        d.useCount = uses;
        d.lastUsedAt = last;
        return d;
    };
    EXPECT_EQ(ids(DeviceListPolicy::ordered({device("r3", "A", 3), device("none", "A"), device("r0", "A", 0)})),
              (Ids{"r0", "r3", "none"}));
    auto nick = device("uid-b", "speakers");
    nick.nickname = "Aardvark";
    EXPECT_EQ(ids(DeviceListPolicy::ordered({nick, device("uid-a", "Speakers")})), (Ids{"uid-a", "uid-b"}));

    const std::vector<DeviceLiveStatus> rows = {device("five", "E", std::nullopt, 5),
                                                device("nine-old", "Z", std::nullopt, 9, 100.0),
                                                device("nine-new", "A", std::nullopt, 9, 200.0)};
    EXPECT_EQ(ids(DeviceListPolicy::frequentlyUsed(rows, 2)), (Ids{"nine-new", "nine-old"}));
    EXPECT_EQ(ids(DeviceListPolicy::frequentlyUsed(rows, 10)), (Ids{"nine-new", "five", "nine-old"}));
    EXPECT_TRUE(DeviceListPolicy::frequentlyUsed(rows, 0).empty());
    EXPECT_TRUE(DeviceListPolicy::frequentlyUsed(rows, -3).empty());

    auto hidden = device("hidden", "H", std::nullopt, 50);
    hidden.hidden = true;
    EXPECT_TRUE(DeviceListPolicy::frequentlyUsed({hidden, device("unused", "U"), device("zero", "Z", std::nullopt, 0)}, 5)
                    .empty());

    // Usage order: absent lastUsedAt counts as 0.0, so it ties with 0.0 and the UID decides.
    std::vector<DeviceLiveStatus> tie = {device("b", "B", std::nullopt, 3, 0.0), device("a", "A", std::nullopt, 3)};
    MixerListOrder::deviceUsageOrder(tie);
    EXPECT_EQ(ids(tie), (Ids{"a", "b"}));
    std::vector<DeviceLiveStatus> recent = {device("a", "A", std::nullopt, 3), device("b", "B", std::nullopt, 3, 5.0)};
    MixerListOrder::deviceUsageOrder(recent);
    EXPECT_EQ(ids(recent), (Ids{"b", "a"}));
}

// ---- selection ------------------------------------------------------------

TEST_F(ListPolicies, CaptureOnlyAndDefaultMixerTables)
{
    EXPECT_TRUE(AppListPolicy::isCaptureOnly("com.Reincubate.macOS.Cam"));
    EXPECT_TRUE(AppListPolicy::isCaptureOnly("ai.WISPR-Flow.app"));
    EXPECT_FALSE(AppListPolicy::isCaptureOnly("com.wispr.app"));

    struct Case {
        const char* id;
        const char* name;
        bool included;
    };
    const Case cases[] = {
        {"org.example.tool", "Pro Tools Ultimate", true},
        {"com.apple.Safari", "", true},
        {"org.example", "Arc Browser", true},
        {"org.example", "Arc", true},
        {"org.example", "Arcade", false},
        {"org.example", "Reasonable", false},
        {"org.example", "Logic Pro X", true},
        {"org.example", "Safari Technology Preview", true},
        {"org.example.waveform-player", "Anything", true},
        {"org.example", "arc\tbrowser", false},
        {"org.example", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DefaultMixerAppPolicy::includes(c.id, c.name), c.included) << c.name;
}

TEST_F(ListPolicies, ConfiguredMixerApps)
{
    const auto record = [](std::string id) {
        AppAudioState a;
        a.id = std::move(id);
        return a;
    };
    auto quieter = record("quieter");
    quieter.volume = 0.50001;
    auto locked = quieter;
    locked.id = "locked";
    locked.directLocked = true;
    auto nearlyUnity = record("nearly");
    nearlyUnity.volume = 1.00005;
    nearlyUnity.volumePerDevice = {{"dev", 1.00009}};
    auto pastTimedMute = record("timed");
    pastTimedMute.timedMuteUntil = 1.0;
    auto perDevice = record("perdevice");
    perDevice.volumePerDevice = {{"dev", 0.5}};
    auto attached = record("attached");
    attached.controlAttached = true;
    auto steady = record("steady");
    steady.steadyVolume = true;
    auto redirected = record("redirected");
    redirected.redirectUID = "uid";
    auto boosted = record("boosted");
    boosted.chain.overdrive.multiplier = 2.0;

    const std::set<std::string> expected = {"quieter", "timed", "perdevice", "attached", "steady", "redirected",
                                            "boosted"};
    EXPECT_EQ(AppListPolicy::configuredMixerAppIDs({quieter, locked, nearlyUnity, pastTimedMute, perDevice, attached,
                                                    steady, redirected, boosted, quieter}),
              expected);
}

TEST_F(ListPolicies, ShouldShow)
{
    auto systemProcess = listedApp("com.example.daemon");
    systemProcess.isUserApp = false;
    systemProcess.isPlayingAudio = true;
    EXPECT_FALSE(AppListPolicy::shouldShow(systemProcess, 60));

    auto dictation = listedApp("com.wispr-flow.app");
    dictation.isCapturingAudio = true;
    EXPECT_FALSE(AppListPolicy::shouldShow(dictation, 60));
    dictation.userControlled = true;
    EXPECT_TRUE(AppListPolicy::shouldShow(dictation, 60));

    auto quiet = listedApp("com.example.quiet");
    quiet.secondsSinceAudio = -1;
    EXPECT_FALSE(AppListPolicy::shouldShow(quiet, 60));
    quiet.secondsSinceAudio = 60;
    EXPECT_TRUE(AppListPolicy::shouldShow(quiet, 60));
    quiet.secondsSinceAudio = 60.5;
    EXPECT_FALSE(AppListPolicy::shouldShow(quiet, 60));
    quiet.soloed = true;
    EXPECT_TRUE(AppListPolicy::shouldShow(quiet, 60));
}

TEST_F(ListPolicies, SectionFilters)
{
    auto playing = listedApp("playing", "P");
    playing.isPlayingAudio = true;
    auto recording = listedApp("recording", "R");
    recording.isCapturingAudio = true;
    auto heard5 = listedApp("heard5", "H5");
    heard5.secondsSinceAudio = 5;
    auto heard30 = listedApp("heard30", "H30");
    heard30.secondsSinceAudio = 30;
    auto mutedIdle = listedApp("muted", "M");
    mutedIdle.muted = true;
    auto stopped = listedApp("stopped", "S");
    stopped.isRunning = false;
    stopped.muted = true;
    const std::vector<AppLiveStatus> rows = {playing, recording, heard5, heard30, mutedIdle, stopped};

    EXPECT_EQ(ids(AppListPolicy::liveAudio(rows)), (Ids{"playing"}));
    EXPECT_EQ(ids(AppListPolicy::liveMixer(rows)), (Ids{"muted", "playing", "recording"}));
    EXPECT_EQ(ids(AppListPolicy::recordingAudio(rows)), (Ids{"recording"}));
    EXPECT_EQ(ids(AppListPolicy::recentAudio(rows, 10)), (Ids{"heard5", "playing"}));
    EXPECT_EQ(ids(AppListPolicy::recentlyHeard(rows, 60)), (Ids{"heard5", "heard30"}));
}

// ---- drag and merge ------------------------------------------------------

struct MoveCase {
    const char* what;
    std::string item, target;
    Ids order, expected;
};

TEST_F(ListPolicies, MovingItem)
{
    const MoveCase cases[] = {
        {"towards the end lands after the target", "A", "C", {"A", "B", "C", "D"}, {"B", "C", "A", "D"}},
        {"towards the start lands before it", "D", "B", {"A", "B", "C", "D"}, {"A", "D", "B", "C"}},
        {"onto itself", "A", "A", {"A", "B"}, {"A", "B"}},
        {"missing item", "X", "A", {"A", "B"}, {"A", "B"}},
        {"missing target", "A", "X", {"A", "B"}, {"A", "B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(AppListPolicy::movingItem(c.item, c.target, c.order), c.expected) << c.what;
}

TEST_F(ListPolicies, MovingAmongVisibleRows)
{
    EXPECT_EQ(AppListPolicy::moving("d", "b", {"b", "d"}, {"a", "b", "c", "d"}), (Ids{"a", "d", "c", "b"}));
    // No change among the visible rows leaves the stored order alone.
    EXPECT_EQ(AppListPolicy::moving("b", "b", {"b", "d"}, {"d", "a", "b"}), (Ids{"d", "a", "b"}));
    // Visible rows the stored order does not hold yet are merged in.
    EXPECT_EQ(AppListPolicy::moving("n", "a", {"a", "n"}, {"a", "x"}), (Ids{"n", "x", "a"}));
}

TEST_F(ListPolicies, MergingVisibleOrder)
{
    EXPECT_EQ(AppListPolicy::mergingVisibleOrder({"a", "b", "c", "d"}, {"c", "a", "e"}), (Ids{"c", "b", "a", "d", "e"}));
    EXPECT_EQ(AppListPolicy::mergingVisibleOrder({"A", "X", "B", "Y"}, {"B", "A", "C"}), (Ids{"B", "X", "A", "Y", "C"}));
    EXPECT_EQ(AppListPolicy::mergingVisibleOrder({"a", "a", "b"}, {"b"}), (Ids{"a", "b"}));
    EXPECT_EQ(AppListPolicy::mergingVisibleOrder({"a", "b"}, {}), Ids{});
    EXPECT_EQ(AppListPolicy::mergingVisibleOrder({}, {"b", "b", "a"}), (Ids{"b", "a"}));
}

// ---- onsets ------------------------------------------------------------

TEST_F(ListPolicies, OnsetWindows)
{
    const auto onset = [](std::string id, double at) {
        AudioOnset o;
        o.id = std::move(id);
        o.startedAt = at;
        return o;
    };
    const std::vector<AudioOnset> onsets = {onset("old", 699.9),  onset("edge", 700.0), onset("attn", 988.0),
                                            onset("late", 987.9), onset("future", 1005), onset("same", 988.0)};
    const auto trail = AudioOnsetPolicy::trail(onsets, 1000.0);
    std::vector<std::string> trailIDs;
    for (const auto& o : trail) trailIDs.push_back(o.id);
    EXPECT_EQ(trailIDs, (Ids{"future", "attn", "same", "late", "edge"}));

    const auto visible = AudioOnsetPolicy::visible(onsets, {"same"}, {"future"}, 1000.0);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].id, "attn");

    EXPECT_EQ(AudioOnsetPolicy::newPlaying({"a", "b"}, {"b", "c"}), (std::set<std::string>{"c"}));
}

TEST_F(ListPolicies, AgoText)
{
    const std::pair<double, const char*> table[] = {
        {59.6, "60s ago"}, {0.2, "1s ago"},         {-5, "1s ago"},
        {0.5, "1s ago"},   {2.5, "3s ago"},         {60, "1m ago"},
        {119.9, "1m ago"}, {3599.99, "59m ago"},    {3600, "1h ago"},
        {7300, "2h ago"},  {std::nan(""), "1s ago"}, {std::numeric_limits<double>::infinity(), "9223372036854775807h ago"},
    };
    for (const auto& [seconds, text] : table) EXPECT_EQ(AudioOnsetPolicy::agoText(seconds), text) << seconds;
}

// ---- search ------------------------------------------------------------

TEST_F(ListPolicies, SearchCandidates)
{
    const std::vector<InstalledApp> installed = {
        {"com.apple.mail", "Mail", "/Applications/Mail.app", true},
        {"com.example.mail", "mail", "/Applications/mail.app", true},
        {"com.example.silent", "Calculator", "/Applications/Calculator.app", false},
        {"com.google.Chrome", "Google Chrome", "/Applications/Google Chrome.app", false},
        {"com.wispr-flow.app", "Wispr Flow", "/Applications/Wispr Flow.app", true},
        {"com.example.hidden", "Hidden Player", "/Applications/Hidden.app", false},
    };
    auto liveOnly = listedApp("com.example.liveonly", "Live Only");
    liveOnly.isPlayingAudio = true;
    auto neverHeard = listedApp("com.example.never", "Never");
    auto liveSilent = listedApp("com.example.silent", "Calc");
    liveSilent.secondsSinceAudio = 100;
    AppAudioState savedRecord;
    savedRecord.id = "com.example.gone";
    savedRecord.displayName = "Gone App";

    const auto all = AppSearchPolicy::candidates(installed, {liveOnly, neverHeard, liveSilent}, "  \n", {savedRecord},
                                                 {"com.example.hidden", "com.example.gone", "com.example.unknown",
                                                  "com.quorvanetlabs.tolvan"});
    // Sorted by name: Calc, com.example.unknown (named by its id), Gone App,
    // Google Chrome, Hidden Player, Live Only, Mail, mail (equal names: by id).
    EXPECT_EQ(ids(all), (Ids{"com.example.silent", "com.example.unknown", "com.example.gone", "com.google.Chrome",
                             "com.example.hidden", "com.example.liveonly", "com.apple.mail", "com.example.mail"}));
    for (const auto& c : all) {
        if (c.id == "com.example.silent") {
            // Left out as installed (not audio-capable), back as a live row.
            EXPECT_EQ(c.name, "Calc");
            EXPECT_EQ(c.path, "");
            EXPECT_TRUE(c.audioCapable);
        }
        if (c.id == "com.example.liveonly") {
            EXPECT_EQ(c.path, "");
        }
        if (c.id == "com.example.hidden") {
            EXPECT_EQ(c.path, "/Applications/Hidden.app");
        }
    }

    EXPECT_EQ(ids(AppSearchPolicy::candidates(installed, {}, "MAIL", {}, {})), (Ids{"com.apple.mail", "com.example.mail"}));
    // Tolvan itself, installed (its desktop entry) or seen playing, is never offered.
    auto ours = listedApp("com.quorvanetlabs.tolvan", "Tolvan");
    ours.isPlayingAudio = true;
    const std::vector<InstalledApp> withOurs = {{"com.quorvanetlabs.tolvan", "Tolvan", "/usr/share/applications/com.quorvanetlabs.tolvan.desktop", true},
                                                {"com.example.mail", "mail", "/Applications/mail.app", true}};
    EXPECT_EQ(ids(AppSearchPolicy::candidates(withOurs, {ours}, "", {}, {})), (Ids{"com.example.mail"}));
    EXPECT_TRUE(AppSearchPolicy::candidates(withOurs, {ours}, "Tolvan", {}, {}).empty());
    EXPECT_EQ(ids(AppSearchPolicy::candidates(installed, {}, "google chrome.app", {}, {})), (Ids{"com.google.Chrome"}));
    EXPECT_TRUE(AppSearchPolicy::candidates(installed, {}, "zzz", {}, {}).empty());
}

} // namespace
