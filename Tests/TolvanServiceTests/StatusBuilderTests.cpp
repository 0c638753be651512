// Building the live status from a gathered picture of the service.

#include "TolvanService/StatusBuilder.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/SmartLiveStatus.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace tolvan {
namespace {

using platform::desktop::ApplicationActivationPolicy;
using platform::desktop::RunningApplication;
using StatusBuilder::Inputs;

constexpr double now = 2'000'000'000.0;

Inputs baseInputs()
{
    Inputs in;
    in.now = now;
    in.hardware.outputHardwareVolume = 0.5;
    return in;
}

// The case's configuration to edit; the inputs' own, copied first where
// other inputs share it.
TolvanConfig& config(Inputs& in)
{
    if (in.config.use_count() != 1) in.config = std::make_shared<TolvanConfig>(*in.config);
    return const_cast<TolvanConfig&>(*in.config); // made above or by Inputs, never const
}

AppAudioState record(const std::string& id)
{
    AppAudioState app;
    app.id = id;
    app.displayName = "Stored " + id;
    return app;
}

std::vector<std::string> rowIDs(const TolvanStatus& status)
{
    std::vector<std::string> ids;
    for (const auto& row : status.apps) ids.push_back(row.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

const AppLiveStatus* row(const TolvanStatus& status, const std::string& id)
{
    for (const auto& app : status.apps)
        if (app.id == id) return &app;
    return nullptr;
}

// One source of rows, and whether the application gets one.
struct RowCase {
    const char* name;
    std::function<void(Inputs&)> arrange;
    bool listed;
};

class StatusRowsTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(StatusRowsTest, DecidesWhoGetsARow)
{
    Inputs in = baseInputs();
    GetParam().arrange(in);
    const auto status = StatusBuilder::build(in).status;
    EXPECT_EQ(row(status, "com.example.app") != nullptr, GetParam().listed);
}

const std::string statusApp = "com.example.app";

void playing(Inputs& in) { in.resolvedAudio[statusApp] = {true, false}; }

INSTANTIATE_TEST_SUITE_P(
    Sources, StatusRowsTest,
    ::testing::Values(
        RowCase{"nothing", [](Inputs&) {}, false},
        RowCase{"playing", playing, true},
        RowCase{"playingButSuppressed", [](Inputs& in) { playing(in); in.suppressedUntilPlaybackStops.insert(statusApp); }, false},
        RowCase{"hiddenWinsOverEverySource",
                [](Inputs& in) {
                    playing(in);
                    config(in).hiddenAppIDs = {statusApp};
                    config(in).manuallyVisibleAppIDs = {statusApp};
                    in.engagedBundleIDs = {statusApp};
                    in.soloedBundleIDs = {statusApp};
                },
                false},
        RowCase{"capturingRegularApp",
                [](Inputs& in) {
                    in.resolvedAudio[statusApp] = {false, true};
                    in.runningApplications = {{7, statusApp, "App", ApplicationActivationPolicy::regular}};
                },
                true},
        RowCase{"capturingBackgroundProcess",
                [](Inputs& in) {
                    in.resolvedAudio[statusApp] = {false, true};
                    in.runningApplications = {{7, statusApp, "App", ApplicationActivationPolicy::accessory}};
                },
                false},
        RowCase{"onset12sOld", [](Inputs& in) { in.onsets = {{statusApp, now - 12.0, std::nullopt, std::nullopt, std::nullopt}}; }, true},
        RowCase{"onset12point5sOld", [](Inputs& in) { in.onsets = {{statusApp, now - 12.5, AudioOnset::Kind::app, std::nullopt, std::nullopt}}; }, false},
        RowCase{"alertOnset", [](Inputs& in) { in.onsets = {{statusApp, now, AudioOnset::Kind::alert, std::nullopt, std::nullopt}}; }, false},
        RowCase{"heardExactly24hAgo", [](Inputs& in) { config(in).audibleAppLastHeardAt[statusApp] = now - 86400.0; }, true},
        RowCase{"heardOver24hAgo", [](Inputs& in) { config(in).audibleAppLastHeardAt[statusApp] = now - 86400.5; }, false},
        RowCase{"manuallyVisible", [](Inputs& in) { config(in).manuallyVisibleAppIDs = {statusApp}; }, true},
        RowCase{"configured", [](Inputs& in) { auto r = record(statusApp); r.muted = true; config(in).apps = {r}; }, true},
        RowCase{"storedButDefault", [](Inputs& in) { config(in).apps = {record(statusApp)}; }, false},
        RowCase{"engaged", [](Inputs& in) { in.engagedBundleIDs = {statusApp}; }, true},
        RowCase{"soloed", [](Inputs& in) { in.soloedBundleIDs = {statusApp}; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusBuilder, CaptureOnlyAndProductIdentifiersNeedMoreThanASource)
{
    const std::string recorder = "com.example.wispr-flow";
    const std::string product = "com.quorvanetlabs.tolvan";
    Inputs in = baseInputs();
    in.resolvedAudio[recorder] = {true, true};
    in.resolvedAudio[product] = {true, false};
    in.engagedBundleIDs = {product};
    EXPECT_EQ(rowIDs(StatusBuilder::build(in).status), std::vector<std::string>{});

    auto controlled = record(recorder);
    controlled.volume = 0.5;
    config(in).apps = {controlled};
    EXPECT_EQ(rowIDs(StatusBuilder::build(in).status), std::vector<std::string>{recorder});
}

TEST(StatusBuilder, RanksNewRowsOnceAndShowsTheRankAtOnce)
{
    Inputs in = baseInputs();
    playing(in);
    const auto first = StatusBuilder::build(in);
    ASSERT_TRUE(first.reordered);
    const auto stored = first.reordered->app(statusApp);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->displayRank, 0);
    ASSERT_TRUE(row(first.status, statusApp));
    EXPECT_EQ(row(first.status, statusApp)->displayRank, 0);

    in.config = std::make_shared<TolvanConfig>(*first.reordered);
    EXPECT_FALSE(StatusBuilder::build(in).reordered); // nothing more to save
}

TEST(StatusBuilder, FillsRowsFromRecordWorkerAndRunningApplication)
{
    Inputs in = baseInputs();
    auto locked = record(statusApp);
    locked.directLocked = true;
    locked.muteWhileBypassed = true;
    locked.muted = false;
    locked.volume = 0.25;
    locked.chain.overdrive.multiplier = 2.0;
    locked.redirectUID = "headphones";
    config(in).apps = {locked};
    config(in).manuallyVisibleAppIDs = {statusApp};
    in.engagedBundleIDs = {statusApp};
    in.runningApplications = {{41, statusApp, "Running Name", ApplicationActivationPolicy::regular}};
    in.worker = [](const std::string&) {
        return StatusBuilder::WorkerReport{0.5f, 256, 512, 48000.0, "tap-src", "tap-out", true, 48, std::nullopt};
    };
    in.effectiveVolume = [](const AppAudioState& a) { return a.volume * 2; };
    in.hasControlFailure = [](const std::string&) { return true; };

    const auto status = StatusBuilder::build(in).status;
    const auto* r = row(status, statusApp);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->displayName, "Running Name");
    EXPECT_EQ(r->pid, 41);
    EXPECT_TRUE(r->isRunning);
    EXPECT_TRUE(r->muted); // the mute held while direct
    EXPECT_EQ(r->volume, 0.5);
    EXPECT_EQ(r->boost, 2.0);
    EXPECT_EQ(r->redirectUID, "headphones");
    EXPECT_EQ(r->addedLatencySamples, 256 + 48 + 512); // tap, effects, output
    EXPECT_DOUBLE_EQ(r->addedLatencyMS, 17.0);
    EXPECT_EQ(r->tapSourceUID, "tap-src");
    EXPECT_EQ(r->tapOutputUID, "tap-out");
    EXPECT_EQ(r->hasRecentAudioSignal, true);
    EXPECT_EQ(r->controlIssue, StatusBuilder::controlIssueText);
    EXPECT_EQ(r->level, 0.5f);
    EXPECT_TRUE(status.anyEngaged);
    EXPECT_EQ(status.engagedCount, 1);
}

TEST(StatusBuilder, ARowWithoutRecordOrWorkerTakesTheDefaults)
{
    Inputs in = baseInputs();
    config(in).manuallyVisibleAppIDs = {"com.example.fooBar"};
    const auto status = StatusBuilder::build(in).status;
    ASSERT_EQ(status.apps.size(), 1u);
    const auto& r = status.apps[0];
    EXPECT_EQ(r.displayName, "Foobar");
    EXPECT_FALSE(r.pid);
    EXPECT_FALSE(r.isRunning);
    EXPECT_EQ(r.volume, 1.0);
    EXPECT_EQ(r.boost, 1.0);
    EXPECT_FALSE(r.muted);
    EXPECT_EQ(r.addedLatencyMS, 0.0);
    EXPECT_FALSE(r.tapSourceUID);
    EXPECT_FALSE(r.hasRecentAudioSignal);
    EXPECT_FALSE(r.controlIssue);
    EXPECT_EQ(r.userControlled, false);
    EXPECT_EQ(r.audioCapable, true); // manually visible
}

TEST(StatusBuilder, FallbackNames)
{
    const std::vector<InstalledApp> installed = {{"com.example.listed", "Listed App", "", true}};
    EXPECT_EQ(StatusBuilder::displayName("com.example.listed", installed), "Listed App");
    EXPECT_EQ(StatusBuilder::displayName("com.example.fooBar", installed), "Foobar");
    EXPECT_EQ(StatusBuilder::displayName("com.example.", installed), "Example");
    EXPECT_EQ(StatusBuilder::displayName("...", installed), "...");
    EXPECT_EQ(StatusBuilder::displayName("", installed), "");
}

TEST(StatusBuilder, SoftMasterStandsInWithoutHardwareVolume)
{
    Inputs in = baseInputs();
    in.hardware.outputHardwareVolume.reset();
    in.hardware.outputMuted = true;
    config(in).softMasterPercent = 80;
    config(in).softMasterMuted = false;
    auto status = StatusBuilder::build(in).status;
    EXPECT_DOUBLE_EQ(status.outputVolume, 0.8);
    EXPECT_TRUE(status.outputVolumeIsSoft);
    EXPECT_FALSE(status.outputMuted);

    // The stored level is outside input: reported within 0...1.
    for (const auto& [percent, volume] : {std::pair{250.0, 1.0}, std::pair{-5.0, 0.0}}) {
        config(in).softMasterPercent = percent;
        EXPECT_DOUBLE_EQ(StatusBuilder::build(in).status.outputVolume, volume) << percent;
    }

    in.hardware.outputHardwareVolume = 0.3;
    status = StatusBuilder::build(in).status;
    EXPECT_DOUBLE_EQ(status.outputVolume, 0.3);
    EXPECT_FALSE(status.outputVolumeIsSoft);
    EXPECT_TRUE(status.outputMuted);
}

TEST(StatusBuilder, KeepsTheNewest20HealthEventsOldestFirst)
{
    for (const std::size_t count : {std::size_t{3}, std::size_t{25}}) {
        Inputs in = baseInputs();
        for (std::size_t i = 0; i < count; ++i) in.healthLog.push_back({std::to_string(i), double(i), "k", ""});
        const auto health = StatusBuilder::build(in).status.health;
        ASSERT_EQ(health.size(), std::min<std::size_t>(count, 20));
        EXPECT_EQ(health.back().id, std::to_string(count - 1));
        EXPECT_EQ(health.front().id, std::to_string(count - health.size()));
    }
}

TEST(StatusBuilder, SoloListsAreAlwaysPresentAndNameWhatSoloCannotSilence)
{
    Inputs in = baseInputs();
    auto status = StatusBuilder::build(in).status;
    ASSERT_TRUE(status.soloUnmutedAppIDs);
    EXPECT_TRUE(status.soloUnmutedAppIDs->empty());
    EXPECT_TRUE(status.toJSON().contains("soloUnmutedAppIDs"));

    in.soloActive = true;
    in.soloedBundleIDs = {"com.example.solo"};
    in.engagedBundleIDs = {"com.example.tapped"};
    for (const char* id : {"com.example.solo", "com.example.tapped", "com.example.regular", "com.example.daemon",
                           "com.example.stored", "com.quorvanetlabs.tolvan", "com.example.hidden"})
        in.resolvedAudio[id] = {true, false};
    in.resolvedAudio["com.example.silent"] = {false, false};
    config(in).apps = {record("com.example.stored"), record("com.example.silent")};
    config(in).hiddenAppIDs = {"com.example.hidden"};
    in.runningApplications = {{1, std::string("com.example.regular"), "R", ApplicationActivationPolicy::regular},
                              {2, std::string("com.example.daemon"), "D", ApplicationActivationPolicy::prohibited},
                              {3, std::string("com.example.hidden"), "H", ApplicationActivationPolicy::regular}};
    status = StatusBuilder::build(in).status;
    EXPECT_EQ(status.soloAppIDs, std::vector<std::string>{"com.example.solo"});
    // Every playing application got a row, and so a record, before this
    // test: the background one is named too.
    EXPECT_EQ(status.soloUnmutedAppIDs,
              (std::vector<std::string>{"com.example.daemon", "com.example.regular", "com.example.stored"}));
}

TEST(StatusBuilder, SmartLiveNamesHeroMicsAndDevices)
{
    Inputs in = baseInputs();
    config(in).smart.followMe = true;
    config(in).smart.autoDuck = true;
    config(in).smart.loudnessGuard = true;
    config(in).smart.micFollow = false;
    in.followMeHero = "com.example.zoomy";
    in.lastCapturingIDs = {"com.example.b", "com.example.a"};
    in.lastAutoDuckCount = 2;
    in.loudnessGuardWasOn = true;
    in.hardware.defaultOutputUID = "out";
    in.hardware.defaultInputUID = "in";
    DeviceLiveStatus output;
    output.id = "out";
    output.name = "Headphones";
    DeviceLiveStatus input;
    input.id = "in";
    input.name = "Mic";
    in.hardware.devices = {output, input};
    const auto live = *StatusBuilder::build(in).status.smartLive;
    EXPECT_EQ(live.followMeHeroID, "com.example.zoomy");
    EXPECT_EQ(live.followMeHeroName, "Zoomy");
    EXPECT_TRUE(live.loudnessGuardActive);
    EXPECT_EQ(live.loudnessGuardOutputName, "Headphones");
    EXPECT_TRUE(live.autoDuckActive);
    EXPECT_EQ(live.autoDuckMicNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(live.autoDuckCount, 2);
    EXPECT_FALSE(live.micFollowName); // Mic Auto-Follow off

    config(in).smart.followMe = false;
    config(in).smart.micFollow = true;
    const auto other = *StatusBuilder::build(in).status.smartLive;
    EXPECT_FALSE(other.followMeHeroID);
    EXPECT_EQ(other.micFollowName, "Mic");
}

} // namespace
} // namespace tolvan

namespace tolvan {
namespace {

TEST(StatusBuilderWorkers, RowsCarryTheWorkersMetricsAndTheProcessesPIDs)
{
    Inputs in = baseInputs();
    in.resolvedAudio[statusApp] = {true, false};
    in.resolvedAudio["com.example.helper"] = {true, false};
    in.audioProcesses = {{statusApp, 4242, true}, {statusApp, 4343, true}, {"com.example.helper", 77, false}};
    in.engagedBundleIDs = {statusApp};
    in.worker = [](const std::string& id) {
        StatusBuilder::WorkerReport report;
        if (id != statusApp) return report;
        report.level = 0.25f;
        report.tapFrames = 256;
        report.outputFrames = 224;
        report.sampleRate = 48000;
        report.recentAudioSignal = true;
        return report;
    };
    const auto status = StatusBuilder::build(in).status;
    const auto* tapped = row(status, statusApp);
    ASSERT_TRUE(tapped);
    EXPECT_EQ(tapped->pid, 4242); // the first process of the identifier
    EXPECT_EQ(tapped->level, 0.25f);
    EXPECT_EQ(tapped->addedLatencySamples, 480);
    EXPECT_DOUBLE_EQ(tapped->addedLatencyMS, 10.0);
    EXPECT_EQ(tapped->hasRecentAudioSignal, std::optional<bool>(true));
    const auto* helper = row(status, "com.example.helper");
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->pid, 77);
    EXPECT_TRUE(helper->isRunning);
}

// An application is shown under control once its tap carries it: one that
// plays while its worker's tap has heard nothing is not, nor one whose
// worker does not run (yet), one that plays nothing is as soon as it has a
// tap.
TEST(StatusBuilderWorkers, AnApplicationThatPlaysIsUnderControlOnlyOnceItsTapCarriesSound)
{
    struct Case {
        const char* name;
        bool playing;
        std::optional<bool> carriedSound;
        bool engaged;
    };
    for (const Case& c : {Case{"plays, its tap heard nothing", true, false, false},
             Case{"plays, its tap carries it", true, true, true}, Case{"plays, its worker not running", true, {}, false},
             Case{"plays nothing, its tap heard nothing", false, false, true}}) {
        SCOPED_TRACE(c.name);
        Inputs in = baseInputs();
        in.resolvedAudio[statusApp] = {c.playing, false};
        config(in).manuallyVisibleAppIDs = {statusApp};
        in.engagedBundleIDs = {statusApp};
        in.worker = [&](const std::string&) {
            StatusBuilder::WorkerReport report;
            report.carriedSound = c.carriedSound;
            return report;
        };
        const auto status = StatusBuilder::build(in).status;
        const auto* tapped = row(status, statusApp);
        ASSERT_TRUE(tapped);
        EXPECT_EQ(tapped->engaged, c.engaged);
    }
}

// A tapped application whose tap a rebuild could not mend (its stream quiet
// at its source, linked nowhere, or playing where no tap reads it) says so
// on its row, in the words the health pass gave, and is not under control.
// Once it plays unprocessed where another program sent it, that is what its
// row says; an application no longer tapped says neither.
TEST(StatusBuilderWorkers, ARowSaysWhyARebuildCouldNotMendItsTap)
{
    const std::string words = "Silent: this app's sound is quieted where it plays.";
    struct Case {
        const char* name;
        bool tapped, unprocessed;
        std::optional<std::string> issue;
    };
    for (const Case& c : {Case{"tapped", true, false, words},
             Case{"tapped, playing where another program sent it", true, true, StatusBuilder::movedAwayIssueText},
             Case{"no longer tapped", false, false, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        Inputs in = baseInputs();
        in.resolvedAudio[statusApp] = {true, false};
        config(in).manuallyVisibleAppIDs = {statusApp};
        if (c.tapped) in.engagedBundleIDs = {statusApp};
        if (c.unprocessed) in.playingUnprocessed = {statusApp};
        in.unheard = {{statusApp, words}};
        in.worker = [](const std::string&) {
            StatusBuilder::WorkerReport report;
            report.carriedSound = false;
            return report;
        };
        const auto status = StatusBuilder::build(in).status;
        const auto* shown = row(status, statusApp);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->controlIssue, c.issue);
        EXPECT_FALSE(shown->engaged);
    }
}

// What a row says of an application under control is what happens to its
// sound and where: one its tap holds silent (muted, or left out of a Solo)
// is under control whether or not its tap ever carried a sound (it may play
// silence), and a row whose application nobody sent anywhere in Tolvan names
// the device it plays to, tapped or not.
TEST(StatusBuilderWorkers, ARowSaysWhatHappensToTheSoundAndWhere)
{
    struct Case {
        const char* name;
        bool muted;
        double volume;
        bool soloElsewhere;
        std::string stored, playsOn;
        bool tapped, engaged;
        std::string shownOn;
    };
    const Case cases[] = {
        {"left out of a Solo, playing silence on the headphones", false, 1.0, true, "", "headphones", true, true, "headphones"},
        {"muted, playing silence", true, 1.0, false, "", "", true, true, ""},
        {"turned down, its tap heard nothing", false, 0.5, false, "", "", true, false, ""},
        {"turned down, sent to the USB DAC in Tolvan", false, 0.5, false, "usb", "headphones", true, false, "usb"},
        {"uncontrolled on the headphones", false, 1.0, false, "", "headphones", false, false, "headphones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in = baseInputs();
        in.resolvedAudio[statusApp] = {true, false};
        AppAudioState stored = record(statusApp);
        stored.muted = c.muted;
        stored.volume = c.volume;
        stored.redirectUID = c.stored;
        config(in).apps = {stored};
        if (c.soloElsewhere) {
            in.soloActive = true;
            in.soloedBundleIDs = {"com.example.soloed"};
        }
        if (c.tapped) in.engagedBundleIDs = {statusApp};
        in.playingOutput = [&](const std::string&) { return c.playsOn; };
        in.worker = [&](const std::string&) {
            StatusBuilder::WorkerReport report;
            if (c.tapped) report.carriedSound = false;
            return report;
        };
        const auto status = StatusBuilder::build(in).status;
        const auto* shown = row(status, statusApp);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->engaged, c.engaged);
        EXPECT_EQ(shown->redirectUID, c.shownOn);
    }
}

TEST(StatusBuilderNumbers, ANonFiniteReadingIsEncodedAsZero)
{
    Inputs in = baseInputs();
    in.hardware.outputHardwareVolume = std::nan("");
    in.hardware.sampleRate = std::numeric_limits<double>::infinity();
    DeviceLiveStatus device;
    device.id = "speakers";
    device.volume = std::nan("");
    in.hardware.devices = {device};
    in.resolvedAudio[statusApp] = {true, false};
    AppAudioState stored = record(statusApp);
    config(in).apps = {stored};
    in.effectiveVolume = [](const AppAudioState&) { return std::nan(""); };
    in.worker = [](const std::string&) {
        StatusBuilder::WorkerReport report;
        report.level = std::numeric_limits<float>::infinity();
        return report;
    };
    const auto status = StatusBuilder::build(in).status;
    nlohmann::json encoded;
    ASSERT_NO_THROW(encoded = status.toJSON());
    EXPECT_EQ(encoded["outputVolume"], 0.0);
    EXPECT_EQ(encoded["sampleRate"], 0.0);
    EXPECT_EQ(encoded["devices"][0]["volume"], 0.0);
    EXPECT_EQ(encoded["apps"][0]["volume"], 0.0);
    EXPECT_EQ(encoded["apps"][0]["level"], 0.0);
}

TEST(StatusBuilderScale, ManyStoredRecordsAreRankedOnce)
{
    // Ten thousand stored records, a hundred of them listed and unranked.
    Inputs in = baseInputs();
    for (int i = 0; i < 10000; ++i) {
        AppAudioState stored = record("com.example.app" + std::to_string(i));
        if (i >= 100) stored.displayRank = i;
        config(in).apps.push_back(stored);
        if (i < 100) config(in).manuallyVisibleAppIDs.push_back(stored.id);
    }
    const auto result = StatusBuilder::build(in);
    ASSERT_TRUE(result.reordered);
    EXPECT_EQ(result.reordered->apps.size(), 10000u);
    std::set<std::int64_t> ranks;
    for (const auto& r : result.status.apps) {
        ASSERT_TRUE(r.displayRank) << r.id;
        ranks.insert(*r.displayRank);
    }
    EXPECT_EQ(ranks.size(), 100u);
    EXPECT_EQ(*ranks.begin(), 10000); // after the highest rank in use
}

} // namespace
} // namespace tolvan
