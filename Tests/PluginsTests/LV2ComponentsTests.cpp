#include "Platform/Plugins/LV2Components.hpp"

#include "Platform/Plugins/PluginError.hpp"
#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2ScanCache.hpp"
#include "Platform/Plugins/LV2World.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include "TestSupport/TempDir.hpp"
#include "LV2Fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>

using namespace platform::plugins;

namespace {

constexpr const char* systemFolder = "/usr/lib/lv2";
constexpr double rate = 48000;

const std::string prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
// A mono effect's two audio ports.
const std::string ports = "lv2:port [ a lv2:AudioPort, lv2:InputPort ; lv2:index 0 ; lv2:symbol \"in\" ; "
                          "lv2:name \"In\" ], [ a lv2:AudioPort, lv2:OutputPort ; lv2:index 1 ; "
                          "lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A folder of hand-written bundles: plug-ins whose library is missing (one
// of them needing a feature no host here provides), and a preset for the
// installed amplifier.
class Bundles {
public:
    static constexpr const char* needsWorker = "urn:tolvan:test:needs-worker";
    static constexpr const char* noLibrary = "urn:tolvan:test:no-library";
    static constexpr const char* workerFeature = "http://lv2plug.in/ns/ext/worker#schedule";

    Bundles()
    {
        write("fake.lv2/manifest.ttl",
            prefixes + "<" + needsWorker + "> a lv2:Plugin ; lv2:binary <missing.so> ; doap:name \"Needs Worker\" ; "
                + "lv2:requiredFeature <" + workerFeature + "> ; " + ports + "<" + noLibrary
                + "> a lv2:Plugin ; lv2:binary <missing.so> ; doap:name \"No Library\" ; " + ports);
        write("presets.lv2/manifest.ttl",
            prefixes + "<urn:tolvan:test:quiet> a pset:Preset ; lv2:appliesTo <" + ampURI
                + "> ; rdfs:seeAlso <quiet.ttl> .\n");
        write("presets.lv2/quiet.ttl",
            prefixes + "<urn:tolvan:test:quiet> a pset:Preset ; lv2:appliesTo <" + ampURI
                + "> ; rdfs:label \"Quiet\" ; lv2:port [ lv2:symbol \"gain\" ; pset:value -12.0 ] .\n");
    }

    std::string searchPath() const { return dir_.path().string() + ":" + systemFolder; }

private:
    void write(const std::string& name, const std::string& text) { writeFile(dir_ / name, text); }
    TempDir dir_;
};

using LV2Test = LV2Fixture<Bundles>;

std::vector<float> sine(double frequency, std::size_t frames, double amplitude = 0.5)
{
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate));
    return out;
}

// Root mean square of the second half, past any transient.
double rms(const std::vector<float>& samples)
{
    double sum = 0;
    const std::size_t start = samples.size() / 2;
    for (std::size_t i = start; i < samples.size(); ++i) sum += double{samples[i]} * samples[i];
    return std::sqrt(sum / static_cast<double>(samples.size() - start));
}

void setParameter(PluginInstance& unit, const std::string& symbol, float value)
{
    for (AUParameter* p : unit.parameterTree()->allParameters())
        if (p->identifier() == symbol) return p->setValue(value);
    ADD_FAILURE() << "no parameter " << symbol;
}

// ---- discovery -------------------------------------------------------------

TEST(LV2Codes, AreHashesOfTheURIAndItsAuthority)
{
    // Stored slots name plug-ins by these codes: they may never change.
    EXPECT_EQ(lv2::subtypeCode(ampURI), 0x5b69dd6fu);
    EXPECT_EQ(lv2::manufacturerCode(ampURI), 0x85c88128u);
    EXPECT_EQ(lv2::manufacturerCode("http://plugin.org.uk/swh-plugins/comb"), lv2::manufacturerCode(ampURI));
    EXPECT_EQ(lv2::manufacturerCode("urn:tolvan:test:a"), lv2::manufacturerCode("urn:tolvan:test:b"));
    EXPECT_NE(lv2::subtypeCode(ampURI, 1), lv2::subtypeCode(ampURI));
}

TEST(LV2World, AnUnmappedURIStaysValidWhileMoreAreMapped)
{
    TempDir empty;
    lv2::World world(empty.path().string());
    const LV2_URID id = world.map.map(world.map.handle, "urn:a"); // short enough to live inside its string
    const char* text = world.unmap.unmap(world.unmap.handle, id);
    for (int i = 0; i < 100; ++i) world.map.map(world.map.handle, ("urn:" + std::to_string(i)).c_str());
    ASSERT_EQ(world.unmap.unmap(world.unmap.handle, id), text);
    EXPECT_STREQ(text, "urn:a");
    EXPECT_EQ(world.map.map(world.map.handle, "urn:a"), id);
}

TEST_F(LV2Test, FindsInstalledEffectsWithTheirAuthorAndParameters)
{
    const auto found = registry_->components(describeLV2(ampURI));
    ASSERT_EQ(found.size(), 1u) << "swh-lv2 must be installed";
    EXPECT_EQ(found[0].name, "Simple amplifier");
    EXPECT_EQ(found[0].manufacturerName, "Steve Harris");
    EXPECT_EQ(found[0].identifier, ampURI);
    EXPECT_TRUE(found[0].listed);
    EXPECT_EQ(lv2::registerComponents(*registry_, bundles_->searchPath()), 0u) << "each plug-in is registered once";

    auto unit = make(ampURI);
    ASSERT_TRUE(unit && unit->parameterTree());
    const auto& parameters = unit->parameterTree()->allParameters();
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0]->identifier(), "gain");
    EXPECT_EQ(parameters[0]->minValue(), -70.0f);
    EXPECT_EQ(parameters[0]->maxValue(), 70.0f);
    EXPECT_EQ(parameters[0]->value(), 0.0f);
    EXPECT_EQ(parameters[0]->kind(), AUParameterKind::continuous);
}

TEST_F(LV2Test, OnlyPluginsWithOneOrTwoMatchingAudioPortsBecomeComponents)
{
    // A stereo-to-mono mixer and a sine generator do not fit a slot.
    EXPECT_TRUE(registry_->components(describeLV2("http://plugin.org.uk/swh-plugins/sinCos")).empty());
    EXPECT_TRUE(registry_->components(describeLV2("http://plugin.org.uk/swh-plugins/analogueOsc")).empty());
    EXPECT_EQ(registry_->components(describeLV2(Bundles::noLibrary)).size(), 1u);
}

TEST(LV2Discovery, ACollidingPluginTakesTheNextCode)
{
    ComponentRegistry registry;
    registry.registerComponent(Component{describeLV2(ampURI), "Squatter", "Test"},
        [](const Component&) { return InstantiationResult{}; });
    lv2::registerComponents(registry, systemFolder);
    const auto moved = registry.components(
        {componentTypeEffect, lv2::subtypeCode(ampURI, 1), lv2::manufacturerCode(ampURI), 0, 0});
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].name, "Simple amplifier");
}

// ---- the listing's cache ---------------------------------------------------------

// A folder of bundles, one hand-written plug-in each (listing needs no
// library), and the cache file of their listing.
class ScanCacheTest : public ::testing::Test {
protected:
    void addPlugin(const std::string& bundle, const std::string& name)
    {
        const auto manifest = dir_ / "bundles" / (bundle + ".lv2") / "manifest.ttl";
        writeFile(manifest, prefixes + "<urn:tolvan:test:" + bundle + "> a lv2:Plugin ; lv2:binary <missing.so> ; "
                + "doap:name \"" + name + "\" ; " + ports);
        // Whatever the file system's clock resolution, the file is newer.
        std::filesystem::last_write_time(manifest, std::filesystem::last_write_time(manifest) + std::chrono::seconds(2));
    }

    // The names a listing registers, in order.
    std::vector<std::string> list() const
    {
        ComponentRegistry registry;
        lv2::registerComponents(registry, (dir_ / "bundles").string(), cacheFile());
        std::vector<std::string> names;
        for (const auto& component : registry.components({})) names.push_back(component.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path cacheFile() const { return dir_ / "cache" / "lv2-plugins.json"; }
    std::string cacheText() const
    {
        std::ifstream in(cacheFile());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void setCacheText(const std::string& text) const { writeFile(cacheFile(), text); }
    // The cache with `from` replaced by `to` throughout.
    std::string cacheWith(const std::string& from, const std::string& to) const
    {
        std::string text = cacheText();
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }
    // The cache with its one entry `count` times over.
    std::string manyEntries(std::size_t count) const
    {
        auto cache = nlohmann::json::parse(cacheText());
        const auto entry = cache["plugins"].at(0);
        cache["plugins"] = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) cache["plugins"].push_back(entry);
        return cache.dump();
    }
    // Renames every plug-in in the cache, so a listing read from it shows.
    void markCache() const { setCacheText(cacheWith("\"name\": \"", "\"name\": \"Cached ")); }

    TempDir dir_;
};

TEST_F(ScanCacheTest, AListingIsReadFromTheCacheUntilABundleChanges)
{
    addPlugin("one", "One");
    addPlugin("two", "Two");
    EXPECT_EQ(list(), (std::vector<std::string>{"One", "Two"}));
    markCache();
    EXPECT_EQ(list(), (std::vector<std::string>{"Cached One", "Cached Two"})) << "unchanged bundles are not read again";

    struct Change {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> expected;
    };
    const Change changes[] = {
        {"a bundle added", [&] { addPlugin("three", "Three"); }, {"One", "Three", "Two"}},
        {"a bundle removed", [&] { std::filesystem::remove_all(dir_ / "bundles" / "three.lv2"); }, {"One", "Two"}},
        {"a description rewritten", [&] { addPlugin("two", "Second"); }, {"One", "Second"}},
        {"a file added to a bundle", [&] { writeFile(dir_ / "bundles" / "one.lv2" / "more.ttl", prefixes); },
            {"One", "Second"}},
    };
    for (const auto& change : changes) {
        markCache();
        change.make();
        EXPECT_EQ(list(), change.expected) << change.name << ": listed again";
        markCache();
        std::vector<std::string> cached;
        for (const auto& name : change.expected) cached.push_back("Cached " + name);
        EXPECT_EQ(list(), cached) << change.name << ": the new listing is cached";
    }
}

TEST_F(ScanCacheTest, ABadCacheIsListedAgainAndReplaced)
{
    addPlugin("one", "One");
    ASSERT_EQ(list(), std::vector<std::string>{"One"});
    const std::string good = cacheText();
    ASSERT_NE(good.find("\"version\": 0"), std::string::npos);

    struct Bad {
        const char* name;
        std::string text;
    };
    const Bad cases[] = {
        {"not JSON", "{ garbage"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"nested too deep", std::string(100000, '[') + std::string(100000, ']')},
        {"larger than a cache can be", good + std::string(5u << 20, ' ')},
        {"another format", cacheWith("\"format\": 1", "\"format\": 2")},
        {"another fingerprint", cacheWith("\"fingerprint\": \"", "\"fingerprint\": \"0")},
        {"an entry without its URI", cacheWith("\"uri\"", "\"url\"")},
        {"a version out of range", cacheWith("\"version\": 0", "\"version\": 70000")},
        {"a version of the wrong type", cacheWith("\"version\": 0", "\"version\": \"0\"")},
        {"not an object", "[]"},
        {"more plug-ins than a listing holds", manyEntries(lv2::maximumListedPlugins + 1)},
        {"a name longer than a plug-in's", cacheWith("\"One\"", '"' + std::string(lv2::maximumNameBytes + 1, 'n') + '"')},
        {"a name with a control character", cacheWith("\"One\"", "\"O\\u0007ne\"")},
        {"a URI longer than a plug-in's",
            cacheWith("urn:tolvan:test:one", "urn:tolvan:test:" + std::string(lv2::maximumURIBytes, 'u'))},
    };
    for (const auto& bad : cases) {
        setCacheText(bad.text);
        EXPECT_EQ(list(), std::vector<std::string>{"One"}) << bad.name;
        EXPECT_EQ(cacheText(), good) << bad.name << ": replaced";
    }

    // A cache that cannot be written is only slower.
    std::filesystem::remove(cacheFile());
    std::filesystem::create_directories(cacheFile());
    EXPECT_EQ(list(), std::vector<std::string>{"One"});
}

TEST_F(ScanCacheTest, NamesFromDescriptionsAreFittedToAListing)
{
    addPlugin("tab", "Tab\\tbed");
    addPlugin("long", std::string(lv2::maximumNameBytes - 1, 'x') + "\u00e9");
    const std::vector<std::string> fitted{"Tabbed", std::string(lv2::maximumNameBytes - 1, 'x')};
    EXPECT_EQ(list(), fitted);
    EXPECT_EQ(list(), fitted) << "read back from the cache";
}

// ---- instantiation -----------------------------------------------------------

TEST_F(LV2Test, RefusesPluginsItCannotHost)
{
    const auto needsWorker = instantiateAndWait(*registry_, describeLV2(Bundles::needsWorker));
    EXPECT_FALSE(needsWorker.unit);
    EXPECT_EQ(needsWorker.error, lv2::missingFeatureText(Bundles::workerFeature));

    const auto noLibrary = instantiateAndWait(*registry_, describeLV2(Bundles::noLibrary));
    EXPECT_FALSE(noLibrary.unit);
    EXPECT_EQ(noLibrary.error, std::string("The LV2 plug-in ") + Bundles::noLibrary + " could not be instantiated.");
}

// ---- rendering ---------------------------------------------------------------

struct SineCase {
    const char* name;
    const char* uri;
    std::vector<std::pair<std::string, float>> settings;
    double frequency;
    double expectedGainDB;
};

class LV2SineTest : public LV2Test, public testing::WithParamInterface<SineCase> {};

// Both channels go through the plug-in (a mono plug-in runs once per
// channel) and come out as its parameters say.
TEST_P(LV2SineTest, ChangesASineAsItsParametersSay)
{
    const auto& c = GetParam();
    auto unit = make(c.uri);
    ASSERT_TRUE(unit);
    for (const auto& [symbol, value] : c.settings) setParameter(*unit, symbol, value);
    prepare(*unit, rate, 4096);
    auto left = sine(c.frequency, 4096);
    auto right = sine(c.frequency, 4096, 0.25);
    const double leftIn = rms(left);
    const double rightIn = rms(right);
    ASSERT_EQ(renderOnce(*unit, left, right), renderOK);
    EXPECT_NEAR(20 * std::log10(rms(left) / leftIn), c.expectedGainDB, 0.5);
    EXPECT_NEAR(20 * std::log10(rms(right) / rightIn), c.expectedGainDB, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Plugins, LV2SineTest,
    testing::Values(SineCase{"ampDown", ampURI, {{"gain", -6}}, 1000, -6},
        SineCase{"ampUp", ampURI, {{"gain", 6}}, 1000, 6},
        SineCase{"bellAtItsCentre", parametricURI, {{"gain", 12}, {"fc", 1000}, {"bw", 1}}, 1000, 12},
        SineCase{"bellFarBelow", parametricURI, {{"gain", 12}, {"fc", 8000}, {"bw", 1}}, 200, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LV2Test, ReportsTheLatencyOfItsLatencyPort)
{
    auto unit = make(latencyURI);
    ASSERT_TRUE(unit);
    setParameter(*unit, "delay", 10);
    prepare(*unit, rate, 512);
    EXPECT_NEAR(unit->latency() * rate, 480, 1);
}

// ---- state and presets ---------------------------------------------------------

TEST_F(LV2Test, StateRestoredIntoANewInstanceGivesTheSameOutput)
{
    auto first = make(parametricURI);
    ASSERT_TRUE(first);
    setParameter(*first, "gain", -9);
    setParameter(*first, "fc", 2500);
    setParameter(*first, "bw", 2);
    const auto stored = kelmar::PropertyListSerialization::writeBinary(kelmar::PropertyListValue(*first->fullState()));

    auto second = make(parametricURI);
    ASSERT_TRUE(second);
    const kelmar::PropertyListValue restored = kelmar::PropertyListSerialization::read(stored);
    ASSERT_TRUE(restored.dictionary());
    second->setFullState(*restored.dictionary());

    std::vector<std::vector<float>> outputs;
    for (const auto& unit : {first, second}) {
        prepare(*unit, rate, 1024);
        auto left = sine(2000, 1024);
        auto right = sine(3000, 1024);
        ASSERT_EQ(renderOnce(*unit, left, right), renderOK);
        left.insert(left.end(), right.begin(), right.end());
        outputs.push_back(std::move(left));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_NE(outputs[0], (std::vector<float>(2048, 0.0f)));
}

TEST_F(LV2Test, ItsLV2PresetsAreFactoryPresets)
{
    auto unit = make(ampURI);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->factoryPresetNames(), std::vector<std::string>{"Quiet"});
    EXPECT_FALSE(unit->applyFactoryPreset(1));
    ASSERT_TRUE(unit->applyFactoryPreset(0));
    EXPECT_EQ(unit->parameterTree()->allParameters()[0]->value(), -12.0f);
}

// The sample rate is only known when the host binds the unit: instances are
// made again at that rate and keep the values set before.
TEST_F(LV2Test, BindingAtAnotherRateKeepsTheSettings)
{
    auto unit = make(ampURI);
    ASSERT_TRUE(unit);
    setParameter(*unit, "gain", -20);
    prepare(*unit, 44100, 256);
    std::vector<float> left(256, 1.0f);
    std::vector<float> right(256, -1.0f);
    ASSERT_EQ(renderOnce(*unit, left, right), renderOK);
    EXPECT_NEAR(left[200], 0.1f, 1e-3);
    EXPECT_NEAR(right[200], -0.1f, 1e-3);
}

} // namespace
