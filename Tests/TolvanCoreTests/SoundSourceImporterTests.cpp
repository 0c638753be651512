#include "TolvanCore/SoundSourceImporter.hpp"

#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace tolvan;
using kelmar::PropertyListDictionary;
using kelmar::PropertyListSerialization;
using kelmar::PropertyListValue;
using Array = PropertyListValue::Array;

PropertyListValue appItem(const std::string& bundleID, Array effects = {}, PropertyListDictionary extra = {})
{
    PropertyListDictionary item{{"infoKey", "AppSource"},
        {"applicationRef", PropertyListDictionary{{"bundleid", bundleID}}}, {"effects", effects}};
    for (auto& [key, value] : extra) item[key] = value;
    return item;
}

PropertyListValue effect(const std::string& key, PropertyListDictionary parameters, const std::string& name = "")
{
    PropertyListDictionary out{{"effectInfoKey", key}, {"nodeProperties", parameters}};
    if (!name.empty()) out["name"] = name;
    return out;
}

std::vector<std::uint8_t> mixer(Array items, bool xml = false)
{
    PropertyListValue root = PropertyListDictionary{{"modelItems", items}};
    if (xml) {
        const auto text = PropertyListSerialization::writeXML(root);
        return {text.begin(), text.end()};
    }
    return PropertyListSerialization::writeBinary(root);
}

// A machine with no plug-ins installed.
bool noneInstalled(std::uint32_t, std::uint32_t, std::uint32_t) { return false; }

SoundSourceImportResult run(Array items, const SoundSourceImporter::InstalledComponent& installed = noneInstalled)
{
    return SoundSourceImporter::importData(mixer(std::move(items)), std::nullopt, TolvanConfig(), AutoDirectList(),
        installed);
}

nlohmann::json settingsOf(const kelmar::EffectSlot& slot)
{
    return nlohmann::json::parse(slot.settingsJSON.begin(), slot.settingsJSON.end());
}

TEST(SoundSourceImporter, EqualiserBandsMapToDecibelsAndFlatOnesLeaveNoSlot)
{
    struct Case {
        double raw;
        std::optional<double> expectedDB; // none: no slot
    };
    const Case cases[] = {{1.0, 12.0}, {0.0, -12.0}, {2.0, 12.0}, {0.5, std::nullopt}, {0.5042, 0.1008}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto result = run({appItem("com.example.a", {effect("TC10BandEQMarkup", {{"band3", c.raw}})})});
        const auto& slots = result.config.apps.at(0).chain.slots;
        if (!c.expectedDB) {
            EXPECT_TRUE(slots.empty());
            EXPECT_EQ(result.importedEffects, 0);
            EXPECT_TRUE(result.mappedEffects.empty() && result.skippedEffects.empty());
            continue;
        }
        ASSERT_EQ(slots.size(), 1u);
        EXPECT_EQ(slots[0].kind, kelmar::EffectKind::eq10);
        const auto eq = kelmar::EQ10Settings::fromJSON(settingsOf(slots[0]));
        EXPECT_NEAR(eq.bandGainsDB.at(3), *c.expectedDB, 1e-9);
        EXPECT_DOUBLE_EQ(eq.bandGainsDB.at(0), 0.0);
        EXPECT_DOUBLE_EQ(eq.preampDB, 0.0);
    }
}

TEST(SoundSourceImporter, BalanceIsLimitedAndTinyBalancesAreDropped)
{
    const auto result = run({appItem("com.example.a",
        {effect("TCBalanceMarkup", {{"balance", -3.0}}), effect("TCBalanceMarkup", {{"balance", 0.0005}}),
            effect("TCVolumeOverdriveMarkup", {})})});
    const auto& chain = result.config.apps.at(0).chain;
    ASSERT_EQ(chain.slots.size(), 1u);
    EXPECT_EQ(chain.slots[0].kind, kelmar::EffectKind::balancePan);
    EXPECT_DOUBLE_EQ(kelmar::BalancePanSettings::fromJSON(settingsOf(chain.slots[0])).balance, -1.0);
    EXPECT_EQ(chain.overdrive, kelmar::OverdriveSettings::off());
}

TEST(SoundSourceImporter, NoiseSuppressorStandsInForAnUninstalledNS1Plugin)
{
    PropertyListDictionary missing{{"audioUnitSettings",
        PropertyListDictionary{{"type", 0x61756678}, {"subtype", 1}, {"manufacturer", 2}}}};
    const auto result = run({appItem("com.example.a",
        {effect("TCAudioUnitModelMarkup", missing, "my ns1 denoiser"), effect("SomethingElse", {}, "Reverb")},
        {{"sourceName", "Browser"}})});
    const auto& slots = result.config.apps.at(0).chain.slots;
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].kind, kelmar::EffectKind::noiseSuppressor);
    EXPECT_EQ(slots[0].nickname, "NS1 migration");
    const auto ns = kelmar::NoiseSuppressorSettings::fromJSON(settingsOf(slots[0]));
    EXPECT_DOUBLE_EQ(ns.amount, 0.66);
    EXPECT_TRUE(ns.enabled);
    EXPECT_EQ(result.mappedEffects,
        std::vector<std::string>{"Browser: my ns1 denoiser mapped to built-in Noise Suppressor"});
    EXPECT_EQ(result.skippedEffects, std::vector<std::string>{"Browser: Reverb needs a fresh plugin preset"});
}

TEST(SoundSourceImporter, InstalledPluginKeepsItsWholeSettingsAsPreset)
{
    // Only the plug-in the saved mixer names is installed.
    auto installed = [](std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer) {
        return type == 0x61756678 && subtype == 0x74657374 && manufacturer == 0x54657374;
    };
    PropertyListDictionary settings{{"type", 0x61756678}, {"subtype", 0x74657374}, {"manufacturer", 0x54657374},
        {"data", PropertyListValue::Data{1, 2, 3}}};
    const auto result = run({PropertyListDictionary{{"infoKey", "OutputSource"},
                                {"effects", Array{effect("TCAudioUnitModelMarkup",
                                                {{"audioUnitSettings", settings}, {"audioUnitUid", "com.vendor.Maker"}},
                                                "Plate")}}}},
        installed);
    const auto& slots = result.config.systemRows.systemChain.slots;
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].kind, kelmar::EffectKind::audioUnit);
    EXPECT_EQ(slots[0].nickname, "Plate");
    EXPECT_TRUE(slots[0].settingsJSON.empty());
    ASSERT_TRUE(slots[0].auComponent);
    EXPECT_EQ(slots[0].auComponent->manufacturerName, "Maker");
    EXPECT_EQ(slots[0].auComponent->subtype, 0x74657374u);
    ASSERT_TRUE(slots[0].audioUnitPreset);
    EXPECT_EQ(PropertyListSerialization::read(*slots[0].audioUnitPreset), PropertyListValue(settings));
    EXPECT_EQ(result.mappedEffects, std::vector<std::string>{"Plate with exact plug-in preset"});
    EXPECT_EQ(result.importedApps, 0);
    EXPECT_EQ(result.importedEffects, 1);
}

TEST(SoundSourceImporter, ApplicationRecordsTakeDefaultsAndDuplicatesCountOnce)
{
    const auto eq = effect("TC10BandEQMarkup", {{"band0", 1.0}}, "EQ");
    const auto result = run({
        appItem("com.example.a", {effect("Other", {}, "Verb")}),
        appItem("com.example.b", {eq}, {{"effectsDisabled", true}, {"favourite", false}, {"position", 7.9},
                                         {"volumeProperties", PropertyListDictionary{{"volume", 3.0}, {"mute", 1}}}}),
        appItem("com.example.a", {effect("Other", {}, "Verb")}, {{"sourceName", "  "}}),
        appItem("   "),
        PropertyListDictionary{{"infoKey", "AppSource"}},
    });
    ASSERT_EQ(result.config.apps.size(), 2u);
    EXPECT_EQ(result.importedApps, 2);
    const auto& a = result.config.apps[0];
    EXPECT_EQ(a.id, "com.example.a");
    EXPECT_EQ(a.displayName, "com.example.a");
    EXPECT_DOUBLE_EQ(a.volume, 1.0);
    EXPECT_FALSE(a.muted);
    EXPECT_TRUE(a.favorite);
    EXPECT_EQ(a.favoriteRank, 2); // the later item, two applications before it
    const auto& b = result.config.apps[1];
    EXPECT_DOUBLE_EQ(b.volume, 1.0);
    EXPECT_TRUE(b.muted);
    EXPECT_FALSE(b.favorite);
    EXPECT_EQ(b.favoriteRank, 7);
    EXPECT_TRUE(b.chain.bypassed);
    ASSERT_EQ(b.chain.slots.size(), 1u);
    EXPECT_TRUE(b.chain.slots[0].bypassed);
    EXPECT_EQ(result.skippedEffects, std::vector<std::string>{"com.example.a: Verb needs a fresh plugin preset"});
    EXPECT_EQ(result.autoDirect, AutoDirectList::bundled());
}

TEST(SoundSourceImporter, SafeIntRefusesWhatCannotBeARank)
{
    EXPECT_EQ(SoundSourceImporter::safeInt(-3.7), -3);
    EXPECT_EQ(SoundSourceImporter::safeInt(std::nullopt), std::nullopt);
    EXPECT_EQ(SoundSourceImporter::safeInt(NAN), std::nullopt);
    EXPECT_EQ(SoundSourceImporter::safeInt(INFINITY), std::nullopt);
    EXPECT_EQ(SoundSourceImporter::safeInt(1e9), std::nullopt);
    EXPECT_EQ(SoundSourceImporter::safeInt(-1e12), std::nullopt);
}

TEST(SoundSourceImporter, AMixerOfMoreAppsThanAnImportTakesIsRefusedWithTheReason)
{
    const auto items = [](std::size_t count) {
        Array out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(appItem("com.example.app" + std::to_string(i)));
        out.push_back(appItem("com.example.app0")); // a second item of one app counts once
        return out;
    };
    EXPECT_EQ(run(items(TolvanConfig::maximumImportedApps)).importedApps,
              static_cast<std::int64_t>(TolvanConfig::maximumImportedApps));
    try {
        run(items(TolvanConfig::maximumImportedApps + 1));
        ADD_FAILURE() << "accepted";
    } catch (const SoundSourceImportError& error) {
        EXPECT_EQ(error.which(), SoundSourceImportError::Case::tooManyApps);
        EXPECT_STREQ(error.what(), "SoundSource's saved mixer holds more than 1,000 apps, more than Tolvan imports.");
    }
}

TEST(SoundSourceImporter, UnreadableMixersAreRefusedAndFilesAreCounted)
{
    const std::string notPlist = "hello";
    const std::vector<std::vector<std::uint8_t>> bad = {
        {notPlist.begin(), notPlist.end()},
        PropertyListSerialization::writeBinary(PropertyListValue(Array{})),
        PropertyListSerialization::writeBinary(PropertyListDictionary{{"modelItems", "x"}}),
        PropertyListSerialization::writeBinary(PropertyListDictionary{{"modelItems", Array{1}}}),
    };
    for (const auto& data : bad) {
        try {
            SoundSourceImporter::importData(data, std::nullopt, TolvanConfig(), AutoDirectList(), noneInstalled);
            ADD_FAILURE() << "accepted";
        } catch (const SoundSourceImportError& error) {
            EXPECT_EQ(error.which(), SoundSourceImportError::Case::invalidMixer);
            EXPECT_STREQ(error.what(), "SoundSource's saved mixer could not be read safely.");
        }
    }

    const auto home = std::filesystem::temp_directory_path() / ("soundsource-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    const auto path = SoundSourceImporter::defaultSourcesURL();
    EXPECT_EQ(SoundSourceImporter::discoverableAppCount(path), 0);
    try {
        SoundSourceImporter::loadDefault(TolvanConfig(), AutoDirectList(), noneInstalled);
        ADD_FAILURE() << "no mixer yet";
    } catch (const SoundSourceImportError& error) {
        EXPECT_EQ(error.which(), SoundSourceImportError::Case::mixerNotFound);
    }
    std::filesystem::create_directories(path.parent_path());
    const auto data = mixer({appItem("com.example.a"), PropertyListDictionary{{"infoKey", "AppSource"}},
                                PropertyListDictionary{{"infoKey", "OutputSource"}}},
        true);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
        static_cast<std::streamsize>(data.size()));
    EXPECT_EQ(SoundSourceImporter::discoverableAppCount(path), 2);
    EXPECT_EQ(SoundSourceImporter::loadDefault(TolvanConfig(), AutoDirectList(), noneInstalled).importedApps, 1);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1); else ::unsetenv("HOME");
    std::filesystem::remove_all(home);
}

} // namespace
