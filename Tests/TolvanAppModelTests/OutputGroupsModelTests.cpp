#include "TolvanAppModel/OutputGroupsModel.hpp"

#include "Support/UUID.hpp"

#include <gtest/gtest.h>

using namespace tolvan;

namespace {

OutputGroup groupOf(std::vector<std::pair<std::string, double>> members)
{
    OutputGroup g;
    g.id = "G";
    for (auto& [id, volume] : members) {
        OutputGroupMember m;
        m.id = id;
        m.volume = volume;
        g.members.push_back(m);
    }
    return g;
}

std::string ids(const OutputGroup& g)
{
    std::string text;
    for (const auto& m : g.members) text += m.id;
    return text;
}

} // namespace

TEST(OutputGroupsModel, ANewGroupHasAFreshIdentityAndNoMembers)
{
    const auto a = OutputGroupsModel::newGroup();
    const auto b = OutputGroupsModel::newGroup();
    EXPECT_TRUE(kelmar::UUID::isValid(a.id));
    EXPECT_EQ(a.id, [&] { std::string u = a.id; for (auto& c : u) c = char(std::toupper(c)); return u; }());
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.name, "New Group");
    EXPECT_EQ(a.iconName, "hifispeaker.2");
    EXPECT_TRUE(a.members.empty());
}

TEST(OutputGroupsModel, MemberTogglesAppendAtFullVolumeAndRemoveEveryCopy)
{
    const struct {
        const char* what;
        OutputGroup start;
        std::string device;
        bool on;
        std::string members;
    } cases[] = {
        {"append at the end", groupOf({{"A", 0.5}, {"B", 0.5}}), "C", true, "ABC"},
        {"already a member", groupOf({{"A", 0.5}}), "A", true, "A"},
        {"remove keeps order", groupOf({{"A", 1}, {"B", 1}, {"C", 1}}), "B", false, "AC"},
        {"remove every duplicate", groupOf({{"B", 1}, {"A", 1}, {"B", 1}}), "B", false, "A"},
        {"remove an absent device", groupOf({{"A", 1}}), "Z", false, "A"},
    };
    for (auto c : cases) {
        OutputGroupsModel::setMember(c.start, c.device, c.on);
        EXPECT_EQ(ids(c.start), c.members) << c.what;
        EXPECT_EQ(OutputGroupsModel::isMember(c.start, c.device), c.on) << c.what;
    }
    // Off and on again: back at the end with full volume, not its old place and level.
    auto g = groupOf({{"A", 0.3}, {"B", 0.4}});
    OutputGroupsModel::setMember(g, "A", false);
    OutputGroupsModel::setMember(g, "A", true);
    EXPECT_EQ(ids(g), "BA");
    EXPECT_EQ(OutputGroupsModel::firstMember(g, "A")->volume, 1.0);
    EXPECT_FALSE(OutputGroupsModel::firstMember(g, "A")->muted);
    EXPECT_EQ(OutputGroupsModel::firstMember(g, "Z"), nullptr);
}

TEST(OutputGroupsModel, Texts)
{
    EXPECT_EQ(OutputGroupsModel::memberCountText(0), "0 devices");
    EXPECT_EQ(OutputGroupsModel::memberCountText(1), "1 device");
    EXPECT_EQ(OutputGroupsModel::memberCountText(3), "3 devices");
    OutputGroup g;
    g.name = "Studio";
    EXPECT_EQ(OutputGroupsModel::deleteTitle(g), "Delete Studio? This cannot be undone.");
    EXPECT_EQ(OutputGroupsModel::deleteTitle(std::nullopt), "Delete this group? This cannot be undone.");
}

TEST(GroupEditorSheet, StaysOpenUntilTheServiceAcceptsAndKeepsEditsAfterARefusal)
{
    GroupEditorSheet sheet;
    EXPECT_FALSE(sheet.beginSave());
    sheet.open(OutputGroupsModel::newGroup());
    sheet.draft()->name = "Desk";
    OutputGroupsModel::setMember(*sheet.draft(), "Speakers", true);

    const auto sent = sheet.beginSave();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->name, "Desk");
    EXPECT_TRUE(sheet.saving());
    EXPECT_FALSE(sheet.beginSave()) << "one save at a time";

    sheet.finishSave(false, "output group needs at least two output devices");
    ASSERT_TRUE(sheet.isOpen());
    EXPECT_EQ(sheet.refusal(), "output group needs at least two output devices");
    EXPECT_EQ(sheet.draft()->name, "Desk");
    EXPECT_EQ(ids(*sheet.draft()), "Speakers");

    OutputGroupsModel::setMember(*sheet.draft(), "Headphones", true);
    ASSERT_TRUE(sheet.beginSave());
    EXPECT_TRUE(sheet.refusal().empty());
    sheet.finishSave(false, "");
    EXPECT_EQ(sheet.refusal(), "The audio service didn't accept this group.");
    ASSERT_TRUE(sheet.beginSave());
    sheet.finishSave(true, "");
    EXPECT_FALSE(sheet.isOpen());

    // A reply after the sheet was dismissed opens nothing.
    sheet.open(OutputGroupsModel::newGroup());
    ASSERT_TRUE(sheet.beginSave());
    sheet.dismiss();
    sheet.finishSave(false, "refused");
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_TRUE(sheet.refusal().empty());
}
