// Solo, removing and restoring applications, the custom row order and the
// configuration import through the dispatcher; and the refusals that keep
// bad identifiers and failed saves from being taken for success.

#include "RequestFixture.hpp"

#include "TolvanService/AppMutation.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/AutoDuckRule.hpp"
#include "TolvanCore/FocusLink.hpp"
#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/WorkspaceLane.hpp"
#include "TolvanCore/EngagementEngine.hpp"

#include <gtest/gtest.h>

#include "Support/FileIO.hpp"

#include <filesystem>
#include <functional>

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
    EXPECT_TRUE(runtime->engine().snapshot().soloed.empty());
}

TEST_F(SoloTest, SoloOneAppThenAnotherThenEndIt)
{
    startWith();
    const TolvanReply first = handle(R::SetAppSolo{a, true});
    EXPECT_TRUE(first.ok);
    ASSERT_TRUE(first.status);
    EXPECT_EQ(first.status->soloAppIDs, (std::vector<std::string>{a}));
    handle(R::SetAppSolo{b, true});
    EXPECT_EQ(runtime->engine().snapshot().soloed, (EngagementEngine::BundleIDs{a, b}));
    handle(R::SetAppSolo{c, false}); // not soloed: the set stays
    EXPECT_EQ(runtime->engine().snapshot().soloed, (EngagementEngine::BundleIDs{a, b}));
    handle(R::SetSoloApps{{}});
    EXPECT_TRUE(runtime->engine().snapshot().soloed.empty());
}

TEST_F(SoloTest, RemovingAnAppHidesItEndsItsSoloAndRefusesLaterChanges)
{
    startWith();
    handle(R::SetAppSolo{a, true});
    const TolvanReply removed = handle(R::SetAppVisible{a, false});
    EXPECT_EQ(removed.message, "Removed from Tolvan and returned to direct audio.");
    EXPECT_TRUE(runtime->engine().snapshot().soloed.empty());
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

TEST_F(ImportTest, AnImportWithAnyBadIdentifierOrTooManyAppsIsRefusedWithTheReason)
{
    TolvanConfig current;
    current.softMasterPercent = 70;
    startWith(current);
    const std::string before = kelmar::FileIO::readFile(store->configURL());
    struct Case {
        const char* name;
        std::function<void(TolvanConfig&)> spoil;
        std::string reason;
    };
    const std::string control = "com.example\x01x";
    const Case cases[] = {
        {"app id with a control character", [&](TolvanConfig& c) { c.apps.push_back(ranked(control, 0)); },
         "app 2: The app identifier holds control characters."},
        {"oversized app id", [](TolvanConfig& c) { c.apps.push_back(ranked(std::string(408, 'x'), 0)); },
         "app 2: The app identifier is longer than 255 bytes."},
        {"empty app id", [](TolvanConfig& c) { c.apps.push_back(ranked("", 0)); }, "app 2: The app identifier is empty."},
        {"redirect", [&](TolvanConfig& c) { c.apps[0].redirectUID = "usb\n"; },
         "app 1: The output device identifier holds control characters."},
        {"device", [](TolvanConfig& c) { c.devices.emplace_back(std::string(300, 'd'), "", "", 100.0, false, false, true, 0, std::nullopt, 0, std::nullopt); },
         "device 1: The device identifier is longer than 255 bytes."},
        {"group member", [&](TolvanConfig& c) { c.groups.push_back(OutputGroup{}); c.groups[0].id = "g"; c.groups[0].members = {{control, 1.0, false}}; },
         "output group 1: The device identifier holds control characters."},
        {"lane", [&](TolvanConfig& c) { c.lanes.push_back(WorkspaceLane{}); c.lanes[0].appBundleID = control; },
         "lane 1: The app identifier holds control characters."},
        {"rule", [&](TolvanConfig& c) { c.duckRules.push_back(AutoDuckRule{}); c.duckRules[0].duckedBundleIDs = {control}; },
         "Auto-Duck rule 1: The app identifier holds control characters."},
        {"link", [&](TolvanConfig& c) { c.focusLinks.push_back(FocusLink{}); c.focusLinks[0].id = control; },
         "Focus link 1: The link identifier holds control characters."},
        {"too many apps",
         [](TolvanConfig& c) {
             for (std::size_t i = c.apps.size(); i <= TolvanConfig::maximumImportedApps; ++i)
                 c.apps.push_back(ranked("com.example.n" + std::to_string(i), std::nullopt));
         },
         "the import holds 1001 apps; at most 1000 can be imported."},
    };
    for (const auto& c : cases) {
        TolvanConfig imported;
        imported.softMasterPercent = 20;
        imported.apps = {ranked(a, 0)};
        c.spoil(imported);
        const TolvanReply reply = handle(R::ImportConfiguration{imported, AutoDirectList{}});
        EXPECT_FALSE(reply.ok) << c.name;
        EXPECT_TRUE(reply.status) << c.name;
        EXPECT_EQ(reply.message, "SoundSource settings could not be imported: " + c.reason) << c.name;
        EXPECT_EQ(live().softMasterPercent, 70) << c.name;
        EXPECT_EQ(kelmar::FileIO::readFile(store->configURL()), before) << c.name;
    }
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
    EXPECT_TRUE(reply.ok); // applied: the caller must not roll it back
    ASSERT_TRUE(reply.warning);
    EXPECT_TRUE(reply.warning->starts_with(RequestDispatcher::unsavedMessage)) << *reply.warning;
    EXPECT_TRUE(live().locks.volume); // in force, and retried
    std::filesystem::remove_all(blocker.parent_path());
    time.advance(TolvanRuntime::saveRetryDelay, *runtime);
    EXPECT_TRUE(savedConfig().locks.volume);
    EXPECT_TRUE(handle(R::SetLocks{GlobalLocks{false, false, false, false, false}}).ok);
}

TEST_F(RequestRefusalTest, NoRequestWritesOverAStoredConfigurationThatCouldNotBeRead)
{
    blockConfigFile();
    start();
    dispatcher = std::make_unique<RequestDispatcher>(runtime->requestHost(), "3.1");
    onQueue([&] { runtime->hardwareCache().refreshNow(); });
    discover({{a, {true, false}}}, devices); // a new row the status ranks and saves
    OutputGroup pair;
    pair.id = "pair";
    pair.name = "Pair";
    pair.members = {{usb, 1.0, false}, {headset, 1.0, false}};
    TolvanConfig imported;
    imported.apps = {ranked(b, 0)};
    const std::vector<TolvanRequest> requests{R::Status{}, R::SetAppDisplayOrder{{b, a}}, R::SaveGroup{pair},
                                              R::DeleteGroup{"pair"}, R::ImportConfiguration{imported, AutoDirectList{}}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const TolvanReply reply = handle(requests[i]);
        EXPECT_TRUE(configFileStillBlocked()) << "request " << i;
        if (i > 0) {
            EXPECT_FALSE(reply.ok) << "request " << i << " was answered as saved";
        }
    }
    EXPECT_TRUE(log.contains("tolvan: appended newly discovered audio apps to stable My Order"));
}

} // namespace
} // namespace tolvan::test
