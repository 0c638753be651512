// Solo, removing and restoring applications, the custom row order and the
// configuration import through the dispatcher; and the refusals that keep
// bad identifiers and failed saves from being taken for success.

#include "RequestFixture.hpp"

#include "TolvanService/AppMutation.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/EngagementEngine.hpp"

#include <gtest/gtest.h>

#include "Support/FileIO.hpp"

#include <filesystem>

namespace tolvan::test {
namespace {

using R = TolvanRequest;
constexpr const char* a = "com.example.a";
constexpr const char* b = "com.example.b";
constexpr const char* c = "com.example.c";
constexpr const char* d = "com.example.d";
constexpr const char* blocked = "com.rogueamoeba.arkaudiod";

AppAudioState ranked(const std::string& id, std::optional<std::int64_t> rank)
{
    AppAudioState app;
    app.id = id;
    app.displayName = id;
    app.displayRank = rank;
    return app;
}

class SoloTest : public RequestTest {};

TEST_F(SoloTest, SoloIsRefusedDuringBypassAllAndForInfrastructure)
{
    startWith();
    ASSERT_TRUE(handle(R::StageMode{true}).ok);
    EXPECT_EQ(handle(R::SetSoloApps{{a}}).message, "Turn off Bypass All before starting Solo.");
    EXPECT_TRUE(handle(R::SetSoloApps{{}}).ok); // ending Solo is always allowed
    ASSERT_TRUE(handle(R::StageMode{false}).ok);

    const TolvanReply refused = handle(R::SetSoloApps{{a, blocked}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Audio-routing infrastructure cannot be soloed.");
    EXPECT_TRUE(runtime->engine().soloedBundleIDs().empty());
}

TEST_F(SoloTest, SoloOneAppThenAnotherThenEndIt)
{
    startWith();
    const TolvanReply first = handle(R::SetAppSolo{a, true});
    EXPECT_TRUE(first.ok);
    ASSERT_TRUE(first.status);
    EXPECT_EQ(first.status->soloAppIDs, (std::vector<std::string>{a}));
    handle(R::SetAppSolo{b, true});
    EXPECT_EQ(runtime->engine().soloedBundleIDs(), (EngagementEngine::BundleIDs{a, b}));
    handle(R::SetAppSolo{c, false}); // not soloed: the set stays
    EXPECT_EQ(runtime->engine().soloedBundleIDs(), (EngagementEngine::BundleIDs{a, b}));
    handle(R::SetSoloApps{{}});
    EXPECT_TRUE(runtime->engine().soloedBundleIDs().empty());
}

TEST_F(SoloTest, RemovingAnAppHidesItEndsItsSoloAndRefusesLaterChanges)
{
    startWith();
    handle(R::SetAppSolo{a, true});
    const TolvanReply removed = handle(R::SetAppVisible{a, false});
    EXPECT_EQ(removed.message, "Removed from Tolvan and returned to direct audio.");
    EXPECT_TRUE(runtime->engine().soloedBundleIDs().empty());
    EXPECT_EQ(savedConfig().hiddenAppIDs, (std::vector<std::string>{a}));
    EXPECT_TRUE(savedConfig().app(a));
    EXPECT_EQ(handle(R::SetAppVolume{a, 0.5}).message, AppMutation::removedMessage);

    EXPECT_EQ(handle(R::SetAppVisible{a, true}).message, "App restored to Tolvan.");
    EXPECT_TRUE(savedConfig().hiddenAppIDs.empty());
    EXPECT_EQ(savedConfig().manuallyVisibleAppIDs, (std::vector<std::string>{a}));
    EXPECT_EQ(handle(R::SetAppVisible{blocked, true}).message, "That routing process cannot be added to Tolvan.");
}

struct OrderCase {
    const char* name;
    std::vector<AppAudioState> stored;
    std::vector<std::string> request;
    std::map<std::string, std::optional<std::int64_t>> ranks;
};

class DisplayOrderTest : public RequestTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DisplayOrderTest, MergesTheVisibleOrderIntoTheStoredOne)
{
    TolvanConfig config;
    config.apps = GetParam().stored;
    startWith(config);
    const TolvanReply reply = handle(R::SetAppDisplayOrder{GetParam().request});
    EXPECT_TRUE(reply.ok) << reply.message;
    const TolvanConfig saved = savedConfig();
    for (const auto& [id, rank] : GetParam().ranks) {
        const auto app = saved.app(id);
        if (!rank) {
            EXPECT_TRUE(!app || !app->displayRank) << id;
            continue;
        }
        ASSERT_TRUE(app) << id;
        EXPECT_EQ(app->displayRank, rank) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayOrderTest,
    ::testing::Values(
        OrderCase{"reordered", {ranked(a, 0), ranked(b, 1), ranked(c, 2)}, {c, a}, {{c, 0}, {b, 1}, {a, 2}}},
        OrderCase{"unlistedKeepPlaces", {ranked(a, 0), ranked(b, 1), ranked(c, 2)}, {c, b}, {{a, 0}, {c, 1}, {b, 2}}},
        OrderCase{"newAppGetsARecord", {ranked(a, 0), ranked(b, 1)}, {d, b}, {{a, 0}, {d, 1}, {b, 2}}},
        OrderCase{"emptyClearsEveryRank", {ranked(a, 0), ranked(b, 1)}, {}, {{a, std::nullopt}, {b, std::nullopt}}},
        OrderCase{"infrastructureLeavesAGap", {}, {a, blocked, b}, {{a, 0}, {blocked, std::nullopt}, {b, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayOrderTest, ADuplicateIsRefusedAndChangesNothing)
{
    TolvanConfig config;
    config.apps = {ranked(a, 0), ranked(b, 1)};
    startWith(config);
    const TolvanReply reply = handle(R::SetAppDisplayOrder{{b, a, b}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, "App order contains duplicate entries.");
    EXPECT_EQ(savedConfig().app(a)->displayRank, 0);
}

class ImportTest : public RequestTest {};

TEST_F(ImportTest, InstallsTheConfigurationButKeepsTheUsersListsAndFileSettings)
{
    TolvanConfig current;
    current.hiddenAppIDs = {c};
    current.startAtLogin = true;
    startWith(current);
    TolvanConfig imported;
    AppAudioState app = RuntimeTest::engagedApp(a);
    imported.apps = {app};
    imported.hiddenAppIDs = {d};
    imported.startAtLogin = false;
    imported.stageModePersisted = true;
    const TolvanReply reply = handle(R::ImportConfiguration{imported, AutoDirectList{{b}, 5.0}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.message, "Imported 1 app settings safely.");
    EXPECT_TRUE(reply.status);
    const TolvanConfig saved = savedConfig();
    EXPECT_EQ(saved.hiddenAppIDs, (std::vector<std::string>{c}));
    EXPECT_TRUE(saved.startAtLogin);
    EXPECT_FALSE(saved.stageModePersisted); // stage mode follows the engine, not the import

    EXPECT_EQ(handle(R::ImportConfiguration{TolvanConfig{}, AutoDirectList{}}).message, "Imported 0 app settings safely.");
}

TEST_F(ImportTest, AnUnwritableAutoDirectListPutsEverythingBack)
{
    TolvanConfig current;
    current.softMasterPercent = 70;
    startWith(current);
    const std::string before = kelmar::FileIO::readFile(store->configURL());
    std::filesystem::remove(store->autoDirectURL());
    std::filesystem::create_directories(store->autoDirectURL() / "blocker");
    TolvanConfig imported;
    imported.softMasterPercent = 20;
    const TolvanReply reply = handle(R::ImportConfiguration{imported, AutoDirectList{{b}, 5.0}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.message.starts_with("SoundSource settings could not be saved: ")) << reply.message;
    EXPECT_EQ(live().softMasterPercent, 70);
    EXPECT_EQ(kelmar::FileIO::readFile(store->configURL()), before);
}

class RequestRefusalTest : public RequestTest {};

TEST_F(RequestRefusalTest, BadIdentifiersAreRefusedBeforeAnythingIsStored)
{
    startWith();
    const std::vector<std::string> bad{"", std::string(256, 'x'), std::string("com.example\0x", 13), "com.example\nx"};
    for (const auto& id : bad) {
        for (const TolvanRequest& request :
             {TolvanRequest(R::SetAppVolume{id, 0.5}), TolvanRequest(R::SetAppRedirect{id, "usb"}),
              TolvanRequest(R::SetAppVisible{id, true}), TolvanRequest(R::SetSoloApps{{id}}),
              TolvanRequest(R::SetAppDisplayOrder{{id}})}) {
            const TolvanReply reply = handle(request);
            EXPECT_FALSE(reply.ok) << id.size();
            EXPECT_TRUE(reply.status);
        }
    }
    EXPECT_TRUE(live().apps.empty());
    EXPECT_TRUE(live().manuallyVisibleAppIDs.empty());
    EXPECT_TRUE(handle(R::SetAppVolume{std::string(255, 'x'), 0.5}).ok);
}

TEST_F(RequestRefusalTest, AChangeThatCannotBeSavedIsNotAnsweredAsSaved)
{
    startWith();
    const auto blocker = std::filesystem::path(store->configURL()).concat(".tmp") / "blocker";
    std::filesystem::create_directories(blocker);
    const TolvanReply reply = handle(R::SetLocks{GlobalLocks{true, false, false, false, false}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.message.starts_with(RequestDispatcher::unsavedMessage)) << reply.message;
    EXPECT_TRUE(live().locks.volume); // in force, and retried
    std::filesystem::remove_all(blocker.parent_path());
    time.advance(TolvanRuntime::saveRetryDelay, *runtime);
    EXPECT_TRUE(savedConfig().locks.volume);
    EXPECT_TRUE(handle(R::SetLocks{GlobalLocks{false, false, false, false, false}}).ok);
}

} // namespace
} // namespace tolvan::test
