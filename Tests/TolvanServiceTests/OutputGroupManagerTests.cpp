// Output groups as public aggregate devices: saving, member checks, levels,
// deleting, reconciling, and the texts of their failures.

#include "TolvanService/OutputGroupManager.hpp"

#include "CapturedLog.hpp"
#include "DeviceWorld.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tolvan::test {
namespace {

using GroupError = OutputGroupManager::GroupError;

class OutputGroups : public DeviceWorld {
protected:
    OutputGroups() : groups(manager) {}

    static OutputGroup group(const std::string& groupID, const std::string& name, std::vector<OutputGroupMember> members)
    {
        OutputGroup g;
        g.id = groupID;
        g.name = name;
        g.members = std::move(members);
        return g;
    }
    static OutputGroupMember member(const std::string& uid, double volume = 1.0, bool muted = false)
    {
        return OutputGroupMember(uid, volume, muted);
    }

    // The public aggregate of a group as the system describes it, or null.
    nlohmann::json aggregateOf(const std::string& groupID) const
    {
        const std::string uid = OutputGroup::aggregateDeviceUID(groupID);
        const auto machine = world->describe();
        for (const auto& d : machine["devices"])
            if (d["uid"] == uid && d.contains("aggregate")) return d;
        return nullptr;
    }

    std::vector<std::string> groupAggregates() const
    {
        std::vector<std::string> out;
        const auto machine = world->describe();
        for (const auto& d : machine["devices"]) {
            const std::string uid = d["uid"];
            if (uid.starts_with(OutputGroup::aggregateUIDPrefix)) out.push_back(uid);
        }
        return out;
    }

    // An aggregate left by someone else (an earlier run) under a group UID.
    audio::AudioObjectID leftover(const std::string& uid)
    {
        const nlohmann::json description = {{"uid", uid}, {"name", "old"}, {"private", false},
            {"subdevices", nlohmann::json::array({{{"uid", speakers}, {"drift", false}}})}};
        audio::AudioObjectID device = 0;
        EXPECT_EQ(audio::AudioHardwareCreateAggregateDevice(description, device), audio::kAudioHardwareNoError);
        return device;
    }

    template <class Error>
    static std::string failure(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const Error& e) {
            return e.what();
        }
        return "no failure";
    }

    CapturedLog log;
    OutputGroupManager groups;
};

// ---- save ---------------------------------------------------------------------------------------------

TEST_F(OutputGroups, SavedGroupBecomesAPublicAggregateClockedByItsFirstMember)
{
    addDevice("usb-interface");
    groups.save(group("g1", "Desk", {member(speakers), member("usb-interface")}));

    const auto device = aggregateOf("g1");
    ASSERT_FALSE(device.is_null());
    EXPECT_EQ(device["name"], "Tolvan Group \xE2\x80\x94 Desk");
    const auto& description = device["aggregate"];
    EXPECT_EQ(description["private"], false);
    EXPECT_EQ(description["stacked"], false);
    EXPECT_EQ(description["master"], speakers);
    EXPECT_EQ(description["subdevices"], nlohmann::json::array({{{"uid", speakers}, {"drift", false}},
                                            {{"uid", "usb-interface"}, {"drift", true}}}));
    EXPECT_EQ(groups.installed().at("g1"), id(OutputGroup::aggregateDeviceUID("g1")));
    EXPECT_TRUE(log.contains("tolvan: output group Desk installed as " + OutputGroup::aggregateDeviceUID("g1")));

    // Every other client sees it too.
    audio::LocalHardware other(world);
    audio::PropertyValue ids;
    ASSERT_EQ(other.getProperty(audio::kAudioObjectSystemObject, {audio::kAudioHardwarePropertyDevices}, nullptr, ids),
        audio::kAudioHardwareNoError);
    const auto& list = std::get<std::vector<audio::AudioObjectID>>(ids);
    EXPECT_NE(std::find(list.begin(), list.end(), groups.installed().at("g1")), list.end());
}

TEST_F(OutputGroups, SavingAgainReplacesTheAggregate)
{
    addDevice("usb");
    groups.save(group("g1", "Desk", {member(speakers), member("usb")}));
    const auto first = groups.installed().at("g1");
    groups.save(group("g1", "Studio", {member("usb"), member(speakers)}));
    const auto device = aggregateOf("g1");
    EXPECT_EQ(device["name"], "Tolvan Group \xE2\x80\x94 Studio");
    EXPECT_EQ(device["aggregate"]["master"], "usb");
    EXPECT_NE(groups.installed().at("g1"), first);
    EXPECT_EQ(groupAggregates().size(), 1u);
    EXPECT_TRUE(log.contains("tolvan: removed output group " + OutputGroup::aggregateDeviceUID("g1")));
}

TEST_F(OutputGroups, MemberLevelsAreApplied)
{
    addDevice("usb");
    addDevice("hdmi");
    setFaults([](auto& f) { f.refusedWrites.push_back({audio::kAudioDevicePropertyMute, "hdmi"}); });
    world->setDeviceMute("usb", true);
    groups.save(group("g1", "Room", {member(speakers, 0.4, true), member("usb", 0.3), member("hdmi", 0.8, true)}));

    EXPECT_EQ(muted(id(speakers)), true);
    EXPECT_FLOAT_EQ(*elementVolume(id(speakers), 0), 1.0f); // a working mute leaves the volume alone
    EXPECT_EQ(muted(id("usb")), false);
    EXPECT_FLOAT_EQ(*elementVolume(id("usb"), 0), 0.3f);
    EXPECT_FLOAT_EQ(*elementVolume(id("hdmi"), 0), 0.0f); // could not mute: silenced by volume
}

TEST_F(OutputGroups, MemberVolumeRespectsTheDeviceMaximum)
{
    addDevice("usb");
    auto settings = settingsFor("usb");
    settings.maxVolumePercent = 50;
    manager->updateSettingsOnly({settings});
    groups.save(group("g1", "Room", {member(speakers), member("usb", 0.9)}));
    EXPECT_FLOAT_EQ(*elementVolume(id("usb"), 0), 0.5f);
}

struct MemberCase {
    const char* name;
    std::uint32_t transport;
    std::uint32_t outputs;
    const char* expected;
};

class MemberChecks : public OutputGroups, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(MemberChecks, RefuseWithTheDeviceName)
{
    const auto& c = GetParam();
    addDevice("candidate", c.transport, c.outputs, 1);
    addDevice("usb");
    groups.save(group("g1", "Desk", {member(speakers), member("usb")}));
    const auto before = groups.installed();

    EXPECT_EQ(failure<GroupError>([&] { groups.save(group("g1", "Desk", {member("usb"), member("candidate")})); }),
        c.expected);
    EXPECT_EQ(groups.installed(), before); // nothing was destroyed
    EXPECT_FALSE(aggregateOf("g1").is_null());
}

INSTANTIATE_TEST_SUITE_P(OutputGroups, MemberChecks,
    ::testing::Values(MemberCase{"noOutput", audio::kAudioDeviceTransportTypeUSB, 0, "candidate name is not an output device"},
        MemberCase{"aggregate", audio::kAudioDeviceTransportTypeAggregate, 2,
            "candidate name is an aggregate or virtual device and cannot be grouped"},
        MemberCase{"automaticAggregate", audio::kAudioDeviceTransportTypeAutoAggregate, 2,
            "candidate name is an aggregate or virtual device and cannot be grouped"},
        MemberCase{"virtual", audio::kAudioDeviceTransportTypeVirtual, 2,
            "candidate name is an aggregate or virtual device and cannot be grouped"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputGroups, MissingMemberIsNamedByItsUID)
{
    addDevice("usb");
    groups.save(group("g1", "Desk", {member(speakers), member("usb")}));
    EXPECT_EQ(failure<GroupError>([&] { groups.save(group("g1", "Desk", {member("usb"), member("gone-dac")})); }),
        "output device gone-dac is not connected");
    EXPECT_FALSE(aggregateOf("g1").is_null());
}

TEST_F(OutputGroups, MemberWithoutReadableNameIsNamedByItsUID)
{
    const auto dac = addDevice("dac", audio::kAudioDeviceTransportTypeUSB, 0, 1);
    hardware->failReads(dac, audio::kAudioObjectPropertyName);
    EXPECT_EQ(failure<GroupError>([&] { groups.save(group("g1", "Desk", {member(speakers), member("dac")})); }),
        "dac is not an output device");
}

TEST_F(OutputGroups, InvalidGroupsAreRefusedBeforeTouchingDevices)
{
    addDevice("usb");
    EXPECT_EQ(failure<OutputGroupValidationError>([&] { groups.save(group("g1", " ", {member(speakers), member("usb")})); }),
        "output group needs a name");
    EXPECT_EQ(failure<OutputGroupValidationError>([&] { groups.save(group("g1", "Desk", {member(speakers)})); }),
        "output group needs at least two output devices");
    EXPECT_EQ(failure<OutputGroupValidationError>(
                  [&] { groups.save(group("g1", "Desk", {member(speakers), member(OutputGroup::aggregateDeviceUID("g2"))})); }),
        "output groups cannot contain another Tolvan output group");
    EXPECT_TRUE(groupAggregates().empty());
}

TEST_F(OutputGroups, RefusedCreationLeavesTheGroupWithoutAggregate)
{
    addDevice("usb");
    groups.save(group("g1", "Desk", {member(speakers), member("usb")}));
    setFaults([](auto& f) { f.refusedOperations.insert(audio::WorldFaults::Operation::createAggregate); });
    EXPECT_EQ(failure<GroupError>([&] { groups.save(group("g1", "Desk", {member(speakers), member("usb")})); }),
        "The audio system could not create the output group ('nope')");
    EXPECT_TRUE(aggregateOf("g1").is_null());
    EXPECT_EQ(groups.installed().count("g1"), 0u);
}

struct DescribeCase {
    std::int32_t status;
    const char* text;
};

class StatusTexts : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(StatusTexts, AreFourCharactersOrDecimal)
{
    EXPECT_EQ(GroupError::describe(GetParam().status), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(OutputGroups, StatusTexts,
    ::testing::Values(DescribeCase{static_cast<std::int32_t>(audio::fourCC("nope")), "'nope'"},
        DescribeCase{static_cast<std::int32_t>(audio::fourCC("!obj")), "'!obj'"},
        DescribeCase{static_cast<std::int32_t>(audio::fourCC("who?")), "'who?'"}, DescribeCase{-50, "-50"},
        DescribeCase{0, "0"}, DescribeCase{0x7E7E7E7F, "2122219135"}, DescribeCase{0x2020201F, "538976287"},
        DescribeCase{static_cast<std::int32_t>(0x8E616263), "-1906220445"}));

TEST(OutputGroupErrors, TextsOfEveryCase)
{
    EXPECT_STREQ(GroupError::memberUnavailable("X").what(), "output device X is not connected");
    EXPECT_STREQ(GroupError::memberHasNoOutput("X").what(), "X is not an output device");
    EXPECT_STREQ(GroupError::memberIsNotPhysical("X").what(), "X is an aggregate or virtual device and cannot be grouped");
    EXPECT_STREQ(GroupError::createFailed(0).what(), "The audio system could not create the output group (0)");
    EXPECT_STREQ(GroupError::destroyFailed(-50).what(), "The audio system could not remove the output group (-50)");
}

// ---- delete ---------------------------------------------------------------------------------------------

TEST_F(OutputGroups, DeletingRemovesTheAggregateAndMarksTheStatusStale)
{
    addDevice("usb");
    groups.save(group("g1", "Desk", {member(speakers), member("usb")}));
    manager->liveStatus({});
    groups.deleteGroup("g1");
    EXPECT_TRUE(aggregateOf("g1").is_null());
    EXPECT_EQ(groups.installed().count("g1"), 0u);

    const auto before = hardware->reads();
    const auto rows = manager->liveStatus({});
    EXPECT_GT(hardware->reads(), before);
    for (const auto& row : rows) EXPECT_FALSE(row.id.starts_with(OutputGroup::aggregateUIDPrefix));
}

TEST_F(OutputGroups, DeletingAGroupWithoutAggregateSucceedsAndMarksTheStatusStale)
{
    manager->liveStatus({});
    EXPECT_NO_THROW(groups.deleteGroup("never-saved"));
    const auto before = hardware->reads();
    manager->liveStatus({});
    EXPECT_GT(hardware->reads(), before);
}

TEST_F(OutputGroups, RefusedRemovalIsReported)
{
    addDevice("usb");
    groups.save(group("g1", "Desk", {member(speakers), member("usb")}));
    hardware->failAggregateRemoval(static_cast<audio::OSStatus>(audio::fourCC("nope")));
    EXPECT_EQ(failure<GroupError>([&] { groups.deleteGroup("g1"); }),
        "The audio system could not remove the output group ('nope')");
    EXPECT_EQ(groups.installed().count("g1"), 1u);
    EXPECT_EQ(failure<GroupError>([&] { groups.save(group("g1", "Desk", {member(speakers), member("usb")})); }),
        "The audio system could not remove the output group ('nope')");
}

// ---- reconcile ---------------------------------------------------------------------------------------------

TEST_F(OutputGroups, ReconcilingNoGroupsRemovesEveryGroupAggregate)
{
    addDevice("usb");
    groups.save(group("g1", "Desk", {member(speakers), member("usb")}));
    leftover(OutputGroup::aggregateDeviceUID("from-an-earlier-run"));
    leftover("com.quorvanetlabs.tolvan.agg.keep");
    groups.reconcile({}, false);
    EXPECT_TRUE(groupAggregates().empty());
    EXPECT_NE(world->deviceID("com.quorvanetlabs.tolvan.agg.keep"), 0u);
}

TEST_F(OutputGroups, ReconcilingTwiceCreatesOnceAndReappliesLevels)
{
    addDevice("usb");
    const std::vector<OutputGroup> saved = {group("g1", "Desk", {member(speakers), member("usb", 0.3)})};
    groups.reconcile(saved, false);
    const auto first = groups.installed().at("g1");

    world->setDeviceVolume("usb", 0.9f);
    groups.reconcile(saved, false);
    EXPECT_EQ(groups.installed().at("g1"), first);
    EXPECT_EQ(id(OutputGroup::aggregateDeviceUID("g1")), first);
    EXPECT_FLOAT_EQ(*elementVolume(id("usb"), 0), 0.3f);

    groups.reconcile(saved, true); // after wake: made anew
    EXPECT_NE(groups.installed().at("g1"), first);
    EXPECT_EQ(groupAggregates().size(), 1u);
}

TEST_F(OutputGroups, FirstReconcileRecreatesAnAggregateItDidNotMake)
{
    addDevice("usb");
    const auto old = leftover(OutputGroup::aggregateDeviceUID("g1"));
    groups.reconcile({group("g1", "Desk", {member(speakers), member("usb")})}, false);
    EXPECT_NE(groups.installed().at("g1"), old);
    EXPECT_EQ(aggregateOf("g1")["name"], "Tolvan Group \xE2\x80\x94 Desk");
}

TEST_F(OutputGroups, OnlyTheFirstGroupOfAnIDIsReconciled)
{
    addDevice("usb");
    groups.reconcile({group("g1", "First", {member(speakers), member("usb")}),
                         group("g1", "Second", {member("usb"), member(speakers)})},
        false);
    EXPECT_EQ(aggregateOf("g1")["name"], "Tolvan Group \xE2\x80\x94 First");
    EXPECT_EQ(groupAggregates().size(), 1u);
}

TEST_F(OutputGroups, GroupWithAMissingMemberLosesItsAggregateUntilTheMemberReturns)
{
    addDevice("usb");
    const std::vector<OutputGroup> saved = {group("g1", "Desk", {member(speakers), member("usb")}),
        group("g2", "Both", {member(speakers), member("hdmi")}), group("g3", "", {})};
    groups.reconcile(saved, false);
    EXPECT_FALSE(aggregateOf("g1").is_null());
    EXPECT_TRUE(aggregateOf("g2").is_null());
    EXPECT_TRUE(log.contains("tolvan: output group Both unavailable: output device hdmi is not connected"));
    EXPECT_TRUE(log.contains("tolvan: output group  unavailable: output group needs a name"));

    world->removeDevice("usb");
    groups.reconcile(saved, false);
    EXPECT_TRUE(aggregateOf("g1").is_null());
    EXPECT_EQ(groups.installed().count("g1"), 0u);

    addDevice("usb");
    addDevice("hdmi");
    groups.reconcile(saved, false);
    EXPECT_FALSE(aggregateOf("g1").is_null());
    EXPECT_FALSE(aggregateOf("g2").is_null());
}

TEST_F(OutputGroups, FailingGroupDoesNotStopTheOthers)
{
    addDevice("usb");
    hardware->failAggregateRemoval(static_cast<audio::OSStatus>(audio::fourCC("nope")));
    const auto stale = OutputGroup::aggregateDeviceUID("stale");
    leftover(stale);
    groups.reconcile({group("g1", "Desk", {member(speakers), member("usb")})}, false);
    EXPECT_TRUE(log.contains("tolvan: could not remove stale output group " + stale + " ("
        + std::to_string(static_cast<std::int32_t>(audio::fourCC("nope"))) + ")"));
    EXPECT_FALSE(aggregateOf("g1").is_null());
    EXPECT_NE(world->deviceID(stale), 0u);
}

TEST_F(OutputGroups, ReconcileMarksTheStatusStale)
{
    manager->liveStatus({});
    groups.reconcile({}, false);
    const auto before = hardware->reads();
    manager->liveStatus({});
    EXPECT_GT(hardware->reads(), before);
}

} // namespace
} // namespace tolvan::test
