#include "ClientFixture.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace tolvan;
using namespace tolvan::client_test;

namespace {

// ---- Lists and scenes

TEST_F(ClientTest, ListPayloadsDecodeOrLeaveTheListWithABanner)
{
    auto client = makeClient();
    std::atomic<int> attempts{0};
    std::string payload = R"(["Evening","Focus"])";
    std::optional<TolvanReply> answer;
    std::mutex answerMutex;
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (!r.is<R::ListConfigs>()) return okReply(serviceStatus());
        std::lock_guard lock(answerMutex);
        if (++attempts == 1 && !answer) return std::nullopt; // the first attempt gets no reply
        return answer ? answer : std::optional<TolvanReply>(payloadReply(payload));
    });
    client->loadConfigNames();
    ASSERT_TRUE(spinUntil([&] { return client->configNames().size() == 2; }));
    EXPECT_EQ(attempts.load(), 2) << "one retry after a missed first attempt";
    EXPECT_TRUE(client->lastError().empty());

    struct Case {
        TolvanReply reply;
        std::string text;
        std::size_t names;
    };
    const Case cases[] = {
        {payloadReply(R"({"a":1})"), "Couldn't complete that request: the audio service returned an invalid response.",
         2},
        {TolvanReply{true, "", std::nullopt, std::nullopt},
         "Couldn't complete that request: the audio service returned an invalid response.", 2},
        {refusal("busy"), "Couldn't complete that request: busy.", 2},
        {refusal(""), "Couldn't complete that request: the audio service refused it.", 2},
        {payloadReply("[]"), "", 0},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(answerMutex);
            answer = c.reply;
        }
        client->dismissError();
        const auto before = service.requests("listConfigs").size();
        client->loadConfigNames();
        ASSERT_TRUE(spinUntil([&] { return service.requests("listConfigs").size() == before + 1; }));
        spinUntil([&] { return client->lastError() == c.text && client->configNames().size() == c.names; }, 2);
        EXPECT_EQ(client->lastError(), c.text);
        EXPECT_EQ(client->configNames().size(), c.names);
    }
}

TEST_F(ClientTest, InstalledApplicationsAndAudioUnitsDecodeAsRecordLists)
{
    auto client = makeClient();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::ListInstalledApps>())
            return payloadReply(R"([{"id":"com.x","name":"X","path":"/Applications/X.app","audioCapable":true}])");
        if (r.is<R::ScanAudioUnits>()) return payloadReply(R"([{"id":"broken"}])");
        return okReply(serviceStatus());
    });
    client->loadInstalledApps();
    ASSERT_TRUE(spinUntil([&] { return client->installedApps().size() == 1; }));
    EXPECT_EQ(client->installedApps()[0].name, "X");
    client->rescanAudioUnits();
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_TRUE(client->audioUnits().empty()) << "one unreadable element makes the whole payload unreadable";
}

TEST_F(ClientTest, SceneLoadsReportTheirOutcomeWithoutARestore)
{
    struct Case {
        std::optional<TolvanReply> reply;
        std::string notice;
        std::string error;
    };
    const Case cases[] = {
        {okReply(sampleStatus()), "Loaded Evening.", ""},
        {okReply(sampleStatus(), "Loaded with 2 changes."), "Loaded with 2 changes.", ""},
        {refusal(""), "", "Couldn't apply that change: the audio service refused it."},
        {refusal("no such scene"), "", "Couldn't apply that change: no such scene."},
        {std::nullopt, "", unavailable},
    };
    auto client = makeClient();
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    for (const auto& c : cases) {
        service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
            if (r.is<R::LoadConfig>()) return c.reply;
            return okReply(serviceStatus());
        });
        client->dismissError();
        client->loadScene("Evening");
        EXPECT_EQ(client->sceneNotice(), "Loading Evening\u2026");
        ASSERT_TRUE(spinUntil([&] { return client->sceneNotice() != "Loading Evening\u2026"; }));
        EXPECT_EQ(client->sceneNotice(), c.notice);
        EXPECT_EQ(client->lastError(), c.error);
    }
}

TEST_F(ClientTest, ImportSummariesCountWhatCameAcross)
{
    struct Case {
        std::int64_t apps, effects;
        std::vector<std::string> skipped;
        std::string summary;
    };
    const Case cases[] = {
        {3, 2, {"x"},
         "Imported 3 apps. 2 useful effect setting(s) came across. 1 proprietary preset(s) need review."},
        {1, 0, {}, "Imported 1 apps. Flat/default effects stayed on the direct path."},
    };
    for (const auto& c : cases) {
        TolvanClient::Environment environment;
        environment.storeBase = home.path() / "Tolvan";
        environment.send = sendTo(service.path());
        environment.pollsOnTimer = false;
        environment.interfaceStyle = [] { return std::string(); };
        environment.importer = [&](const TolvanConfig& base, const AutoDirectList& autoDirect) {
            return SoundSourceImportOutcome{
                .config = base, .autoDirect = autoDirect, .importedApps = c.apps, .importedEffects = c.effects, .skippedEffects = c.skipped};
        };
        TolvanClient client(environment);
        std::optional<bool> done;
        client.importSoundSourceSettings([&](bool ok) { done = ok; });
        ASSERT_TRUE(spinUntil([&] { return done.has_value(); }));
        EXPECT_TRUE(*done);
        EXPECT_EQ(client.soundSourceImportSummary(), c.summary);
    }
}

} // namespace
