// Which applications may get a tap: the one rule every path that publishes
// it reads (a discovery read, the watchdog, a process that starts playing).

#include "TolvanService/TapEligibility.hpp"

#include "TolvanCore/TolvanConfig.hpp"

#include <gtest/gtest.h>

namespace tolvan {
namespace {

using TapEligibility::BundleIDs;

// Four applications on the graph: a player playing, one paused (its output
// on a device, not running), one only recording, and one playing that is no
// smart candidate (the system's own sounds). A fifth, with settings stored,
// has no audio process.
AudioActivityMap activityNow()
{
    return {{"org.example.Playing", {true, false, true}}, {"org.example.Paused", {false, false, true}},
        {"org.example.Recorder", {false, true, false}}, {"org.example.System", {true, false, true}}};
}

bool smartUnlessTheSystem(const std::string& id) { return id != "org.example.System"; }

AppAudioState storedApp(const std::string& id, double volume, bool directLocked = false, bool muteWhileBypassed = false)
{
    AppAudioState app;
    app.id = app.displayName = id;
    app.volume = volume;
    app.directLocked = directLocked;
    app.muteWhileBypassed = muteWhileBypassed;
    return app;
}

struct TapEligibilityCase {
    const char* name;
    std::vector<AppAudioState> stored;
    TapEligibility::EngineFacts engine;
    TapEligibility::OutputFacts output;
    BundleIDs standing; // keep a tap whether they play or not
    BundleIDs eligible; // may get one now
};

void PrintTo(const TapEligibilityCase& c, std::ostream* os) { *os << c.name; }

class TapEligibilityRule : public ::testing::TestWithParam<TapEligibilityCase> {};

TEST_P(TapEligibilityRule, GivesATapToWhatPlaysAndToWhatItsSettingsOrASoloNeed)
{
    const TapEligibilityCase& c = GetParam();
    TolvanConfig config;
    config.apps = c.stored;
    const AudioActivityMap audio = activityNow();
    EXPECT_EQ(TapEligibility::standingControl(audio, config, c.engine, smartUnlessTheSystem), c.standing);
    EXPECT_EQ(TapEligibility::creationEligible(audio, config, c.engine, c.output, smartUnlessTheSystem), c.eligible);
}

const BundleIDs playingNow{"org.example.Playing", "org.example.System"};

INSTANTIATE_TEST_SUITE_P(Cases, TapEligibilityRule,
    ::testing::Values(
        // Whatever plays may get one; a paused or recording one does not.
        TapEligibilityCase{"NothingStored", {}, {}, {}, {}, playingNow},
        // Stored settings keep a tap for an application on the graph, paused
        // too, but not for one with no audio process.
        TapEligibilityCase{"SettingsOfAPausedOneAndOfAnAbsentOne",
            {storedApp("org.example.Paused", 0.5), storedApp("org.example.Absent", 0.5)}, {}, {}, {"org.example.Paused"},
            {"org.example.Paused", "org.example.Playing", "org.example.System"}},
        // Settings at unity need none.
        TapEligibilityCase{"SettingsAtUnity", {storedApp("org.example.Paused", 1.0)}, {}, {}, {}, playingNow},
        // A locked lane is never tapped for its settings, unless it mutes
        // while bypassed.
        TapEligibilityCase{"LockedLane", {storedApp("org.example.Paused", 0.5, true)}, {}, {}, {}, playingNow},
        TapEligibilityCase{"LockedLaneThatMutesWhileBypassed", {storedApp("org.example.Paused", 1.0, true, true)}, {}, {},
            {"org.example.Paused"}, {"org.example.Paused", "org.example.Playing", "org.example.System"}},
        // A Solo silences every smart candidate outside it that plays, paused
        // too: never the one only recording, nor the system's sounds.
        TapEligibilityCase{"Solo", {}, {true, {"org.example.Playing"}}, {}, {"org.example.Paused"},
            {"org.example.Paused", "org.example.Playing", "org.example.System"}},
        // Let in by its playback, an application keeps its place while it
        // pauses; one released idle stays out while it still plays.
        TapEligibilityCase{"LetInThenPausedAndReleasedWhilePlaying", {}, {},
            {{"org.example.Paused"}, {"org.example.Playing"}}, {}, {"org.example.Paused", "org.example.System"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan
