// The per-application mutation routine over a recording host.

#include "TolvanService/AppMutation.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include <string>
#include <vector>

namespace tolvan {
namespace {

using AppMutation::BundleIDs;

// Keeps the state the routine reads and a journal of what it did, in order.
class RecordingHost : public AppMutation::Host {
public:
    TolvanConfig stored;
    BundleIDs eligible;
    BundleIDs playing;
    std::vector<std::string> engaged;
    BundleIDs standing;
    std::optional<BundleIDs> creationEligibility;
    std::vector<std::string> journal;

    std::shared_ptr<const TolvanConfig> config() const override { return std::make_shared<TolvanConfig>(stored); }
    std::string displayName(const std::string& id) const override { return "Name of " + id; }
    bool isPlaying(const std::string& id) const override { return playing.count(id) > 0; }
    std::string routeFor(const std::string& id) const override
    {
        const auto found = playingOn.find(id);
        return found == playingOn.end() ? "" : found->second;
    }
    std::map<std::string, std::string> playingOn;
    BundleIDs outputEligible() const override { return eligible; }
    void setOutputEligible(const std::string& id, bool on) override
    {
        if (on)
            eligible.insert(id);
        else
            eligible.erase(id);
    }
    std::vector<std::string> engagedBundleIDs() const override { return engaged; }
    BundleIDs standingControl() const override { return standing; }
    void setCreationEligibility(const BundleIDs& ids) override
    {
        creationEligibility = ids;
        journal.push_back("eligibility");
    }
    void updateApp(const AppAudioState& app) override
    {
        stored.upsertApp(app);
        journal.push_back("update");
    }
    void updateAppLevel(const AppAudioState& app) override
    {
        stored.upsertApp(app);
        journal.push_back("update level");
    }
    void pushState(const std::string& id) override { journal.push_back("push " + id); }
    void persist() override { journal.push_back("persist"); }
    void persistContinuousControl() override { journal.push_back("persistContinuous"); }
    void refreshReads() override { journal.push_back("reads"); }
    TolvanStatus buildStatus() override
    {
        journal.push_back("status");
        TolvanStatus status;
        status.engagedCount = static_cast<std::int64_t>(stored.apps.size()); // shows what the status saw
        return status;
    }
};

const std::string mutatedApp = "com.example.player";

TEST(AppMutation, CreatesAMissingRecordWithTheNewRecordValuesThenChangesIt)
{
    RecordingHost host;
    int runs = 0;
    const TolvanReply reply = AppMutation::mutateApp(host, mutatedApp, false, [&](AppAudioState& record) {
        ++runs;
        EXPECT_EQ(record, AppMutation::newRecord(mutatedApp, "Name of " + mutatedApp));
        EXPECT_TRUE(record.metersEnabled);
        EXPECT_EQ(record.volume, 1.0);
        record.muted = true;
    });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.message, "");
    ASSERT_TRUE(reply.status);
    EXPECT_EQ(reply.status->engagedCount, 1); // built after the change
    ASSERT_TRUE(host.stored.app(mutatedApp));
    EXPECT_TRUE(host.stored.app(mutatedApp)->muted);
    EXPECT_EQ(host.journal, (std::vector<std::string>{"eligibility", "update", "persist", "status"}));
}

// A fader step reaches its own worker at once, is saved a moment later and
// is acknowledged without a status, the first step (which takes the
// application under control) as every later one. The first still has the
// audio processes and the devices read again where a status would have.
TEST(AppMutation, ContinuousChangesGoToTheirWorkerSaveDebouncedAndBuildNoStatus)
{
    struct Step {
        const char* name;
        std::vector<std::string> journal;
    };
    const std::vector<std::string> sent{"eligibility", "update level", "push " + mutatedApp, "persistContinuous"};
    std::vector<std::string> firstSent = sent;
    firstSent.push_back("reads");
    RecordingHost host;
    for (const Step& step : {Step{"the step that takes it under control", firstSent}, Step{"a later step", sent}}) {
        host.journal.clear();
        const TolvanReply reply =
            AppMutation::mutateApp(host, mutatedApp, true, [](AppAudioState& record) { record.volume = 0.5; });
        EXPECT_EQ(reply.toJSONText(), R"({"message":"","ok":true})") << step.name;
        EXPECT_EQ(host.journal, step.journal) << step.name;
        ASSERT_TRUE(host.stored.app(mutatedApp)) << step.name;
        EXPECT_TRUE(host.stored.app(mutatedApp)->isEngaged()) << step.name;
    }
}

// An application taken under control keeps playing where it plays now.
TEST(AppMutation, TakingAnAppUnderControlKeepsItOnTheOutputItPlaysTo)
{
    struct Case {
        const char* name;
        std::optional<AppAudioState> stored; // none: no record yet
        std::function<void(AppAudioState&)> change;
        std::string expected;
    };
    AppAudioState chosen = AppMutation::newRecord(mutatedApp, "Player");
    chosen.redirectUID = "usb";
    AppAudioState controlled = AppMutation::newRecord(mutatedApp, "Player");
    controlled.volume = 0.5;
    const Case cases[] = {
        {"a fader move", std::nullopt, [](AppAudioState& a) { a.volume = 0.7; }, "headset"},
        {"a mute", AppMutation::newRecord(mutatedApp, "Player"), [](AppAudioState& a) { a.muted = true; }, "headset"},
        {"a chosen output stays", chosen, [](AppAudioState& a) { a.volume = 0.7; }, "usb"},
        {"already under control", controlled, [](AppAudioState& a) { a.volume = 0.7; }, ""},
        {"no control taken", std::nullopt, [](AppAudioState& a) { a.favorite = true; }, ""},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        host.playingOn[mutatedApp] = "headset";
        if (c.stored) host.stored.apps = {*c.stored};
        AppMutation::mutateApp(host, mutatedApp, false, c.change);
        ASSERT_TRUE(host.stored.app(mutatedApp)) << c.name;
        EXPECT_EQ(host.stored.app(mutatedApp)->redirectUID, c.expected) << c.name;
    }
}

// A refused request changes nothing and still carries its text and a
// status, a fader step's as any other's.
struct RefusalCase {
    const char* name;
    std::string bundleID;
    bool hidden;
    const char* message;
};

class AppMutationRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AppMutationRefusalTest, ChangesNothing)
{
    RecordingHost host;
    AppAudioState stored = AppMutation::newRecord(GetParam().bundleID, "Stored");
    host.stored.apps = {stored};
    if (GetParam().hidden) host.stored.hiddenAppIDs = {GetParam().bundleID};
    for (const bool continuous : {false, true}) {
        const char* const kind = continuous ? "a fader step" : "a saved change";
        host.journal.clear();
        bool ran = false;
        const TolvanReply reply =
            AppMutation::mutateApp(host, GetParam().bundleID, continuous, [&](AppAudioState&) { ran = true; });
        EXPECT_FALSE(ran) << kind;
        EXPECT_FALSE(reply.ok) << kind;
        EXPECT_EQ(reply.message, GetParam().message) << kind;
        EXPECT_TRUE(reply.status) << kind;
        EXPECT_EQ(host.journal, std::vector<std::string>{"status"}) << kind;
        EXPECT_EQ(host.stored.apps, std::vector<AppAudioState>{stored}) << kind;
        EXPECT_TRUE(host.eligible.empty()) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Guards, AppMutationRefusalTest,
                         ::testing::Values(RefusalCase{"infrastructure", "com.quorvanetlabs.tolvan", false,
                                                       AppMutation::infrastructureMessage},
                                           RefusalCase{"removedWithRecord", mutatedApp, true, AppMutation::removedMessage}),
                         [](const auto& info) { return std::string(info.param.name); });

// Tap eligibility after the change.
struct EligibilityCase {
    const char* name;
    std::function<void(AppAudioState&)> change;
    bool playing;
    bool eligible;
};

class AppMutationEligibilityTest : public ::testing::TestWithParam<EligibilityCase> {};

TEST_P(AppMutationEligibilityTest, FollowsTheChangedRecord)
{
    RecordingHost host;
    host.eligible = {mutatedApp, "com.example.other"};
    if (GetParam().playing) host.playing = {mutatedApp};
    host.engaged = {"com.example.tapped"};
    host.standing = {"com.example.standing"};
    AppMutation::mutateApp(host, mutatedApp, false, GetParam().change);
    EXPECT_EQ(host.eligible.count(mutatedApp) > 0, GetParam().eligible);
    ASSERT_TRUE(host.creationEligibility);
    BundleIDs expected = {"com.example.other", "com.example.tapped", "com.example.standing"};
    if (GetParam().eligible) expected.insert(mutatedApp);
    EXPECT_EQ(*host.creationEligibility, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, AppMutationEligibilityTest,
    ::testing::Values(EligibilityCase{"engaged", [](AppAudioState& a) { a.volume = 0.5; }, false, true},
                      EligibilityCase{"muteWhileDirect",
                                      [](AppAudioState& a) {
                                          a.directLocked = true;
                                          a.muteWhileBypassed = true;
                                      },
                                      false, true},
                      EligibilityCase{"neutralButPlaying", [](AppAudioState&) {}, true, true},
                      EligibilityCase{"neutralAndSilent", [](AppAudioState&) {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan
