#include "KelmarCore/Template.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

using namespace kelmar;

namespace {

struct ExpectedSource {
    std::string name;
    SourceKind kind;
    std::string binding;
    std::int64_t channelPair;
};

struct ExpectedWire {
    std::string source;
    std::int64_t sourceChannel;
    std::int64_t outputChannel;
};

struct TemplateCase {
    const Template& (*get)();
    std::string id;
    std::string name;
    std::int64_t channelCount;
    std::vector<ExpectedSource> sources;
    std::vector<ExpectedWire> wires;
};

std::ostream& operator<<(std::ostream& os, const TemplateCase& c) { return os << c.id; }

class BuiltInTemplate : public testing::TestWithParam<TemplateCase> {};

TEST_P(BuiltInTemplate, BuildsItsDevice)
{
    const auto& c = GetParam();
    const Template& t = c.get();
    EXPECT_EQ(t.id, c.id);
    EXPECT_EQ(t.name, c.name);
    EXPECT_FALSE(t.performanceLock);
    EXPECT_FALSE(t.summary.empty());

    const Device d = t.makeDevice();
    EXPECT_TRUE(UUID::isValid(d.id));
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.channelCount, c.channelCount);
    EXPECT_EQ(d.sampleRate, 48000.0);
    EXPECT_TRUE(d.enabled);
    EXPECT_EQ(d.masterGainDB, 0.0);
    EXPECT_FALSE(d.muted);
    EXPECT_TRUE(d.monitors.empty());
    EXPECT_EQ(d.outputUID, "");

    ASSERT_EQ(d.sources.size(), c.sources.size());
    std::map<std::string, std::string> nameOfID;
    for (std::size_t i = 0; i < c.sources.size(); ++i) {
        const auto& s = d.sources[i];
        EXPECT_TRUE(UUID::isValid(s.id));
        EXPECT_EQ(s.name, c.sources[i].name);
        EXPECT_EQ(s.kind, c.sources[i].kind);
        EXPECT_EQ(s.binding, c.sources[i].binding);
        EXPECT_EQ(s, (Source{s.id, s.name, s.kind, s.binding, false, 0, 0, false, EQSettings::flat(), 0, false}))
            << "sources start switched off, flat and untrimmed";
        EXPECT_EQ(d.channelPair(s.id), c.sources[i].channelPair) << s.name;
        nameOfID[s.id] = s.name;
    }

    ASSERT_EQ(d.wires.size(), c.wires.size());
    for (std::size_t i = 0; i < c.wires.size(); ++i) {
        const auto& w = d.wires[i];
        EXPECT_TRUE(UUID::isValid(w.id));
        ASSERT_TRUE(nameOfID.count(w.sourceID)) << "every wire names a source of the same device";
        EXPECT_EQ(nameOfID[w.sourceID], c.wires[i].source) << i;
        EXPECT_EQ(w.sourceChannel, c.wires[i].sourceChannel) << i;
        EXPECT_EQ(w.outputChannel, c.wires[i].outputChannel) << i;
    }

    EXPECT_EQ(Device::fromJSON(json::parse(json::dump(d.toJSON()))), d);
}

TEST_P(BuiltInTemplate, EachCallGivesFreshIdsOnly)
{
    const Template& t = GetParam().get();
    const Device a = t.makeDevice();
    Device b = t.makeDevice();
    std::set<std::string> ids = {a.id, b.id};
    for (const auto& d : {a, b}) {
        for (const auto& s : d.sources) ids.insert(s.id);
        for (const auto& w : d.wires) ids.insert(w.id);
    }
    EXPECT_EQ(ids.size(), 2 * (1 + a.sources.size() + a.wires.size())) << "every generated id is new";

    // With a's ids put in, b is a.
    b.id = a.id;
    for (std::size_t i = 0; i < b.sources.size(); ++i) b.sources[i].id = a.sources[i].id;
    for (std::size_t i = 0; i < b.wires.size(); ++i) {
        b.wires[i].id = a.wires[i].id;
        b.wires[i].sourceID = a.wires[i].sourceID;
    }
    EXPECT_EQ(a, b);
}

INSTANTIATE_TEST_SUITE_P(
    All, BuiltInTemplate,
    testing::Values(
        TemplateCase{&Templates::defaultMode, "default", "Default", 2, {}, {}},
        TemplateCase{&Templates::streaming,
                     "streaming",
                     "Streaming",
                     2,
                     {{"Everything Else", SourceKind::systemMix, "system", 0},
                      {"Music / Alerts", SourceKind::application, "com.spotify.client", 0},
                      {"Mic", SourceKind::hardware, "input", 0}},
                     {{"Everything Else", 0, 0},
                      {"Everything Else", 1, 1},
                      {"Music / Alerts", 0, 0},
                      {"Music / Alerts", 1, 1},
                      {"Mic", 0, 0},
                      {"Mic", 1, 1}}},
        TemplateCase{&Templates::videoShoot,
                     "video-shoot",
                     "Video Shoot",
                     4,
                     {{"Demo App", SourceKind::application, "com.modartt.Pianoteq9.Standalone", 0},
                      {"Mic", SourceKind::hardware, "input", 2}},
                     {{"Demo App", 0, 0}, {"Demo App", 1, 1}, {"Mic", 0, 2}, {"Mic", 0, 3}}},
        TemplateCase{&Templates::podcast,
                     "podcast",
                     "Podcast",
                     4,
                     {{"Host Mic", SourceKind::hardware, "input", 0},
                      {"Guest (Zoom)", SourceKind::application, "us.zoom.xos", 2}},
                     {{"Host Mic", 0, 0}, {"Host Mic", 0, 1}, {"Guest (Zoom)", 0, 2}, {"Guest (Zoom)", 1, 3}}},
        TemplateCase{&Templates::interview,
                     "interview",
                     "Interview",
                     4,
                     {{"Host Mic", SourceKind::hardware, "input", 0},
                      {"Shared Playback", SourceKind::application, "com.spotify.client", 0},
                      {"Guest (Zoom)", SourceKind::application, "us.zoom.xos", 2}},
                     {{"Host Mic", 0, 0},
                      {"Host Mic", 0, 1},
                      {"Shared Playback", 0, 0},
                      {"Shared Playback", 1, 1},
                      {"Guest (Zoom)", 0, 2},
                      {"Guest (Zoom)", 1, 3}}}),
    [](const testing::TestParamInfo<TemplateCase>& info) {
        std::string name;
        for (const char c : info.param.name)
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        return name;
    });

TEST(Templates, ListedInOrderWithTheDefaultAsHome)
{
    std::vector<std::string> ids;
    for (const auto& t : Templates::all()) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"default", "streaming", "video-shoot", "podcast", "interview"}));
    EXPECT_EQ(&Templates::all(), &Templates::all()) << "built once";
    EXPECT_EQ(Templates::home(), Templates::defaultMode());
    EXPECT_EQ(Templates::home().name, "Default");
    EXPECT_EQ(Templates::home().summary, Templates::defaultMode().summary);
    EXPECT_EQ(Templates::streaming().summary,
              "Program mix for OBS: system audio + a duckable Music/Alerts strip + your mic on channels 1-2. Apps "
              "keep playing on your monitors, the stream gets the mix.");
}

TEST(Templates, LookUpByDisplayNameIgnoringCase)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Default", "default"},         {"DEFAULT", "default"},  {"dEfAuLt", "default"},
        {"streaming", "streaming"},     {"video shoot", "video-shoot"}, {"VIDEO SHOOT", "video-shoot"},
        {"video-shoot", std::nullopt},  {"Class Mode", std::nullopt},   {"", std::nullopt},
        {"Podcast ", std::nullopt},     {"interview", "interview"},
    };
    for (const auto& [text, id] : cases) {
        const auto found = Templates::named(text);
        EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, id) << '"' << text << '"';
    }
    for (const auto& retired : Templates::retiredNames()) EXPECT_FALSE(Templates::named(retired)) << retired;
    EXPECT_EQ(Templates::retiredNames(), (std::vector<std::string>{"Class Mode", "OBS Stream", "ScreenFlow Tutorial",
                                                                   "Podcast + Guest", "Concert"}));
}

TEST(Templates, EqualWhenTheirIdsAre)
{
    Template copy = Templates::podcast();
    copy.name = "Other";
    copy.summary = "";
    copy.performanceLock = true;
    EXPECT_EQ(copy, Templates::podcast());
    copy.id = "podcast2";
    EXPECT_NE(copy, Templates::podcast());
}

} // namespace
