#include "TolvanAppModel/SlotSettingsEditorModel.hpp"

#include <gtest/gtest.h>

using namespace tolvan;

namespace {

kelmar::EffectSlot slotOf(kelmar::EffectKind kind, const std::string& json)
{
    kelmar::EffectSlot slot;
    slot.id = "s";
    slot.kind = kind;
    slot.nickname = "n";
    slot.settingsJSON.assign(json.begin(), json.end());
    return slot;
}

nlohmann::json sentJSON(const kelmar::EffectSlot& slot)
{
    return nlohmann::json::parse(std::string(slot.settingsJSON.begin(), slot.settingsJSON.end()));
}

struct Pushed {
    std::vector<kelmar::EffectSlot> slots;
    auto handler()
    {
        return [this](const kelmar::EffectSlot& s) { slots.push_back(s); };
    }
};

TEST(SlotSettingsEditorTest, CompressorFallsBackAndSendsVoicingAtOnce)
{
    Pushed pushed;
    CompressorEditorModel model(slotOf(kelmar::EffectKind::compressor, ""), pushed.handler());
    model.appear();
    EXPECT_EQ(model.settings().amount, 0.35);
    EXPECT_EQ(model.settings().voicing, kelmar::CompressorVoicing::music);
    EXPECT_EQ(model.accessibilityLabel(), "compression amount 35 percent");
    EXPECT_TRUE(pushed.slots.empty());
    model.chooseVoicing(kelmar::CompressorVoicing::podcast);
    ASSERT_EQ(pushed.slots.size(), 1u);
    EXPECT_EQ(sentJSON(pushed.slots[0]),
        (nlohmann::json{{"amount", 0.35}, {"voicing", "podcast"}, {"enabled", true}}));

    // A stored disabled record keeps its values; the first push switches it on.
    CompressorEditorModel stored(
        slotOf(kelmar::EffectKind::compressor, R"({"amount":0.8,"voicing":"voice","enabled":false})"),
        pushed.handler());
    stored.appear();
    EXPECT_FALSE(stored.settings().enabled);
    EXPECT_EQ(stored.settings().voicing, kelmar::CompressorVoicing::voice);
    stored.push();
    EXPECT_EQ(sentJSON(pushed.slots.back()), (nlohmann::json{{"amount", 0.8}, {"voicing", "voice"}, {"enabled", true}}));
}

TEST(SlotSettingsEditorTest, NoiseSuppressorPercentTruncatesAndPresetsAlwaysPush)
{
    Pushed pushed;
    NoiseSuppressorEditorModel model(slotOf(kelmar::EffectKind::noiseSuppressor, "{}"), pushed.handler());
    model.appear();
    EXPECT_EQ(model.settings().amount, 0.5);
    struct Case {
        double amount;
        const char* text;
    };
    for (const Case c : {Case{0.57, "56%"}, Case{0.55, "55%"}, Case{0.3, "30%"}, Case{1, "100%"}}) {
        model.editableSettings().amount = c.amount;
        EXPECT_EQ(model.percentText(), c.text) << c.amount;
    }
    model.choosePreset(NoiseSuppressorEditorModel::presets[1].second);
    model.choosePreset(NoiseSuppressorEditorModel::presets[1].second);
    ASSERT_EQ(pushed.slots.size(), 2u);
    EXPECT_EQ(sentJSON(pushed.slots[1]), (nlohmann::json{{"amount", 0.55}, {"enabled", true}}));
}

TEST(SlotSettingsEditorTest, DragsSendOnlyWhenFinishedAndOnlySettingsChange)
{
    Pushed pushed;
    kelmar::EffectSlot slot = slotOf(kelmar::EffectKind::balancePan, "broken");
    slot.bypassed = true;
    BalanceEditorModel balance(slot, pushed.handler());
    balance.appear();
    for (double v : {-0.4, -0.1, 0.0}) balance.editableSettings().balance = v;
    EXPECT_TRUE(pushed.slots.empty());
    balance.push();
    balance.center();
    ASSERT_EQ(pushed.slots.size(), 2u);
    for (const auto& sent : pushed.slots) {
        EXPECT_EQ(sentJSON(sent), (nlohmann::json{{"balance", 0.0}, {"enabled", true}}));
        auto rest = sent;
        rest.settingsJSON = slot.settingsJSON;
        EXPECT_EQ(rest, slot);
    }

    LevelerEditorModel leveler(slotOf(kelmar::EffectKind::magicBoost, ""), pushed.handler());
    leveler.appear();
    EXPECT_EQ(leveler.settings().amount, 0.5);
    leveler.editableSettings().amount = 0.7;
    leveler.editableSettings().amount = 0.9;
    leveler.push();
    ASSERT_EQ(pushed.slots.size(), 3u);
    EXPECT_EQ(sentJSON(pushed.slots[2]), (nlohmann::json{{"amount", 0.9}, {"enabled", true}}));
}

} // namespace
