#include "TolvanCore/AutoDirectList.hpp"

#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "TestSupport/TempDir.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using tolvan::AutoDirectList;
using tolvan::TolvanConfigStore;
namespace json = kelmar::json;

namespace {

struct ContainsCase {
    std::vector<std::string> entries;
    std::string bundleID;
    bool covered;
};

class AutoDirectListContains : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(AutoDirectListContains, CoversEntriesAndTheirDottedExtensions)
{
    const auto& c = GetParam();
    EXPECT_EQ((AutoDirectList{c.entries, 0}.contains(c.bundleID)), c.covered) << c.bundleID;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutoDirectListContains,
    ::testing::Values(ContainsCase{{"com.example.app"}, "com.example.app", true},
                      ContainsCase{{"com.example.app"}, "com.example.app.agent", true},
                      ContainsCase{{"com.example.app"}, "com.example.application", false},
                      ContainsCase{{"com.example.app"}, "com.example", false},
                      ContainsCase{{"com.example.app"}, "com.example.App", false},
                      ContainsCase{{"x", "com.example.app"}, "com.example.app.agent", true},
                      ContainsCase{{}, "com.example.app", false}, ContainsCase{{}, "", false}));

TEST(AutoDirectList, EnforcingSortsByCodePoints)
{
    AutoDirectList list{{"b", "A", "a", "b"}, 5};
    list.enforceRequiredLiveHosts();
    EXPECT_EQ(list.bundleIDs, (std::vector<std::string>{"A", "a", "b", "b"}));
    EXPECT_EQ(list.updatedAt, 5);
}

TEST(AutoDirectList, JSONIsStrict)
{
    const auto good = json::parse(R"({"bundleIDs":["a"],"updatedAt":3.5,"other":1})");
    EXPECT_EQ(AutoDirectList::fromJSON(good), (AutoDirectList{{"a"}, 3.5}));
    EXPECT_EQ(AutoDirectList::fromJSON(AutoDirectList{{"x", "y"}, 2}.toJSON()), (AutoDirectList{{"x", "y"}, 2}));
    for (const char* bad : {R"({"bundleIDs":["a"]})", R"({"updatedAt":0})", R"({"bundleIDs":[1],"updatedAt":0})",
                            R"({"bundleIDs":["a"],"updatedAt":"0"})", R"({"bundleIDs":null,"updatedAt":0})", "[]"})
        EXPECT_THROW(AutoDirectList::fromJSON(json::parse(bad)), json::DecodingError) << bad;
}

class AutoDirectFile : public ::testing::Test {
protected:
    TempDir dir;
    TolvanConfigStore store{dir.path()};

    AutoDirectList onDisk() const
    {
        return AutoDirectList::fromJSON(json::parse(kelmar::FileIO::readFile(store.autoDirectURL())));
    }
    void write(const std::string& text) const { kelmar::FileIO::writeAtomically(store.autoDirectURL(), text); }
};

TEST_F(AutoDirectFile, MissingFileIsCreatedWithTheBuiltInList)
{
    EXPECT_EQ(store.loadAutoDirectList(), AutoDirectList::bundled());
    EXPECT_EQ(onDisk(), (AutoDirectList{{}, 0}));
}

TEST_F(AutoDirectFile, AnythingButTheBuiltInListIsRewritten)
{
    for (const char* text : {R"({"bundleIDs":["a","b"],"updatedAt":0})", R"({"bundleIDs":[],"updatedAt":12})",
                             "not json", R"({"bundleIDs":[]})"}) {
        write(text);
        EXPECT_EQ(store.loadAutoDirectList(), AutoDirectList::bundled()) << text;
        EXPECT_EQ(onDisk(), AutoDirectList::bundled()) << text;
    }
}

TEST_F(AutoDirectFile, BuiltInListOnDiskIsLeftUntouched)
{
    write(R"({ "updatedAt": 0, "bundleIDs": [] })");
    struct stat before {};
    ASSERT_EQ(::stat(store.autoDirectURL().c_str(), &before), 0);
    store.loadAutoDirectList();
    struct stat after {};
    ASSERT_EQ(::stat(store.autoDirectURL().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST_F(AutoDirectFile, SavingAlwaysWritesTheBuiltInList)
{
    store.saveAutoDirectList(AutoDirectList{{"a", "b", "c"}, 99});
    EXPECT_EQ(onDisk(), AutoDirectList::bundled());
}

TEST_F(AutoDirectFile, UnwritableFolderNeverFailsTheLoadButFailsTheSave)
{
    const TolvanConfigStore nowhere(dir / "missing/deeper");
    std::filesystem::remove_all(dir / "missing");
    EXPECT_EQ(nowhere.loadAutoDirectList(), AutoDirectList::bundled());
    EXPECT_THROW(nowhere.saveAutoDirectList(AutoDirectList::bundled()), kelmar::FileIO::FileError);
}

} // namespace
