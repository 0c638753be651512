// Scenes (save, list, rename, icon, delete, load and the recall that brings
// the devices back) and output groups through the dispatcher on the
// simulated machine.

#include "RequestFixture.hpp"

#include "TolvanCore/QuickConfig.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvan::test {
namespace {

using R = TolvanRequest;

class SceneTest : public RequestTest {
public:
    void SetUp() override { startWith(); }

    std::vector<std::string> sceneNames()
    {
        const auto list = payload(handle(R::ListConfigs{}));
        return list.get<std::vector<std::string>>();
    }
    std::optional<TolvanReply> recall(const std::string& name)
    {
        return await([&](ControlRequestHandling::Completion done) { dispatcher->loadSceneAsync(name, std::move(done)); });
    }
    // A scene saved now, then changed on disk by `edit`.
    void saveScene(const std::string& name, const std::function<void(QuickConfig&)>& edit = {})
    {
        ASSERT_TRUE(handle(R::SaveConfig{name}).ok);
        if (!edit) return;
        QuickConfig scene = store->loadQuickConfig(name);
        edit(scene);
        store->saveQuickConfig(scene);
    }
};

TEST_F(SceneTest, SaveListRenameIconAndDelete)
{
    EXPECT_EQ(handle(R::SaveConfig{"Desk"}), (TolvanReply{true, "saved config Desk", std::nullopt, std::nullopt}));
    QuickConfig saved = store->loadQuickConfig("Desk");
    EXPECT_EQ(saved.iconName, "square.grid.2x2");
    EXPECT_EQ(saved.outputDeviceUID, std::optional<std::string>(speakers));
    EXPECT_EQ(saved.inputDeviceUID, std::optional<std::string>(microphone));
    ASSERT_TRUE(saved.outputVolume);
    ASSERT_TRUE(saved.rig.tolvan);

    EXPECT_TRUE(handle(R::SetConfigIcon{"Desk", "star"}).ok);
    EXPECT_EQ(handle(R::SaveConfig{"Desk"}).message, "saved config Desk");
    EXPECT_EQ(store->loadQuickConfig("Desk").iconName, "star"); // kept over a new save

    EXPECT_EQ(handle(R::RenameConfig{"Desk", ""}).message, "empty name");
    EXPECT_EQ(handle(R::RenameConfig{"Desk", "Studio"}).message, "renamed to Studio");
    EXPECT_EQ(sceneNames(), (std::vector<std::string>{"Studio"}));
    EXPECT_EQ(store->loadQuickConfig("Studio").iconName, "star");
    EXPECT_EQ(handle(R::RenameConfig{"Studio", "Studio"}).message, "renamed to Studio");
    EXPECT_EQ(sceneNames(), (std::vector<std::string>{"Studio"}));

    const TolvanReply missing = handle(R::RenameConfig{"Nowhere", "X"});
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.message.starts_with("rename failed: "));
    EXPECT_TRUE(handle(R::SetConfigIcon{"Nowhere", "x"}).message.starts_with("icon change failed: "));

    EXPECT_EQ(handle(R::DeleteConfig{"Studio"}), (TolvanReply{true, "", std::nullopt, std::nullopt}));
    EXPECT_TRUE(sceneNames().empty());
    EXPECT_TRUE(handle(R::DeleteConfig{"Studio"}).message.starts_with("delete failed: "));
}

TEST_F(SceneTest, RenamingBetweenNamesThatShareAFileKeepsTheScene)
{
    saveScene("a/b");
    EXPECT_EQ(handle(R::RenameConfig{"a/b", "a-b"}).message, "renamed to a-b");
    EXPECT_EQ(sceneNames(), (std::vector<std::string>{"a-b"}));
    EXPECT_EQ(store->loadQuickConfig("a-b").name, "a-b");

    // A different scene in the way is never overwritten.
    saveScene("other");
    const TolvanReply blocked = handle(R::RenameConfig{"other", "a/b"});
    EXPECT_EQ(sceneNames(), (std::vector<std::string>{"a-b", "other"}));
    EXPECT_FALSE(blocked.ok);
}

TEST_F(SceneTest, ARenameOntoASharedFileWhoseWriteFailsKeepsTheScene)
{
    saveScene("a/b", [](QuickConfig& s) { s.iconName = "star"; });
    {
        // Every write fails, as on a full disk; removing files still works.
        const ScopedFileSizeLimit full(16);
        const TolvanReply failed = handle(R::RenameConfig{"a/b", "a-b"});
        EXPECT_FALSE(failed.ok);
        EXPECT_TRUE(failed.message.starts_with("rename failed: ")) << failed.message;
    }
    EXPECT_EQ(sceneNames(), (std::vector<std::string>{"a/b"}));
    EXPECT_EQ(store->loadQuickConfig("a/b").iconName, "star");
}

TEST_F(SceneTest, LoadingAppliesTheMixerAndAnswersWithStatus)
{
    saveScene("Quiet", [](QuickConfig& s) { s.rig.tolvan->softMasterPercent = 40; });
    const TolvanReply loaded = handle(R::LoadConfig{"Quiet"});
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.message, "loaded Quiet");
    EXPECT_TRUE(loaded.status);
    EXPECT_EQ(live().softMasterPercent, 40);
    EXPECT_EQ(savedConfig().softMasterPercent, 40);

    saveScene("Empty", [](QuickConfig& s) { s.rig.tolvan.reset(); });
    EXPECT_EQ(handle(R::LoadConfig{"Empty"}), (TolvanReply{false, "config has no tolvan state", std::nullopt, std::nullopt}));
    EXPECT_TRUE(handle(R::LoadConfig{"Nowhere"}).message.starts_with("load failed: "));
}

struct RecallCase {
    const char* name;
    std::function<void(QuickConfig&)> edit;
    std::string message;
    std::string output;              // the default output afterwards
    std::optional<double> outputLevel; // the default output's level afterwards
    std::function<void(RequestTest&)> arrange = {}; // before the recall: the hardware's faults
};

class SceneRecallTest : public SceneTest, public ::testing::WithParamInterface<RecallCase> {};

TEST_P(SceneRecallTest, RestoresTheDevicesAndSaysWhatItCouldNot)
{
    saveScene("Scene", GetParam().edit);
    if (GetParam().arrange) GetParam().arrange(*this);
    const auto reply = recall("Scene");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->message, GetParam().message);
    EXPECT_TRUE(reply->status);
    EXPECT_EQ(defaultUID(false), GetParam().output);
    if (GetParam().outputLevel) {
        EXPECT_NEAR(*volumeOf(GetParam().output), *GetParam().outputLevel, 1e-6);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SceneRecallTest,
    ::testing::Values(
        RecallCase{"noSavedDevices",
                   [](QuickConfig& s) {
                       s.outputDeviceUID.reset();
                       s.inputDeviceUID.reset();
                       s.outputVolume.reset();
                   },
                   "Loaded Scene.", RequestTest::speakers, 1.0},
        RecallCase{"outputAlreadyInUseGetsItsLevelClamped", [](QuickConfig& s) { s.outputVolume = 1.7; }, "Loaded Scene.",
                   RequestTest::speakers, 1.0},
        RecallCase{"negativeLevelIsSilence", [](QuickConfig& s) { s.outputVolume = -0.2; }, "Loaded Scene.",
                   RequestTest::speakers, 0.0},
        RecallCase{"switchesToTheSavedOutput",
                   [](QuickConfig& s) {
                       s.outputDeviceUID = RequestTest::usb;
                       s.outputDeviceName = "USB DAC";
                       s.outputVolume = 0.5;
                   },
                   "Loaded Scene.", RequestTest::usb, 0.5},
        RecallCase{"unpluggedOutputLeavesTheLevel",
                   [](QuickConfig& s) {
                       s.outputDeviceUID = "gone";
                       s.outputDeviceName.reset();
                       s.outputVolume = 0.3;
                   },
                   "Loaded Scene. the saved output isn't connected, so sound stays on the current output.",
                   RequestTest::speakers, 1.0},
        RecallCase{"unpluggedInputAndOutputInThatOrder",
                   [](QuickConfig& s) {
                       s.inputDeviceUID = "mic-gone";
                       s.inputDeviceName = "Old Mic";
                       s.outputDeviceUID = "gone";
                       s.outputDeviceName = "Old Out";
                   },
                   "Loaded Scene. Old Mic isn't connected, so the mic was left as it is; Old Out isn't connected, so "
                   "sound stays on the current output.",
                   RequestTest::speakers, std::nullopt},
        RecallCase{"refusedSwitchesNameTheAudioSystem",
                   [](QuickConfig& s) {
                       s.inputDeviceUID = RequestTest::headset;
                       s.inputDeviceName = "Headset";
                       s.outputDeviceUID = RequestTest::usb;
                       s.outputDeviceName = "USB DAC";
                   },
                   "Loaded Scene. the audio system kept the current mic instead of Headset; the audio system did not "
                   "switch to USB DAC; output remains on Built-in Speakers.",
                   RequestTest::speakers, std::nullopt,
                   [](RequestTest& t) {
                       audio::WorldFaults faults;
                       faults.refusedWrites = {{audio::kAudioHardwarePropertyDefaultOutputDevice, ""},
                                               {audio::kAudioHardwarePropertyDefaultInputDevice, ""}};
                       t.world->setFaults(faults);
                   }},
        RecallCase{"emptySavedOutputIsNoSwitchAndNoLevel",
                   [](QuickConfig& s) {
                       s.outputDeviceUID = "";
                       s.outputVolume = 0.2;
                   },
                   "Loaded Scene.", RequestTest::speakers, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SceneTest, RecallJudgesTheOutputByTheHardwareNowNotAStaleSnapshot)
{
    saveScene("Scene", [](QuickConfig& s) {
        s.outputDeviceUID = RequestTest::usb;
        s.outputVolume = 0.4;
    });
    // The system moved to the USB output after the last snapshot.
    world->setDefaultDevice(audio::World::DefaultRole::output, usb);
    const auto reply = recall("Scene");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, "Loaded Scene.");
    EXPECT_NEAR(*volumeOf(usb), 0.4, 1e-6);
    EXPECT_NEAR(*volumeOf(speakers), 1.0, 1e-6);
}

TEST_F(SceneTest, ARecallWhoseSaveFailsStillBringsBackTheDevicesAndWarns)
{
    saveScene("Scene", [](QuickConfig& s) {
        s.rig.tolvan->softMasterPercent = 40;
        s.outputDeviceUID = RequestTest::usb;
        s.outputVolume = 0.3;
        s.inputDeviceUID = RequestTest::headset;
    });
    const auto blocker = std::filesystem::path(store->configURL()).concat(".tmp") / "blocker";
    std::filesystem::create_directories(blocker);
    const auto reply = recall("Scene");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    ASSERT_TRUE(reply->warning);
    EXPECT_TRUE(reply->warning->starts_with(RequestDispatcher::unsavedMessage)) << *reply->warning;
    EXPECT_EQ(live().softMasterPercent, 40);
    EXPECT_EQ(defaultUID(false), RequestTest::usb);
    EXPECT_NEAR(*volumeOf(usb), 0.3, 1e-6);
    EXPECT_EQ(defaultUID(true), RequestTest::headset);
}

TEST_F(SceneTest, AnOutputSwitchWhosePreferenceCannotBeSavedSaysSo)
{
    const auto blocker = std::filesystem::path(store->configURL()).concat(".tmp") / "blocker";
    std::filesystem::create_directories(blocker);
    const auto reply = await([&](ControlRequestHandling::Completion done) {
        dispatcher->selectOutputAsync(RequestTest::usb, true, std::move(done));
    });
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(defaultUID(false), RequestTest::usb);
    ASSERT_TRUE(reply->warning);
    EXPECT_TRUE(reply->warning->starts_with("the output switched but could not be kept as preferred: "))
        << *reply->warning;
}

TEST_F(SceneTest, AMissingSceneAnswersTheDispatchersFailure)
{
    const auto reply = recall("Nowhere");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_TRUE(reply->message.starts_with("load failed: "));
}

class GroupTest : public RequestTest {
public:
    void SetUp() override { startWith(); }
    static OutputGroup group(const std::string& id, const std::string& name,
                             std::vector<std::string> members = {RequestTest::usb, RequestTest::headset})
    {
        OutputGroup g;
        g.id = id;
        g.name = name;
        for (const auto& uid : members) g.members.push_back({uid, 1.0, false});
        return g;
    }
    bool aggregateExists(const std::string& id) const
    {
        return runtime->devices().deviceID(OutputGroup::aggregateDeviceUID(id)).has_value();
    }
};

TEST_F(GroupTest, SavingKeepsAGroupsPlaceAndMakesItsDevice)
{
    for (const char* id : {"a", "b"}) EXPECT_TRUE(handle(R::SaveGroup{group(id, id)}).ok) << id;
    const TolvanReply renamed = handle(R::SaveGroup{group("a", "Renamed")});
    EXPECT_TRUE(renamed.ok);
    EXPECT_TRUE(renamed.status);
    const auto groups = savedConfig().groups;
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "Renamed");
    EXPECT_EQ(groups[1].id, "b");
    EXPECT_TRUE(aggregateExists("a"));
}

TEST_F(GroupTest, AnInvalidNewDefinitionKeepsTheOldDevice)
{
    ASSERT_TRUE(handle(R::SaveGroup{group("a", "Pair")}).ok);
    const TolvanReply refused = handle(R::SaveGroup{group("a", "Pair", {RequestTest::usb, "gone"})});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.status);
    EXPECT_TRUE(refused.message.starts_with("could not create output group: ")) << refused.message;
    EXPECT_TRUE(aggregateExists("a"));
    EXPECT_EQ(savedConfig().groups[0].members[1].id, RequestTest::headset);
}

TEST_F(GroupTest, AGroupWhoseRecordCannotBeSavedLeavesNoDevice)
{
    const auto blocker = std::filesystem::path(store->configURL()).concat(".tmp") / "blocker";
    std::filesystem::create_directories(blocker);
    const TolvanReply failed = handle(R::SaveGroup{group("a", "Pair")});
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.message.starts_with("could not save output group: ")) << failed.message;
    EXPECT_FALSE(aggregateExists("a"));
    EXPECT_TRUE(live().groups.empty());
}

TEST_F(GroupTest, AFailedChangeWhoseOldGroupCannotComeBackLeavesNoDeviceOfTheRefusedDefinition)
{
    ASSERT_TRUE(handle(R::SaveGroup{group("a", "Pair")}).ok);
    world->removeDevice(RequestTest::headset); // the old definition cannot be made again
    const auto blocker = std::filesystem::path(store->configURL()).concat(".tmp") / "blocker";
    std::filesystem::create_directories(blocker);
    const TolvanReply failed = handle(R::SaveGroup{group("a", "Pair", {RequestTest::usb, RequestTest::speakers})});
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.message.find("; hardware rollback also failed: "), std::string::npos) << failed.message;
    EXPECT_FALSE(aggregateExists("a"));
    ASSERT_EQ(live().groups.size(), 1u);
    EXPECT_EQ(live().groups[0].members[1].id, RequestTest::headset);
}

TEST_F(GroupTest, DeletingRemovesTheRecordAndTheDevice)
{
    ASSERT_TRUE(handle(R::SaveGroup{group("a", "Pair")}).ok);
    EXPECT_TRUE(handle(R::DeleteGroup{"a"}).ok);
    EXPECT_TRUE(savedConfig().groups.empty());
    EXPECT_FALSE(aggregateExists("a"));
    EXPECT_TRUE(handle(R::DeleteGroup{"never"}).ok);
}

} // namespace
} // namespace tolvan::test
