#include "TolvanAppModel/LeaveAloneModel.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AppLiveStatus.hpp"

#include "TestSupport/PinnedLocale.hpp"

#include <gtest/gtest.h>

using namespace tolvan;

namespace {

AppLiveStatus live(const std::string& id, const std::string& name)
{
    AppLiveStatus a;
    a.id = id;
    a.displayName = name;
    return a;
}

SmartSettings listing(std::vector<std::string> ids)
{
    SmartSettings s;
    s.leaveAloneBundleIDs = std::move(ids);
    return s;
}

std::string ids(const std::vector<StableMenuEntry>& entries)
{
    std::string text;
    for (const auto& e : entries) text += e.id + " ";
    return text;
}

using LeaveAloneModelTest = PinnedLocale;

} // namespace

TEST_F(LeaveAloneModelTest, TheMenuOffersUnlistedLiveAppsByNameKeepingTheStatusOrderForEqualNames)
{
    const std::vector<AppLiveStatus> apps{live("z", "zoom"), live("s", "Safari"), live("m1", "music"),
                                          live("m2", "Music"), live("a", "Arc")};
    const struct {
        std::vector<std::string> listed;
        std::string menu;
    } cases[] = {
        {{}, "add:a add:m1 add:m2 add:s add:z "},
        {{"s", "a"}, "add:m1 add:m2 add:z "},
        {{"z", "s", "m1", "m2", "a"}, "none "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(LeaveAloneModel::addMenuEntries(LeaveAloneModel::addable(listing(c.listed), apps))), c.menu);

    const auto none = LeaveAloneModel::addMenuEntries({});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], (StableMenuEntry{"none", "No apps to add yet", StableMenuEntry::Kind::heading, false, false}));
}

TEST_F(LeaveAloneModelTest, EditsMakeTheWholeRecordToSend)
{
    SmartSettings base = listing({"a", "b", "a"});
    base.protectMusicApps = true;
    const struct {
        const char* what;
        std::optional<SmartSettings> result;
        std::optional<std::vector<std::string>> list;
    } cases[] = {
        {"add appends", LeaveAloneModel::adding(base, "add:c"), std::vector<std::string>{"a", "b", "a", "c"}},
        {"add of a listed app sends it unchanged", LeaveAloneModel::adding(base, "add:b"),
         std::vector<std::string>{"a", "b", "a"}},
        {"the heading adds nothing", LeaveAloneModel::adding(base, "none"), std::nullopt},
        {"no prefix adds nothing", LeaveAloneModel::adding(base, "c"), std::nullopt},
        {"remove drops every copy", LeaveAloneModel::removing(base, "a"), std::vector<std::string>{"b"}},
        {"remove of an unknown id", LeaveAloneModel::removing(base, "zz"), std::vector<std::string>{"a", "b", "a"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.result.has_value(), c.list.has_value()) << c.what;
        if (!c.result) continue;
        EXPECT_EQ(c.result->leaveAloneBundleIDs, *c.list) << c.what;
        EXPECT_TRUE(c.result->protectMusicApps) << c.what;
    }
    EXPECT_FALSE(LeaveAloneModel::protectingMusicApps(base, false).protectMusicApps);
    EXPECT_EQ(LeaveAloneModel::protectingMusicApps(base, false).leaveAloneBundleIDs, base.leaveAloneBundleIDs);
}

TEST_F(LeaveAloneModelTest, NamesComeFromTheStatusThenTheConfigurationThenTheIdentifier)
{
    AppAudioState stored;
    stored.id = "com.b";
    stored.displayName = "Stored B";
    AppAudioState storedA = stored;
    storedA.id = "com.a";
    storedA.displayName = "Old A";
    const std::vector<AppLiveStatus> apps{live("com.a", "Live A")};
    const std::vector<AppAudioState> config{storedA, stored};
    EXPECT_EQ(LeaveAloneModel::name("com.a", apps, config), "Live A");
    EXPECT_EQ(LeaveAloneModel::name("com.b", apps, config), "Stored B");
    EXPECT_EQ(LeaveAloneModel::name("com.gone", apps, config), "com.gone");
    EXPECT_EQ(LeaveAloneModel::removeHelp("Live A"), "Let Smart lower Live A again");
    EXPECT_EQ(LeaveAloneModel::removeAccessibility("Live A"), "Remove Live A from Leave Alone");
}
