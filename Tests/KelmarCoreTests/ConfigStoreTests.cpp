#include "KelmarCore/ConfigStore.hpp"

#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

using namespace kelmar;
namespace fs = std::filesystem;

namespace {

KelmarConfig makeSample()
{
    Device device{"D", "Desk", 2, 48000, true, -1.5, false, {}, {}, {}, "uid"};
    device.sources.push_back(
        Source{"S", "Mic", SourceKind::hardware, "input", false, 0.5, 2, true, {80, 1, 2, 3}, 0, true});
    device.autoWire(device.sources[0], 2);
    device.monitors.push_back(Monitor{"M", "Phones", "usb", {0, 1}, -6, true});
    return KelmarConfig{1, {device}, true, 256, "dark"};
}

// Built once: its wires carry generated ids.
const KelmarConfig& sample()
{
    static const KelmarConfig config = makeSample();
    return config;
}

class ConfigStoreFiles : public testing::Test {
protected:
    TempDir dir;
    fs::path file = dir / "config.json";
    ConfigStore store{file};
};

TEST_F(ConfigStoreFiles, MissingFileLoadsDefaultsAndWritesNothing)
{
    EXPECT_EQ(store.load(), (KelmarConfig{1, {}, false, 128, "system"}));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(ConfigStoreFiles, SaveWritesSortedKeysAndLoadsBackEqual)
{
    store.save(sample());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
    EXPECT_EQ(store.load(), sample());

    const std::string text = FileIO::readFile(file);
    // Top-level keys in ascending order, one member per line.
    std::size_t previous = 0;
    for (const char* key : {"\"buffered\"", "\"devices\"", "\"schemaVersion\"", "\"silenceOnQuit\"", "\"theme\""}) {
        const auto at = text.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    EXPECT_NE(text.find('\n'), std::string::npos);

    // A second save replaces the first whole.
    auto changed = sample();
    changed.theme = "light";
    changed.devices.clear();
    store.save(changed);
    EXPECT_EQ(store.load(), changed);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigStoreFiles, SchemaVersionBelowOneIsRaisedOnReadingOnly)
{
    for (const auto& [stored, loaded] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {3, 3}}) {
        auto doc = ConfigStore::defaults().toJSON();
        doc["schemaVersion"] = stored;
        const std::string text = json::dump(doc);
        writeText(file, text);
        EXPECT_EQ(store.load().schemaVersion, loaded) << stored;
        EXPECT_EQ(FileIO::readFile(file), text) << "the file itself is not rewritten";
    }
    auto old = sample();
    old.schemaVersion = 0;
    store.save(old);
    old.schemaVersion = 1;
    EXPECT_EQ(store.load(), old);
}

TEST_F(ConfigStoreFiles, UnreadableFilesFailAndKeepTheirContent)
{
    auto doc = ConfigStore::defaults().toJSON();
    doc.erase("theme");
    writeText(file, json::dump(doc));
    EXPECT_THROW(store.load(), json::DecodingError);

    writeText(file, "not json {");
    EXPECT_THROW(store.load(), json::DecodingError);
    EXPECT_EQ(FileIO::readFile(file), "not json {");

    fs::remove(file);
    fs::create_directory(file);
    EXPECT_THROW(store.load(), FileIO::FileError);
}

TEST_F(ConfigStoreFiles, FailedSaveLeavesThePreviousFile)
{
    store.save(sample());
    const std::string before = FileIO::readFile(file);

    auto bad = sample();
    bad.devices[0].masterGainDB = std::numeric_limits<double>::infinity();
    EXPECT_THROW(store.save(bad), json::EncodingError);
    EXPECT_EQ(FileIO::readFile(file), before);

    // The replace step fails when a folder sits at the temporary path's target.
    const ConfigStore intoFolder(dir / "folder");
    fs::create_directory(dir / "folder");
    writeText(dir / "folder" / "keep", "x");
    EXPECT_THROW(intoFolder.save(sample()), FileIO::FileError);
    EXPECT_EQ(FileIO::readFile(dir / "folder" / "keep"), "x");
}

TEST_F(ConfigStoreFiles, ExportAndImportUseOtherFiles)
{
    const fs::path copy = dir / "copy.json";
    store.exportConfig(sample(), copy);
    EXPECT_FALSE(fs::exists(file)) << "the store's own file is not touched";
    EXPECT_EQ(FileIO::readFile(copy), [&] {
        store.save(sample());
        return FileIO::readFile(file);
    }()) << "export writes what save writes";
    EXPECT_EQ(store.importConfig(copy), sample());

    EXPECT_THROW(store.exportConfig(sample(), dir / "missing-folder" / "x.json"), FileIO::FileError);
    EXPECT_FALSE(fs::exists(dir / "missing-folder"));

    EXPECT_THROW(store.importConfig(dir / "nothing.json"), FileIO::FileError)
        << "a missing file is an error here, unlike load()";
}

TEST(ConfigStoreLocation, DefaultURLIsInApplicationSupport)
{
    TempDir home;
    ScopedHome scoped(home.path());
    const auto url = ConfigStore::defaultURL();
    EXPECT_EQ(url, home.path() / "Library" / "Application Support" / "Kelmar" / "config.json");
    EXPECT_TRUE(fs::is_directory(url.parent_path()));
    EXPECT_FALSE(fs::exists(url));

    // A store over the default file works end to end.
    ConfigStore store(url);
    store.save(sample());
    EXPECT_EQ(ConfigStore(ConfigStore::defaultURL()).load(), sample());
}

TEST(ConfigStoreLocation, DefaultURLStandsWhenTheFolderCannotBeMade)
{
    TempDir dir;
    writeText(dir / "file", "x");
    ScopedHome scoped(dir / "file"); // a home that is a plain file
    const auto url = ConfigStore::defaultURL();
    EXPECT_EQ(url, dir / "file" / "Library" / "Application Support" / "Kelmar" / "config.json");
}

} // namespace
