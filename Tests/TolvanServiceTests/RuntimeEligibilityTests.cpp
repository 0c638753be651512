// What the runtime's eligibility keeps around the rule (TapEligibility, with
// a table of its own): who was let in by their playback, who was released
// idle while still playing, and what it hands the engine. A fake runtime
// answers its port with the applications' audio as each step reads it; the
// engine is real, and what it was handed is read back from it: every
// application of these cases is forced under control, so the engine wants
// a tap for exactly those it may make one for.

#include "TolvanService/RuntimeEligibility.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include "RuntimeFixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tolvan::test::eligibility {
namespace {

using BundleIDs = std::set<std::string>;

const std::string playerApp = "com.example.player";
const std::string pausedApp = "com.example.paused";
const std::string recorderApp = "com.example.recorder";
const std::string engagedApp = "com.example.engaged";
const std::string storedApp = "com.example.stored"; // its stored settings need a tap
const std::string systemApp = "com.example.system"; // no smart candidate

const BundleIDs everyApp{playerApp, pausedApp, recorderApp, engagedApp, storedApp, systemApp};

constexpr AppActivity playing{true, false, true};
constexpr AppActivity paused{false, false, true}; // its output on a device, not running
constexpr AppActivity recording{false, true, false};

class EligibilityRuntime final : public RuntimeEligibility::Host {
public:
    std::weak_ptr<const void> lifetime() const override { return alive_; }
    platform::dispatch::SerialQueue& stateQueue() const override { return queue_; }
    const RuntimeEnvironment& environment() const override { return env_; }
    RuntimeTapHost& taps() const override { return *workers; }
    const AudioActivityMap& resolvedAudioSnapshot() const override { return audio; }
    const std::map<std::string, TapProcessIdentity>& audioGroups() const override { return groups_; }
    bool isSmartCandidate(const std::string& bundleID) const override { return bundleID != systemApp; }
    void requestReconcile() override { ++reconciles; }

    std::shared_ptr<FakeTapHost> workers = std::make_shared<FakeTapHost>();
    AudioActivityMap audio;
    int reconciles = 0;

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    mutable platform::dispatch::SerialQueue queue_{"tolvan.test.eligibility"};
    RuntimeEnvironment env_;
    std::map<std::string, TapProcessIdentity> groups_;
};

// One thing the runtime does with its eligibility.
struct EligibilityStep {
    enum class Kind { audioRead, publishCreation, publish, withdraw, forget, clearSuppression } kind;
    AudioActivityMap audio{};    // audioRead: the applications' audio from now on
    std::string bundleID{};      // withdraw, forget, clearSuppression
    bool stillPlaying = false;   // withdraw
};

using Kind = EligibilityStep::Kind;

EligibilityStep audioRead(AudioActivityMap audio) { return {Kind::audioRead, std::move(audio)}; }
const EligibilityStep publishCreation{Kind::publishCreation};
const EligibilityStep publishOnly{Kind::publish};
EligibilityStep withdrawn(const std::string& id, bool stillPlaying) { return {Kind::withdraw, {}, id, stillPlaying}; }
EligibilityStep forgotten(const std::string& id) { return {Kind::forget, {}, id}; }
EligibilityStep suppressionCleared(const std::string& id) { return {Kind::clearSuppression, {}, id}; }

struct EligibilityCase {
    const char* name;
    BundleIDs engaged; // holding a tap before the steps
    BundleIDs soloed;
    std::vector<EligibilityStep> steps;
    // Afterwards.
    BundleIDs outputEligible;
    BundleIDs suppressed;
    BundleIDs engineEligible; // as the engine was handed it
    int reconciles;
};

void PrintTo(const EligibilityCase& c, std::ostream* os) { *os << c.name; }

class RuntimeEligibilityPort : public ::testing::TestWithParam<EligibilityCase> {
protected:
    RuntimeEligibilityPort()
    {
        engine->reconciliationScheduler = [] {};
        engine->setForceEngaged(everyApp, {});
        engine->setCreationEligibility(GetParam().engaged);
        engine->reconcile();
        engine->setCreationEligibility(std::nullopt);
        if (!GetParam().soloed.empty()) engine->setSoloApps(GetParam().soloed);
    }

    std::shared_ptr<EngagementEngine> makeEngine() const
    {
        TolvanConfig config;
        AppAudioState stored;
        stored.id = stored.displayName = storedApp;
        stored.volume = 0.5;
        config.apps = {stored};
        return EngagementEngine::create(config, runtime.workers, {}, 48000, false);
    }

    void run(const EligibilityStep& step)
    {
        if (step.kind == Kind::audioRead) {
            runtime.audio = step.audio;
            return;
        }
        runtime.stateQueue().sync([&] {
            switch (step.kind) {
            case Kind::publishCreation: eligibility.publishCreationEligibility(); break;
            case Kind::publish: eligibility.publishEligibility(); break;
            case Kind::withdraw: eligibility.withdraw(step.bundleID, step.stillPlaying); break;
            case Kind::forget: eligibility.forget(step.bundleID); break;
            case Kind::clearSuppression: eligibility.clearPlaybackSuppression(step.bundleID); break;
            case Kind::audioRead: break;
            }
        });
    }

    BundleIDs engineEligible() const
    {
        BundleIDs wanted;
        for (const auto& id : everyApp)
            if (engine->wantsTap(id)) wanted.insert(id);
        return wanted;
    }

    EligibilityRuntime runtime;
    std::shared_ptr<EngagementEngine> engine = makeEngine();
    RuntimeEligibility eligibility{runtime, *engine};
};

TEST_P(RuntimeEligibilityPort, keepsWhoPlayedAndWhoWasReleasedAndHandsTheEngineTheRule)
{
    const EligibilityCase& c = GetParam();
    ASSERT_EQ(engine->engagedBundleIDs(), std::vector<std::string>(c.engaged.begin(), c.engaged.end()));
    for (const auto& step : c.steps) run(step);
    EXPECT_EQ(eligibility.outputEligible(), c.outputEligible);
    EXPECT_EQ(eligibility.outputSuppressedUntilPlaybackStops(), c.suppressed);
    EXPECT_EQ(engineEligible(), c.engineEligible);
    EXPECT_EQ(runtime.reconciles, c.reconciles);
}

const std::vector<EligibilityCase> eligibilityCases{
    // What plays is let in, and asks for a reconcile; what is paused or only
    // records is not, and nothing at all plays: none may get a tap.
    {"whatPlaysIsLetIn", {}, {},
        {audioRead({{playerApp, playing}, {pausedApp, paused}, {recorderApp, recording}}), publishCreation},
        {playerApp}, {}, {playerApp}, 1},
    {"nothingPlays", {}, {}, {audioRead({{pausedApp, paused}}), publishCreation}, {}, {}, {}, 1},
    // Let in, it keeps its place once paused, and once gone from the read.
    {"letInThenPaused", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, audioRead({{playerApp, paused}}), publishCreation},
        {playerApp}, {}, {playerApp}, 2},
    {"letInThenGone", {}, {}, {audioRead({{playerApp, playing}}), publishCreation, audioRead({}), publishCreation},
        {playerApp}, {}, {playerApp}, 2},

    // Released idle while it still plays, it stays out until it stops; its
    // next playback lets it in again.
    {"releasedWhilePlaying", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, withdrawn(playerApp, true), publishCreation}, {},
        {playerApp}, {}, 2},
    {"releasedWhilePlayingThenStopped", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, withdrawn(playerApp, true),
            audioRead({{playerApp, paused}}), publishCreation},
        {}, {}, {}, 2},
    {"releasedWhilePlayingThenGone", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, withdrawn(playerApp, true), audioRead({}),
            publishCreation},
        {}, {}, {}, 2},
    {"releasedWhilePlayingStoppedAndPlayingAgain", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, withdrawn(playerApp, true),
            audioRead({{playerApp, paused}}), publishCreation, audioRead({{playerApp, playing}}), publishCreation},
        {playerApp}, {}, {playerApp}, 3},
    // Released idle while silent, it is out, and let in by its next playback.
    {"releasedIdle", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, audioRead({{playerApp, paused}}),
            withdrawn(playerApp, false), publishCreation},
        {}, {}, {}, 2},
    {"releasedIdleThenPlaying", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, withdrawn(playerApp, false), publishCreation},
        {playerApp}, {}, {playerApp}, 2},
    // A suppression lifted before the playback stops lets it in at once.
    {"suppressionLiftedWhilePlaying", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, withdrawn(playerApp, true),
            suppressionCleared(playerApp), publishCreation},
        {playerApp}, {}, {playerApp}, 2},

    // An application whose processes are gone is forgotten: out, and no
    // longer suppressed when it comes back playing.
    {"forgotten", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, audioRead({}), forgotten(playerApp), publishCreation},
        {}, {}, {}, 2},
    {"forgottenWhileSuppressedThenPlaying", {}, {},
        {audioRead({{playerApp, playing}}), publishCreation, withdrawn(playerApp, true), forgotten(playerApp),
            publishCreation},
        {playerApp}, {}, {playerApp}, 2},

    // Whatever holds a tap stays eligible, playing or not.
    {"engagedStayEligible", {engagedApp}, {}, {audioRead({}), publishCreation}, {engagedApp}, {}, {engagedApp}, 1},

    // Handing the engine the rule alone records nothing and asks for no
    // reconcile; the rule reads the runtime's audio and the engine's
    // configuration (stored settings keep a tap while paused).
    {"ruleAlone", {}, {}, {audioRead({{playerApp, playing}, {storedApp, paused}}), publishOnly}, {}, {},
        {playerApp, storedApp}, 0},
    // ... and the engine's Solo: those it silences may get a tap, paused too,
    // but for one that is no smart candidate.
    {"ruleUnderASolo", {}, {playerApp},
        {audioRead({{playerApp, playing}, {pausedApp, paused}, {systemApp, paused}}), publishOnly}, {}, {},
        {playerApp, pausedApp}, 0},
};

INSTANTIATE_TEST_SUITE_P(RuntimeEligibility, RuntimeEligibilityPort, ::testing::ValuesIn(eligibilityCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test::eligibility
