#include "TolvanAppModel/EqualizerEditorModel.hpp"

#include "KelmarCore/EQPresets.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

using namespace tolvan;

namespace {

kelmar::EffectSlot eqSlot(std::string settingsJSON = "")
{
    kelmar::EffectSlot slot;
    slot.id = "eq-1";
    slot.kind = kelmar::EffectKind::eq10;
    slot.nickname = "Mine";
    slot.bypassed = true;
    slot.settingsJSON.assign(settingsJSON.begin(), settingsJSON.end());
    return slot;
}

kelmar::EQ10Settings eqSettingsOf(const kelmar::EffectSlot& slot)
{
    return kelmar::EQ10Settings::fromJSON(
        nlohmann::json::parse(std::string(slot.settingsJSON.begin(), slot.settingsJSON.end())));
}

struct EqualizerEditorTest : testing::Test {
    std::vector<kelmar::EffectSlot> pushed;
    std::vector<TolvanRequest> sent;
    std::vector<kelmar::EQPreset> custom;

    EqualizerEditorModel make(kelmar::EffectSlot slot = eqSlot())
    {
        EqualizerEditorModel model(std::move(slot), [this](const kelmar::EffectSlot& s) { pushed.push_back(s); },
            {[this] { return custom; }, [this](const TolvanRequest& r) { sent.push_back(r); }});
        model.appear();
        return model;
    }
};

TEST_F(EqualizerEditorTest, UnreadableSettingsOpenFlatAndAnEditSendsWholeDecibels)
{
    for (const std::string json : {"", "{broken", R"({"threshold": -20})"}) {
        SCOPED_TRACE(json);
        pushed.clear();
        auto model = make(eqSlot(json));
        EXPECT_EQ(model.settings().bandGainsDB, std::vector<double>(10, 0.0));
        EXPECT_TRUE(model.settings().enabled);
        EXPECT_TRUE(pushed.empty());

        model.setBandGain(3, EqualizerEditorModel::bandValueAt(14, 56));
        model.push();
        ASSERT_EQ(pushed.size(), 1u);
        const auto settings = eqSettingsOf(pushed[0]);
        std::vector<double> expected(10, 0.0);
        expected[3] = 6;
        EXPECT_EQ(settings.bandGainsDB, expected);
        EXPECT_EQ(settings.preampDB, 0);
        EXPECT_TRUE(settings.enabled);
        // Only the settings differ from the slot given.
        auto rest = pushed[0];
        rest.settingsJSON = eqSlot(json).settingsJSON;
        EXPECT_EQ(rest, eqSlot(json));
    }
}

TEST_F(EqualizerEditorTest, BandSliderArithmetic)
{
    struct Case {
        double y, height, value;
    };
    for (const Case c : {Case{-5, 56, 12}, Case{0, 56, 12}, Case{28, 56, 0}, Case{56, 56, -12}, Case{90, 56, -12},
             Case{14, 56, 6}, Case{13, 56, 6}, Case{1.2, 56, 11}}) {
        EXPECT_EQ(EqualizerEditorModel::bandValueAt(c.y, c.height), c.value) << c.y;
    }
    EXPECT_EQ(EqualizerEditorModel::accessibilityValue(-3.4), "-3 decibels");
    EXPECT_EQ(EqualizerEditorModel::accessibilityStep(12, true), 12);
    EXPECT_EQ(EqualizerEditorModel::accessibilityStep(-12, false), -12);
    EXPECT_EQ(EqualizerEditorModel::accessibilityStep(3, false), 2);
    EXPECT_EQ(EqualizerEditorModel::fillFraction(0), 0.5);
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < 10; ++i) labels.push_back(EqualizerEditorModel::bandLabel(i));
    EXPECT_EQ(labels,
        (std::vector<std::string>{"32", "64", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"}));
}

TEST_F(EqualizerEditorTest, BandReadoutsAndTypedGains)
{
    for (const auto& [gain, text] : {std::pair{4.5, "+4.5"}, std::pair{-3.0, "-3.0"}, std::pair{0.0, "0.0"},
                                     std::pair{-0.04, "0.0"}, std::pair{20.0, "+12.0"}}) {
        EXPECT_EQ(EqualizerEditorModel::bandReadout(gain), text) << gain;
    }
    struct Typed {
        const char* text;
        std::optional<double> gain;
    };
    for (const Typed& t : {Typed{"4.5", 4.5}, Typed{"+3 dB", 3.0}, Typed{"-2", -2.0}, Typed{"\u22126", -6.0},
                           Typed{"40", 12.0}, Typed{"-40dB", -12.0}, Typed{"", std::nullopt}, Typed{"loud", std::nullopt},
                           Typed{"3x", std::nullopt}, Typed{"nan", std::nullopt}, Typed{"dB", std::nullopt}}) {
        EXPECT_EQ(EqualizerEditorModel::typedBandGain(t.text), t.gain) << t.text;
    }
}

TEST_F(EqualizerEditorTest, PresetMenuListsBuiltInsCustomsAndSave)
{
    auto model = make();
    auto entries = model.presetMenuEntries();
    ASSERT_EQ(entries.size(), 26u);
    EXPECT_EQ(entries[0].id, "builtin:builtin-flat");
    EXPECT_EQ(entries.back().title, "Save current as preset\u2026");
    const auto rnb = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.title == "R&B"; });
    ASSERT_NE(rnb, entries.end());
    for (const auto& e : entries) EXPECT_FALSE(e.selected);

    custom = {{"A-ID", "A", "slider.horizontal.3", {}, false}, {"B-ID", "B", "slider.horizontal.3", {}, false}};
    entries = model.presetMenuEntries();
    ASSERT_EQ(entries.size(), 33u);
    std::vector<std::string> tail;
    for (std::size_t i = 24; i < entries.size(); ++i) tail.push_back(entries[i].id + "|" + entries[i].title);
    EXPECT_EQ(tail, (std::vector<std::string>{"custom-divider|", "custom:A-ID|A (custom)", "custom:B-ID|B (custom)",
                        "delete-divider|", "delete-heading|Delete custom preset", "delete:A-ID|A", "delete:B-ID|B",
                        "save-divider|", "save|Save current as preset\u2026"}));
    EXPECT_FALSE(entries[28].enabled);
}

TEST_F(EqualizerEditorTest, ChoosingPresetsLoadsAndPushesOnce)
{
    struct Case {
        std::string name;
        std::vector<double> gains;
    };
    const Case cases[] = {
        {"Bass Booster", {5.5, 4.5, 3.5, 2.5, 1, 0, 0, 0, 0, 0}},
        {"R&B", kelmar::EQPresets::named("R&B").value().settings.bandGainsDB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pushed.clear();
        auto model = make();
        const auto preset = kelmar::EQPresets::named(c.name).value();
        model.handlePresetMenuSelection("builtin:" + preset.id);
        ASSERT_EQ(pushed.size(), 1u);
        const auto settings = eqSettingsOf(pushed[0]);
        EXPECT_EQ(settings.bandGainsDB, c.gains);
        EXPECT_TRUE(settings.enabled);
    }
    EXPECT_EQ(kelmar::EQPresets::named("R&B")->id, "builtin-r&b");

    custom = {{"C-ID", "Mine", "slider.horizontal.3", {{1, 2, 3}, -1, false}, false}};
    pushed.clear();
    auto model = make();
    model.handlePresetMenuSelection("custom:C-ID");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(eqSettingsOf(pushed[0]).preampDB, -1);
    EXPECT_TRUE(eqSettingsOf(pushed[0]).enabled);
    for (const std::string gone : {"custom:gone", "builtin:nothing", "other", "builtin:"})
        model.handlePresetMenuSelection(gone);
    EXPECT_EQ(pushed.size(), 1u);
    EXPECT_TRUE(sent.empty());
}

TEST_F(EqualizerEditorTest, SavingAndDeletingSendRequests)
{
    auto model = make();
    model.setBandGain(0, 4);
    model.handlePresetMenuSelection("save");
    EXPECT_TRUE(model.savingPreset());
    model.setPresetName(" \t ");
    model.saveAsPreset();
    EXPECT_TRUE(model.savingPreset());
    EXPECT_TRUE(sent.empty());

    model.setPresetName("  Evening  ");
    model.saveAsPreset();
    EXPECT_FALSE(model.savingPreset());
    EXPECT_EQ(model.presetName(), "");
    ASSERT_EQ(sent.size(), 1u);
    const auto* save = std::get_if<TolvanRequest::SaveEQPreset>(&sent[0].value);
    ASSERT_TRUE(save);
    EXPECT_EQ(save->value.name, "Evening");
    EXPECT_EQ(save->value.id.size(), 36u);
    EXPECT_EQ(save->value.icon, "slider.horizontal.3");
    EXPECT_FALSE(save->value.builtin);
    EXPECT_EQ(save->value.settings, model.settings());
    EXPECT_TRUE(pushed.empty());

    model.handlePresetMenuSelection("save");
    model.setPresetName("draft");
    model.cancelNaming();
    EXPECT_FALSE(model.savingPreset());
    EXPECT_EQ(model.presetName(), "");

    const auto before = model.settings();
    model.handlePresetMenuSelection("delete:X-1");
    ASSERT_EQ(sent.size(), 2u);
    const auto* remove = std::get_if<TolvanRequest::DeleteEQPreset>(&sent[1].value);
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->id, "X-1");
    EXPECT_EQ(model.settings(), before);
}

} // namespace
