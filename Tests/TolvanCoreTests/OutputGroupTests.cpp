#include "TolvanCore/OutputGroup.hpp"

#include "ReadingTable.hpp"

#include <limits>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

using Case = OutputGroupValidationError::Case;

OutputGroup group(std::string name, std::vector<std::string> memberUIDs, std::string id = "g1")
{
    OutputGroup g;
    g.id = std::move(id);
    g.name = std::move(name);
    for (auto& uid : memberUIDs) g.members.emplace_back(std::move(uid), 1.0, false);
    return g;
}

TEST(OutputGroupMember, ReadsWithTheVolumeLimited)
{
    expectReads<OutputGroupMember>({
        {"only an id", R"({"id": "m"})", OutputGroupMember("m", 1.0, false)},
        {"loud", R"({"id": "m", "volume": 1.3})", OutputGroupMember("m", 1.0, false)},
        {"negative", R"({"id": "m", "volume": -1})", OutputGroupMember("m", 0.0, false)},
        {"wrong types", R"({"id": "m", "volume": "half", "muted": "yes"})", OutputGroupMember("m", 1.0, false)},
        {"every field", R"({"id": "m", "volume": 0.25, "muted": true})", OutputGroupMember("m", 0.25, true)},
        {"no id", R"({"volume": 0.5})", std::nullopt},
    });
    EXPECT_EQ(OutputGroupMember("m", std::numeric_limits<double>::quiet_NaN(), false).volume, 1.0);
}

TEST(OutputGroup, ReadsWithDefaultsAndLosesOnlyABadMemberList)
{
    OutputGroup bare;
    bare.id = "g";
    EXPECT_EQ(bare.name, "Output Group");
    EXPECT_EQ(bare.iconName, "hifispeaker.2");

    expectReads<OutputGroup>({
        {"only an id", R"({"id": "g"})", bare},
        {"one member without id empties the members only",
         R"({"id": "g", "name": "Desk", "members": [{"id": "a"}, {"volume": 1}]})",
         with(bare, [](auto& g) { g.name = "Desk"; })},
        {"members not a list", R"({"id": "g", "members": {"id": "a"}})", bare},
        {"every field", R"({"id": "g", "name": "Desk", "iconName": "tv", "members": [{"id": "a", "volume": 0.5},
            {"id": "b", "muted": true}]})",
         OutputGroup{"g", "Desk", "tv", {OutputGroupMember("a", 0.5, false), OutputGroupMember("b", 1.0, true)}}},
        {"no id", R"({"name": "Desk"})", std::nullopt},
    });
    const OutputGroup full{"g", "Desk", "tv", {OutputGroupMember("a", 0.5, false), OutputGroupMember("b", 1.0, true)}};
    EXPECT_EQ(roundTrip(full), full);
}

TEST(OutputGroup, AggregateUIDIsLowerCaseFNV1a)
{
    const std::string prefix(OutputGroup::aggregateUIDPrefix);
    EXPECT_EQ(prefix, "com.quorvanetlabs.tolvan.output-group.");
    struct Vector {
        std::string id;
        std::string digits;
    };
    const std::vector<Vector> vectors{
        {"", "cbf29ce484222325"},
        {"a", "af63dc4c8601ec8c"},
        {"aa", "89c4307b54596b7"}, // a leading zero digit is dropped
        {"foobar", "85944171f73967e8"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.id);
        EXPECT_EQ(OutputGroup::aggregateDeviceUID(v.id), prefix + v.digits);
    }
    EXPECT_NE(OutputGroup::aggregateDeviceUID("g1"), OutputGroup::aggregateDeviceUID("G1"));
    EXPECT_EQ(group("x", {}, "g1").aggregateDeviceUID(), OutputGroup::aggregateDeviceUID("g1"));
    // Bytes above 0x7F hash as unsigned values.
    EXPECT_EQ(OutputGroup::aggregateDeviceUID("\xc3\xa9"), OutputGroup::aggregateDeviceUID("é"));
}

TEST(OutputGroup, ValidationReportsTheFirstFailingCheck)
{
    const std::string ownUID = OutputGroup::aggregateDeviceUID("g1");
    struct Row {
        const char* name;
        OutputGroup group;
        std::optional<Case> failure;
    };
    const std::vector<Row> rows{
        {"only an id", group("Output Group", {}), Case::tooFewMembers},
        {"blank name beats bad members", group(" \t\n", {"", ""}), Case::emptyName},
        {"non-breaking space is white space", group("\xc2\xa0", {"a", "b"}), Case::emptyName},
        {"one member", group("G", {"a"}), Case::tooFewMembers},
        {"duplicate", group("G", {"a", "a"}), Case::duplicateMemberUID},
        {"empty before duplicate", group("G", {"x", "", "x"}), Case::emptyMemberUID},
        {"white space UID is not empty", group("G", {" ", "a"}), std::nullopt},
        {"another group's aggregate", group("G", {"a", "com.quorvanetlabs.tolvan.output-group.1f"}),
         Case::recursiveGroup},
        {"its own aggregate", group("G", {"a", ownUID}), Case::recursiveGroup},
        {"valid", group("  Desk  ", {"a", "b", "c"}), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.failure) {
            std::vector<std::string> expected;
            for (const auto& m : row.group.members) expected.push_back(m.id);
            EXPECT_EQ(row.group.validatedMemberUIDs(), expected);
            continue;
        }
        try {
            row.group.validatedMemberUIDs();
            ADD_FAILURE() << "validation passed";
        } catch (const OutputGroupValidationError& e) {
            EXPECT_EQ(e.which(), *row.failure);
            EXPECT_STREQ(e.what(), OutputGroupValidationError::description(*row.failure));
        }
    }
}

TEST(OutputGroupValidationError, Descriptions)
{
    EXPECT_STREQ(OutputGroupValidationError(Case::emptyName).what(), "output group needs a name");
    EXPECT_STREQ(OutputGroupValidationError(Case::tooFewMembers).what(),
                 "output group needs at least two output devices");
    EXPECT_STREQ(OutputGroupValidationError(Case::emptyMemberUID).what(), "output group contains a device with no UID");
    EXPECT_STREQ(OutputGroupValidationError(Case::duplicateMemberUID).what(),
                 "an output device can appear only once in a group");
    EXPECT_STREQ(OutputGroupValidationError(Case::recursiveGroup).what(),
                 "output groups cannot contain another Tolvan output group");
    EXPECT_EQ(OutputGroupValidationError(Case::emptyName), OutputGroupValidationError(Case::emptyName));
}

} // namespace
