#include "TolvanCore/MIDIMapping.hpp"

#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "TestSupport/TempDir.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include <gtest/gtest.h>

using tolvan::MIDIMapping;
using tolvan::TolvanConfigStore;
namespace fs = std::filesystem;
namespace json = kelmar::json;
namespace FileIO = kelmar::FileIO;

namespace {

class MIDIMappingsFile : public ::testing::Test {
protected:
    TempDir dir;
    TolvanConfigStore store{dir.path()};

    void write(const std::string& text) const { FileIO::writeAtomically(store.midiMappingsURL(), text); }
};

TEST_F(MIDIMappingsFile, MissingFileIsNoMappingsAndIsNotCreated)
{
    EXPECT_TRUE(store.loadMIDIMappings().empty());
    EXPECT_FALSE(fs::exists(store.midiMappingsURL()));
}

TEST_F(MIDIMappingsFile, EmptyListIsWrittenAsAnEmptyArray)
{
    store.saveMIDIMappings({});
    EXPECT_EQ(json::parse(FileIO::readFile(store.midiMappingsURL())), json::Json::array());
    EXPECT_TRUE(store.loadMIDIMappings().empty());
}

TEST_F(MIDIMappingsFile, MappingsRoundTripInOrder)
{
    const std::vector<MIDIMapping> mappings = {
        MIDIMapping("m1", 0, 7, MIDIMapping::AppVolume{"com.example.player"}),
        MIDIMapping("m2", 16, 64, MIDIMapping::StageMode{}),
        MIDIMapping("m3", 3, 1, MIDIMapping::ConfigLoad{"Live/Set 1"}),
    };
    store.saveMIDIMappings(mappings);
    EXPECT_EQ(store.loadMIDIMappings(), mappings);
}

// One unreadable mapping fails the whole file, which is neither repaired nor
// moved.
TEST_F(MIDIMappingsFile, AnUnreadableElementFailsTheLoadAndTheFileStays)
{
    const std::string text = R"([{"id":"a","channel":0,"cc":7,"target":{"stageMode":{}}},
                                 {"id":"b","channel":0,"target":{"stageMode":{}}}])";
    write(text);
    EXPECT_THROW(store.loadMIDIMappings(), json::DecodingError);
    EXPECT_EQ(FileIO::readFile(store.midiMappingsURL()), text);
    for (const char* bad : {"{", "{}", "null"}) {
        write(bad);
        EXPECT_THROW(store.loadMIDIMappings(), json::DecodingError) << bad;
    }
}

TEST_F(MIDIMappingsFile, UnreadableFileIsAnError)
{
    fs::create_directory(store.midiMappingsURL());
    EXPECT_THROW(store.loadMIDIMappings(), FileIO::FileError);
}

} // namespace
