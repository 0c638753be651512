#include "TolvanCore/QuickConfig.hpp"

#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "TestSupport/TempDir.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include <gtest/gtest.h>

using tolvan::QuickConfig;
using tolvan::RigFile;
using tolvan::SceneNameError;
using tolvan::TolvanConfig;
using tolvan::TolvanConfigStore;
namespace fs = std::filesystem;
namespace json = kelmar::json;
namespace FileIO = kelmar::FileIO;

namespace {

QuickConfig scene(const std::string& name)
{
    QuickConfig q;
    q.name = name;
    q.iconName = "music.note";
    q.shortcutKey = "1";
    q.savedAt = 1700000000.5;
    q.rig = RigFile{1, TolvanConfig::fromJSON(json::parse(R"({"softMasterPercent":55})")), std::nullopt};
    return q;
}

std::vector<std::string> names(const std::vector<QuickConfig>& scenes)
{
    std::vector<std::string> out;
    for (const auto& s : scenes) out.push_back(s.name);
    return out;
}

class SceneStore : public ::testing::Test {
protected:
    TempDir dir;
    TolvanConfigStore store{dir.path()};

    void writeRig(const std::string& fileName, const std::string& text) const
    {
        FileIO::writeAtomically(store.configsDir() / fileName, text);
    }
};

TEST_F(SceneStore, SavedSceneLoadsBackEqualWithEveryField)
{
    auto full = scene("Studio");
    full.rig.kelmar = kelmar::KelmarConfig::fromJSON(
        json::parse(R"({"schemaVersion":1,"devices":[],"silenceOnQuit":true,"buffered":256,"theme":"dark"})"));
    full.outputDeviceUID = "out-uid";
    full.outputDeviceName = "Speakers";
    full.outputVolume = 0.75;
    full.inputDeviceUID = "in-uid";
    full.inputDeviceName = "Microphone";
    store.saveQuickConfig(full);
    EXPECT_EQ(store.loadQuickConfig("Studio"), full);
    ASSERT_EQ(store.listQuickConfigs().size(), 1u);
    EXPECT_EQ(store.listQuickConfigs()[0], full);
}

TEST_F(SceneStore, SlashesShareTheFileWithDashes)
{
    store.saveQuickConfig(scene("Live/Set 1"));
    EXPECT_TRUE(fs::is_regular_file(store.configsDir() / "Live-Set 1.tolvanrig"));
    EXPECT_EQ(store.loadQuickConfig("Live-Set 1").name, "Live/Set 1");
    EXPECT_EQ(store.loadQuickConfig("Live/Set 1").name, "Live/Set 1");
}

// "a/b" and "a-b" map to one file: saving one must not silently destroy the
// other.
TEST_F(SceneStore, SavingOverASceneOfAnotherNameIsRefused)
{
    auto first = scene("a-b");
    store.saveQuickConfig(first);
    EXPECT_THROW(store.saveQuickConfig(scene("a/b")), SceneNameError);
    EXPECT_EQ(store.loadQuickConfig("a-b"), first);
    EXPECT_EQ(names(store.listQuickConfigs()), std::vector<std::string>{"a-b"});

    // The same scene may be saved again.
    first.iconName = "star";
    store.saveQuickConfig(first);
    EXPECT_EQ(store.loadQuickConfig("a-b").iconName, "star");
}

// Deleting "a/b" must not take the scene "a-b" with it.
TEST_F(SceneStore, DeletingASceneOfAnotherNameIsRefused)
{
    const auto kept = scene("a-b");
    store.saveQuickConfig(kept);
    EXPECT_THROW(store.deleteQuickConfig("a/b"), SceneNameError);
    EXPECT_EQ(store.loadQuickConfig("a-b"), kept);
    store.deleteQuickConfig("a-b");
    EXPECT_TRUE(store.listQuickConfigs().empty());

    // A file that holds no scene can always be removed.
    writeRig("junk.tolvanrig", "not json");
    store.deleteQuickConfig("junk");
    EXPECT_FALSE(fs::exists(store.configsDir() / "junk.tolvanrig"));
}

TEST_F(SceneStore, AFileThatHoldsNoSceneMayBeReplaced)
{
    writeRig("x.tolvanrig", "not json");
    store.saveQuickConfig(scene("x"));
    EXPECT_EQ(store.loadQuickConfig("x").name, "x");
}

TEST_F(SceneStore, RefusedNamesNeitherSaveLoadNorDelete)
{
    EXPECT_THROW(store.saveQuickConfig(scene("..")), SceneNameError);
    EXPECT_THROW(store.loadQuickConfig(""), SceneNameError);
    EXPECT_THROW(store.deleteQuickConfig(".hidden"), SceneNameError);
    EXPECT_TRUE(fs::is_empty(store.configsDir()));
}

TEST_F(SceneStore, ListingSortsByCodePointsAndSkipsWhatDoesNotRead)
{
    for (const char* name : {"b", "B", "a"}) store.saveQuickConfig(scene(name));
    const auto good = json::dumpPretty(scene("ignored").toJSON());
    writeRig("no-rig.tolvanrig", R"({"name":"n","iconName":"i","shortcutKey":"","savedAt":1})");
    writeRig("string-date.tolvanrig",
             R"({"name":"n","iconName":"i","shortcutKey":"","savedAt":"1","rig":{"formatVersion":1}})");
    writeRig("garbage.tolvanrig", "{");
    writeRig("other.json", good);
    writeRig("capitals.TOLVANRIG", good);
    fs::create_directory(store.configsDir() / "folder.tolvanrig");
    EXPECT_EQ(names(store.listQuickConfigs()), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_THROW(store.loadQuickConfig("no-rig"), json::DecodingError);
    EXPECT_THROW(store.loadQuickConfig("string-date"), json::DecodingError);
}

TEST_F(SceneStore, HiddenRigFilesAreListed)
{
    writeRig(".Hidden.tolvanrig", json::dumpPretty(scene("Hidden").toJSON()));
    EXPECT_EQ(names(store.listQuickConfigs()), std::vector<std::string>{"Hidden"});
}

TEST_F(SceneStore, NullOptionalsReadAsNoneAndAreNotWrittenAgain)
{
    writeRig("n.tolvanrig", R"({"name":"n","iconName":"i","shortcutKey":"k","savedAt":2,"rig":{"formatVersion":1},
        "outputDeviceUID":null,"outputDeviceName":null,"outputVolume":null,"inputDeviceUID":null,"inputDeviceName":null})");
    const auto loaded = store.loadQuickConfig("n");
    EXPECT_FALSE(loaded.outputDeviceUID || loaded.outputDeviceName || loaded.outputVolume || loaded.inputDeviceUID ||
                 loaded.inputDeviceName);
    EXPECT_FALSE(loaded.rig.tolvan);
    EXPECT_FALSE(loaded.rig.kelmar);
    store.saveQuickConfig(loaded);
    const auto written = json::parse(FileIO::readFile(store.configFileURL("n")));
    for (const char* key : {"outputDeviceUID", "outputDeviceName", "outputVolume", "inputDeviceUID", "inputDeviceName"})
        EXPECT_FALSE(written.contains(key)) << key;
    EXPECT_FALSE(written["rig"].contains("tolvan"));
}

struct SceneReadCase {
    std::string label;
    std::string text;
    bool reads;
};

class SceneReading : public ::testing::TestWithParam<SceneReadCase> {};

TEST_P(SceneReading, IsStrictAtTheTwoTopLevels)
{
    const auto& c = GetParam();
    if (c.reads) EXPECT_NO_THROW(QuickConfig::fromJSON(json::parse(c.text))) << c.text;
    else EXPECT_THROW(QuickConfig::fromJSON(json::parse(c.text)), json::DecodingError) << c.text;
}

#define SCENE_KEYS R"("name":"n","iconName":"i","shortcutKey":"k","savedAt":2)"
INSTANTIATE_TEST_SUITE_P(
    Table, SceneReading,
    ::testing::Values(SceneReadCase{"minimal", "{" SCENE_KEYS R"(,"rig":{"formatVersion":1}})", true},
                      SceneReadCase{"emptyTolvan", "{" SCENE_KEYS R"(,"rig":{"formatVersion":1,"tolvan":{}}})", true},
                      SceneReadCase{"unknownKeys", "{" SCENE_KEYS R"(,"x":1,"rig":{"formatVersion":0,"y":2}})", true},
                      SceneReadCase{"tolvanNotObject", "{" SCENE_KEYS R"(,"rig":{"formatVersion":1,"tolvan":[]}})",
                                    false},
                      SceneReadCase{"kelmarIncomplete", "{" SCENE_KEYS R"(,"rig":{"formatVersion":1,"kelmar":{}}})",
                                    false},
                      SceneReadCase{"fractionalFormat", "{" SCENE_KEYS R"(,"rig":{"formatVersion":1.5}})", false},
                      SceneReadCase{"hugeFormat", "{" SCENE_KEYS R"(,"rig":{"formatVersion":9223372036854775808}})",
                                    false},
                      SceneReadCase{"noFormat", "{" SCENE_KEYS R"(,"rig":{}})", false},
                      SceneReadCase{"nameMissing", R"({"iconName":"i","shortcutKey":"k","savedAt":2,"rig":{"formatVersion":1}})", false},
                      SceneReadCase{"iconNull", R"({"name":"n","iconName":null,"shortcutKey":"k","savedAt":2,"rig":{"formatVersion":1}})", false},
                      SceneReadCase{"volumeAsText", "{" SCENE_KEYS R"(,"rig":{"formatVersion":1},"outputVolume":"1"})",
                                    false},
                      SceneReadCase{"uidAsNumber", "{" SCENE_KEYS R"(,"rig":{"formatVersion":1},"inputDeviceUID":4})",
                                    false},
                      SceneReadCase{"notAnObject", "[]", false}),
    [](const auto& info) { return info.param.label; });
#undef SCENE_KEYS

TEST_F(SceneStore, EmptyTolvanObjectReadsAsDefaults)
{
    writeRig("d.tolvanrig", R"({"name":"d","iconName":"","shortcutKey":"","savedAt":0,"rig":{"formatVersion":1,"tolvan":{}}})");
    EXPECT_EQ(store.loadQuickConfig("d").rig.tolvan, TolvanConfig::fromJSON(json::parse("{}")));
}

TEST_F(SceneStore, MissingConfigsFolderListsNothingAndFailsSaves)
{
    fs::remove_all(store.configsDir());
    EXPECT_TRUE(store.listQuickConfigs().empty());
    EXPECT_THROW(store.saveQuickConfig(scene("s")), FileIO::FileError);
}

TEST_F(SceneStore, DeletingRemovesTheFileAndFailsWhenThereIsNone)
{
    store.saveQuickConfig(scene("gone/soon"));
    store.deleteQuickConfig("gone/soon");
    EXPECT_TRUE(store.listQuickConfigs().empty());
    EXPECT_THROW(store.deleteQuickConfig("gone/soon"), FileIO::FileError);
    EXPECT_THROW(store.deleteQuickConfig("never"), FileIO::FileError);
    EXPECT_THROW(store.loadQuickConfig("never"), FileIO::FileError);
}

TEST_F(SceneStore, FailedSaveLeavesTheExistingFile)
{
    store.saveQuickConfig(scene("keep"));
    const auto before = FileIO::readFile(store.configFileURL("keep"));
    auto broken = scene("keep");
    broken.outputVolume = std::nan("");
    EXPECT_THROW(store.saveQuickConfig(broken), json::EncodingError);
    EXPECT_EQ(FileIO::readFile(store.configFileURL("keep")), before);
}

} // namespace
