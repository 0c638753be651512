#include "TolvanService/AUCatalogue.hpp"

#include "CapturedLog.hpp"

#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "Platform/Plugins/LV2ScanCache.hpp"
#include "TestSupport/TempDir.hpp"
#include "TolvanService/RequestDispatcher.hpp"
#include "TolvanService/TolvanControlServer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvan {
namespace {

namespace plugins = platform::plugins;

constexpr std::uint32_t instrument = plugins::fourCharCode("aumu");
constexpr std::uint32_t generator = plugins::fourCharCode("augn");
constexpr std::uint32_t mixer = plugins::fourCharCode("aumx");

// A registry of the test's own; the catalogue only lists, so no component is
// ever instantiated.
class AUCatalogueTest : public ::testing::Test {
protected:
    void add(std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer, std::string name,
        std::string maker, bool listed = true)
    {
        registry.registerComponent(
            plugins::Component{{type, subtype, manufacturer, 0, 0}, std::move(name), std::move(maker), 1, listed},
            [](const plugins::Component&) { return plugins::InstantiationResult{nullptr, "not loadable in tests"}; });
    }

    std::vector<std::string> namesOf(const std::vector<AudioUnitInfo>& units)
    {
        std::vector<std::string> out;
        for (const auto& u : units) out.push_back(u.key.manufacturerName + "/" + u.key.name);
        return out;
    }

    plugins::ComponentRegistry registry;
    double now = 1'700'000'000.0;
    AUCatalogue catalogue{registry, [this] { return now; }};
};

TEST_F(AUCatalogueTest, WithNoEffectsTheScanIsEmptyButRecorded)
{
    test::CapturedLog log;
    add(instrument, 1, 1, "Piano", "Maker");
    EXPECT_FALSE(catalogue.lastScan().has_value());

    EXPECT_TRUE(catalogue.rescan().empty());
    EXPECT_TRUE(catalogue.units().empty());
    EXPECT_EQ(catalogue.lastScan(), now);
    EXPECT_TRUE(log.contains("tolvan: plug-in rescan found 0 effects"));
}

TEST_F(AUCatalogueTest, ListsEffectsAndMusicEffectsSortedByMakerThenName)
{
    test::CapturedLog log;
    add(plugins::componentTypeEffect, 1, 10, "Reverb", "Zeta Audio");
    add(plugins::componentTypeMusicEffect, 2, 10, "Arpeggiator", "Zeta Audio");
    add(plugins::componentTypeEffect, 3, 11, "Delay", "acme");
    add(instrument, 4, 10, "Synth", "Zeta Audio");
    add(generator, 5, 10, "Tone", "Alpha");
    add(mixer, 6, 10, "Matrix", "Alpha");
    add(plugins::componentTypeEffect, 7, 12, "Compressor", "Alpha");
    add(plugins::componentTypeEffect, 8, 12, "Chorus", "Alpha");
    add(plugins::componentTypeEffect, 9, 13, "EQ", "Beta");
    add(plugins::componentTypeEffect, 10, 13, "Failing On Purpose", "Beta", false);

    const auto units = catalogue.rescan();
    // Code-point order: every maker starting in upper case before "acme".
    EXPECT_EQ(namesOf(units), (std::vector<std::string>{"Alpha/Chorus", "Alpha/Compressor", "Beta/EQ",
                                  "Zeta Audio/Arpeggiator", "Zeta Audio/Reverb", "acme/Delay"}));
    EXPECT_EQ(catalogue.units(), units);
    EXPECT_TRUE(log.contains("tolvan: plug-in rescan found 6 effects"));
}

// The registry holds what was installed when it was made; later rescans
// look for plug-ins installed since.
TEST_F(AUCatalogueTest, RescansAfterTheFirstDiscoverNewPlugins)
{
    int discovered = 0;
    AUCatalogue discovering{registry, [this] { return now; }, [&] {
        ++discovered;
        add(plugins::componentTypeEffect, 20, 20, "Installed Later", "Gamma");
    }};
    EXPECT_TRUE(discovering.rescan().empty());
    EXPECT_EQ(discovered, 0);
    EXPECT_EQ(namesOf(discovering.rescan()), std::vector<std::string>{"Gamma/Installed Later"});
    EXPECT_EQ(discovered, 1);
}

TEST_F(AUCatalogueTest, EachRecordCarriesItsCodesNamesAndTheScanTime)
{
    const std::uint32_t subtype = plugins::fourCharCode("dly1");
    const std::uint32_t maker = plugins::fourCharCode("Acme");
    add(plugins::componentTypeEffect, subtype, maker, "Delay", "Acme Audio");
    add(plugins::componentTypeMusicEffect, 0xFFFF'FFFFu, 1, "Gate", "Acme Audio");

    const auto units = catalogue.rescan();
    ASSERT_EQ(units.size(), 2u);
    const AudioUnitInfo& delay = units[0];
    EXPECT_EQ(delay.key, (kelmar::AUComponentKey{plugins::componentTypeEffect, subtype, maker, "Delay", "Acme Audio"}));
    EXPECT_EQ(delay.id, std::to_string(plugins::componentTypeEffect) + "-" + std::to_string(subtype) + "-"
            + std::to_string(maker));
    EXPECT_FALSE(delay.favorite);
    EXPECT_EQ(delay.lastScanAt, now);
    // Codes are unsigned: the largest stays positive.
    EXPECT_EQ(units[1].id, std::to_string(plugins::componentTypeMusicEffect) + "-4294967295-1");
    EXPECT_EQ(units[1].lastScanAt, now);
}

TEST_F(AUCatalogueTest, IdentitiesStayTheSameFromScanToScanAndEachScanReplacesTheList)
{
    add(plugins::componentTypeEffect, 1, 10, "Reverb", "Maker");
    const auto first = catalogue.rescan();

    now += 120;
    add(plugins::componentTypeEffect, 2, 10, "Chorus", "Maker");
    const auto second = catalogue.rescan();

    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].id, first[0].id);
    EXPECT_EQ(second[0].lastScanAt, now);
    EXPECT_EQ(catalogue.units(), second);
    EXPECT_EQ(catalogue.lastScan(), now);
}

TEST_F(AUCatalogueTest, CanonicallyEqualMakerNamesSortTogetherByName)
{
    // "Café" written precomposed and decomposed is one maker.
    add(plugins::componentTypeEffect, 1, 10, "Zebra", "Caf\u00e9");
    add(plugins::componentTypeEffect, 2, 11, "Mid", "Cafe");
    add(plugins::componentTypeEffect, 3, 12, "Apple", "Cafe\u0301");
    EXPECT_EQ(namesOf(catalogue.rescan()),
        (std::vector<std::string>{"Cafe/Mid", "Cafe\u0301/Apple", "Caf\u00e9/Zebra"}));
}

// The list of installed plug-ins is kept in a cache any program of the user
// can write. However many plug-ins one lists, the scan's reply fits one frame
// of the control connection.
TEST_F(AUCatalogueTest, APlantedScanCacheNeverMakesAScanNoReplyCanCarry)
{
    TempDir folder;
    const auto bundles = folder.path() / "bundles";
    std::filesystem::create_directories(bundles);
    const auto cacheFile = folder.path() / "lv2-plugins.json";
    const auto plant = [&](std::size_t count, const std::string& name, const std::string& author) {
        nlohmann::json plugins = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i)
            plugins.push_back({{"uri", "u:" + std::to_string(i)}, {"name", name}, {"author", author}, {"version", 0}});
        // Written compactly, as small as a file of this many plug-ins can be.
        const std::string text = nlohmann::json{{"format", 1},
            {"fingerprint", plugins::lv2::bundleFingerprint({bundles})}, {"plugins", plugins}}.dump();
        std::ofstream(cacheFile) << text;
        return text.size();
    };
    const auto scanReply = [&] {
        plugins::ComponentRegistry planted;
        plugins::lv2::registerComponents(planted, bundles.string(), cacheFile);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& unit : AUCatalogue(planted, [this] { return now; }).rescan()) list.push_back(unit.toJSON());
        return std::make_pair(list.size(), TolvanControlServer::encodeReply(RequestDispatcher::list(list)));
    };

    // Tens of thousands of plug-ins within the cache's size limit: not taken,
    // and listed again from the (empty) bundle folders.
    ASSERT_LE(plant(80'000, "", ""), 4u << 20);
    const auto [flooded, floodedReply] = scanReply();
    EXPECT_EQ(flooded, 0u);
    EXPECT_TRUE(TolvanReply::fromJSON(nlohmann::json::parse(floodedReply)).ok);

    // As many as a listing holds, with the longest names it holds: all of them.
    ASSERT_LE(plant(plugins::lv2::maximumListedPlugins, std::string(plugins::lv2::maximumNameBytes, '"'),
                  std::string(plugins::lv2::maximumNameBytes, 'a')), 4u << 20);
    const auto [full, fullReply] = scanReply();
    EXPECT_EQ(full, plugins::lv2::maximumListedPlugins);
    EXPECT_TRUE(TolvanReply::fromJSON(nlohmann::json::parse(fullReply)).ok);
}

} // namespace
} // namespace tolvan
