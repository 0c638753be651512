#include "TolvanAppModel/GlobalListeningModel.hpp"

#include "TolvanAppModel/Tokens.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace tolvan;
using kelmar::GlobalListeningSettings;
using kelmar::ListeningEQBand;
using kelmar::ListeningFilterKind;

namespace {

kelmar::AUComponentKey effect(const std::string& name, const std::string& maker = "Kelmar Labs")
{
    return {0x61756678 /* aufx */, 0x64656c79, 0x4b6c6d72, name, maker};
}

kelmar::EffectSlot pluginSlot(const std::string& id, const std::string& name, bool bypassed = false)
{
    return {id, kelmar::EffectKind::audioUnit, "", bypassed, {}, effect(name)};
}

struct OpenedEditor {
    kelmar::EffectSlot slot;
    std::string appName;
    GlobalListeningModel::EditorChangeHandler onChange;
};

// The client, the editors and the main queue as the editor sees them.
struct GlobalListeningTest : testing::Test {
    GlobalListeningSettings stored = GlobalListeningSettings::off();
    std::vector<GlobalListeningSettings> sent;
    int syncs = 0;
    int rescans = 0;
    std::vector<OpenedEditor> opened;
    std::vector<std::string> closed;
    std::vector<std::string> calls; // "close:" / "open:" / "send" in order
    std::vector<std::pair<double, std::function<void()>>> later;
    int nextID = 1;

    GlobalListeningModel::Ports ports()
    {
        GlobalListeningModel::Ports p;
        p.stored = [this] { return stored; };
        // Like the client: stored at once, then sent.
        p.store = [this](const GlobalListeningSettings& value) {
            stored = value;
            sent.push_back(value);
            calls.push_back("send");
        };
        p.syncLocalConfig = [this] { ++syncs; };
        p.rescanAudioUnits = [this] { ++rescans; };
        p.openEditor = [this](const kelmar::EffectSlot& slot, const std::string& app, auto onChange) {
            opened.push_back({slot, app, onChange});
            calls.push_back("open:" + slot.id);
        };
        p.closeEditor = [this](const std::string& id) {
            closed.push_back(id);
            calls.push_back("close:" + id);
        };
        p.after = [this](double seconds, std::function<void()> work) { later.emplace_back(seconds, std::move(work)); };
        p.newSlotID = [this] { return "SLOT-" + std::to_string(nextID++); };
        return p;
    }

    std::unique_ptr<GlobalListeningModel> shown()
    {
        auto model = std::make_unique<GlobalListeningModel>(ports());
        model->appear();
        return model;
    }

    void runLater()
    {
        auto work = std::move(later);
        later.clear();
        for (auto& [seconds, job] : work) job();
    }
};

TEST_F(GlobalListeningTest, OpensFromTheStoredSettingsAfterRereadingTheConfiguration)
{
    stored.enabled = true;
    stored.balancer.targetDBFS = -24;
    GlobalListeningModel model(ports());
    EXPECT_EQ(model.draft(), GlobalListeningSettings::off());
    EXPECT_EQ(model.selectedID(), "bell-2");

    model.appear();
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(model.draft(), stored);
    EXPECT_TRUE(sent.empty());
}

TEST_F(GlobalListeningTest, OffSettingsShowTheEightFlatBandsWithTheFourthSelected)
{
    const auto model = shown();
    ASSERT_EQ(model->draft().equalizer.bands.size(), 8u);
    EXPECT_EQ(model->selectedIndex(), std::optional<std::size_t>(3));
    std::vector<std::string> captions;
    for (const auto& band : model->draft().equalizer.bands) captions.push_back(GlobalListeningModel::shortName(band));
    EXPECT_EQ(captions, (std::vector<std::string>{"HP", "LOW", "1", "2", "3", "4", "HIGH", "LP"}));
}

TEST_F(GlobalListeningTest, ASliderDragSendsOnceAtTheEndAndHoldsAgainstStoredChanges)
{
    const auto model = shown();
    model->setEditing(true);
    for (const double target : {-21.0, -24.5, -27.9}) {
        model->setBalancerTarget(target);
        EXPECT_EQ(GlobalListeningModel::targetReadout(model->draft().balancer.targetDBFS),
            GlobalListeningModel::targetReadout(target));
    }
    EXPECT_TRUE(sent.empty());

    // Another window changes the stored value while the slider is held.
    stored.balancer.strengthPercent = 80;
    model->storedMayHaveChanged();
    EXPECT_EQ(model->draft().balancer.strengthPercent, 50);
    EXPECT_EQ(model->draft().balancer.targetDBFS, -27.9);

    model->setEditing(false);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].balancer.targetDBFS, -27.9);
    EXPECT_EQ(sent[0].balancer.strengthPercent, 50); // the working copy wins
}

TEST_F(GlobalListeningTest, FollowsStoredChangesOnlyWhenTheyDiffer)
{
    const auto model = shown();
    model->setBalancerStrength(30); // moved, not yet committed
    model->storedMayHaveChanged();  // nothing new stored: the working copy stays
    EXPECT_EQ(model->draft().balancer.strengthPercent, 30);

    stored.enabled = true; // a rolled-back or outside change arrives
    model->storedMayHaveChanged();
    EXPECT_EQ(model->draft(), stored);
}

TEST_F(GlobalListeningTest, SwitchesAndResetCommitAtOnce)
{
    struct Case {
        const char* name;
        std::function<void(GlobalListeningModel&)> act;
        std::function<bool(const GlobalListeningSettings&)> expect;
    };
    const std::vector<Case> cases{
        {"processing", [](auto& m) { m.setEnabled(true); }, [](const auto& s) { return s.enabled; }},
        {"balancer", [](auto& m) { m.setBalancerEnabled(true); }, [](const auto& s) { return s.balancer.enabled; }},
        {"band switch", [](auto& m) { m.setBandEnabled(0, true); },
            [](const auto& s) { return s.equalizer.bands[0].enabled; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stored = GlobalListeningSettings::off();
        sent.clear();
        const auto model = shown();
        c.act(*model);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(c.expect(sent[0]));
        EXPECT_EQ(model->draft(), sent[0]);
    }
}

TEST_F(GlobalListeningTest, ResetFlattensTheBandsAndKeepsEverythingElse)
{
    stored.enabled = true;
    stored.balancer = {true, -18, 70};
    stored.audioUnitSlots = {pluginSlot("A", "Delay")};
    stored.equalizer.bands[2].gainDB = 6;
    stored.equalizer.bands[0].enabled = true;
    const auto model = shown();
    model->selectBand("high-shelf");

    model->resetEQ();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].equalizer, kelmar::ListeningEQSettings::flat());
    EXPECT_TRUE(sent[0].enabled);
    EXPECT_EQ(sent[0].balancer, stored.balancer);
    EXPECT_EQ(sent[0].audioUnitSlots.size(), 1u);
    EXPECT_EQ(model->selectedID(), "high-shelf");
}

TEST_F(GlobalListeningTest, StatusLineFollowsWhatTheSettingsChange)
{
    struct Case {
        const char* name;
        std::function<void(GlobalListeningSettings&)> set;
        const char* text;
        bool accent;
    };
    const std::vector<Case> cases{
        {"off", [](auto&) {}, "Off until you switch it on", false},
        {"off with a shaped band", [](auto& s) { s.equalizer.bands[3].gainDB = 4; }, "Off until you switch it on",
            false},
        {"on and flat", [](auto& s) { s.enabled = true; }, "Ready — shape the EQ or enable balance", false},
        {"balancer at zero",
            [](auto& s) {
                s.enabled = true;
                s.balancer = {true, -20, 0};
            },
            "Ready — shape the EQ or enable balance", false},
        {"balancer at 0.1 %",
            [](auto& s) {
                s.enabled = true;
                s.balancer = {true, -20, 0.1};
            },
            "Ready — shape the EQ or enable balance", false},
        {"balancer above 0.1 %",
            [](auto& s) {
                s.enabled = true;
                s.balancer = {true, -20, 0.2};
            },
            "Shaping eligible apps", true},
        {"high-pass on, no gain",
            [](auto& s) {
                s.enabled = true;
                s.equalizer.bands[0].enabled = true;
            },
            "Shaping eligible apps", true},
        {"active plug-in",
            [](auto& s) {
                s.enabled = true;
                s.audioUnitSlots = {pluginSlot("A", "Delay")};
            },
            "Shaping eligible apps", true},
        {"bypassed plug-in",
            [](auto& s) {
                s.enabled = true;
                s.audioUnitSlots = {pluginSlot("A", "Delay", true)};
            },
            "Ready — shape the EQ or enable balance", false},
    };
    for (const bool light : {false, true}) {
        Tokens::light = light;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (light ? " light" : " dark"));
            stored = GlobalListeningSettings::off();
            c.set(stored);
            const auto line = shown()->statusLine();
            EXPECT_EQ(line.text, c.text);
            EXPECT_EQ(line.color, c.accent ? GlobalListeningModel::accentColor() : Tokens::dim());
        }
    }
    Tokens::light = false;
}

TEST_F(GlobalListeningTest, AccentIsDeepAmberInTheLightPaletteAndTheSignalInTheDark)
{
    Tokens::light = true;
    EXPECT_EQ(GlobalListeningModel::accentColor(), (Color{138.0 / 255, 75.0 / 255, 0, 1}));
    Tokens::light = false;
    EXPECT_EQ(GlobalListeningModel::accentColor(), Tokens::signal());
}

TEST(GlobalListeningTexts, ReadoutsTruncateTowardZero)
{
    struct Case {
        double value;
        const char* target;
        const char* strength;
    };
    for (const auto& c : std::vector<Case>{{-18.7, "-18 dBFS", "-18%"}, {99.9, "99 dBFS", "99%"},
             {-12.0, "-12 dBFS", "-12%"}, {0.4, "0 dBFS", "0%"}, {std::nan(""), "0 dBFS", "0%"}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(GlobalListeningModel::targetReadout(c.value), c.target);
        EXPECT_EQ(GlobalListeningModel::strengthReadout(c.value), c.strength);
    }
}

TEST(GlobalListeningTexts, BandCaptionsAndTitles)
{
    struct Case {
        const char* id;
        ListeningFilterKind kind;
        const char* caption;
        const char* title;
    };
    using K = ListeningFilterKind;
    for (const auto& c : std::vector<Case>{
             {"high-pass", K::highPass, "HP", "High-pass filter"},
             {"low-shelf", K::lowShelf, "LOW", "Low shelf"},
             {"bell-2", K::bell, "2", "Bell 2"},
             {"bell-12", K::bell, "2", "Bell 2"},
             {"high-shelf", K::highShelf, "HIGH", "High shelf"},
             {"low-pass", K::lowPass, "LP", "Low-pass filter"},
             {"high-pass", K::bell, "HP", "Bell s"},
             {"", K::bell, "", "Bell "},
             {"x", K::lowShelf, "x", "Low shelf"},
         }) {
        SCOPED_TRACE(c.id);
        const ListeningEQBand band(c.id, c.kind, 1000, 0, 1, true);
        EXPECT_EQ(GlobalListeningModel::shortName(band), c.caption);
        EXPECT_EQ(GlobalListeningModel::bandTitle(band), c.title);
    }
}

TEST(GlobalListeningTexts, FrequencyGainAndWidthReadouts)
{
    for (const auto& [hz, text] : std::vector<std::pair<double, std::string>>{{999.9, "999 Hz"}, {1000, "1.0 kHz"},
             {18000, "18.0 kHz"}, {35, "35 Hz"}, {12.5, "12 Hz"}, {25000, "25.0 kHz"}, {1049.9, "1.0 kHz"}}) {
        SCOPED_TRACE(hz);
        EXPECT_EQ(GlobalListeningModel::frequencyText(hz), text);
    }
    for (const auto& [gain, text] : std::vector<std::pair<double, std::string>>{
             {3, "+3.0 dB"}, {0, "+0.0 dB"}, {-0.0, "+0.0 dB"}, {-4.25, "-4.2 dB"}, {12, "+12.0 dB"}}) {
        SCOPED_TRACE(gain);
        EXPECT_EQ(GlobalListeningModel::gainReadout(gain), text);
    }
    EXPECT_EQ(GlobalListeningModel::qReadout(0.707), "0.7");
    EXPECT_EQ(GlobalListeningModel::qReadout(8), "8.0");
}

TEST_F(GlobalListeningTest, TheFrequencySliderIsLogarithmicAndShowsStoredValuesAtItsEnds)
{
    const auto model = shown();
    const double middle = (GlobalListeningModel::frequencySliderMinimum + GlobalListeningModel::frequencySliderMaximum) / 2;
    model->setBandFrequencySlider(3, middle);
    EXPECT_NEAR(model->draft().equalizer.bands[3].frequencyHz, 632.46, 0.01);
    model->setBandFrequencySlider(3, GlobalListeningModel::frequencySliderMaximum);
    EXPECT_NEAR(model->draft().equalizer.bands[3].frequencyHz, 20000, 1e-6);
    EXPECT_TRUE(sent.empty());

    EXPECT_EQ(GlobalListeningModel::frequencySliderValue(10), GlobalListeningModel::frequencySliderMinimum);
    EXPECT_EQ(GlobalListeningModel::frequencySliderValue(40000), GlobalListeningModel::frequencySliderMaximum);
    EXPECT_EQ(GlobalListeningModel::frequencySliderValue(0), GlobalListeningModel::frequencySliderMinimum);
    EXPECT_DOUBLE_EQ(GlobalListeningModel::frequencySliderValue(1024), 10);
}

TEST_F(GlobalListeningTest, BandEditsWriteTheSelectedBandAndSendAtTheEndOfTheDrag)
{
    const auto model = shown();
    model->setEditing(true);
    model->setBandGain(3, 4.5);
    model->setBandQ(3, 2.5);
    model->setBandGain(99, 4.5); // out of range: nothing
    EXPECT_TRUE(sent.empty());
    model->setEditing(false);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].equalizer.bands[3].gainDB, 4.5);
    EXPECT_EQ(sent[0].equalizer.bands[3].q, 2.5);
    EXPECT_EQ(sent[0].equalizer.bands.size(), 8u);

    model->setBandEnabled(42, true);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(GlobalListeningTest, GainRowOnlyForBellsAndShelves)
{
    using K = ListeningFilterKind;
    for (const auto& [kind, gain] : std::vector<std::pair<K, bool>>{
             {K::highPass, false}, {K::lowShelf, true}, {K::bell, true}, {K::highShelf, true}, {K::lowPass, false}}) {
        EXPECT_EQ(GlobalListeningModel::hasGain(ListeningEQBand("b", kind, 100, 0, 1, true)), gain);
    }
}

TEST_F(GlobalListeningTest, BandButtonColoursFollowSelectionStateAndProcessing)
{
    const auto model = shown();
    const auto& bands = [&]() -> const auto& { return model->draft().equalizer.bands; };
    // Off: the selected button is dim, the disabled high-pass caption dim.
    EXPECT_EQ(model->bandButtonLook(bands()[3]), (GlobalListeningModel::BandButtonLook{Tokens::bg(), Tokens::dim()}));
    EXPECT_EQ(model->bandButtonLook(bands()[0]), (GlobalListeningModel::BandButtonLook{Tokens::dim(), Tokens::node()}));
    EXPECT_EQ(model->bandButtonLook(bands()[2]), (GlobalListeningModel::BandButtonLook{Tokens::text(), Tokens::node()}));

    // On and flat, then the high-pass band switched on from its card.
    model->setEnabled(true);
    model->selectBand("high-pass");
    EXPECT_EQ(model->bandButtonLook(bands()[0]).fill, Tokens::dim());
    model->setBandEnabled(0, true);
    EXPECT_EQ(model->bandButtonLook(bands()[0]), (GlobalListeningModel::BandButtonLook{Tokens::bg(), Tokens::signal()}));
    EXPECT_EQ(model->statusLine().text, "Shaping eligible apps");
    model->selectBand("bell-1");
    EXPECT_EQ(model->bandButtonLook(bands()[0]), (GlobalListeningModel::BandButtonLook{Tokens::text(), Tokens::node()}));
    EXPECT_EQ(sent.size(), 2u); // the switch and the band's checkbox; selecting sends nothing

    // Processing off again: the selected button loses the signal colour.
    model->setEnabled(false);
    EXPECT_EQ(model->bandButtonLook(bands()[2]).fill, Tokens::dim());
    EXPECT_EQ(model->statusLine().text, "Off until you switch it on");
}

TEST_F(GlobalListeningTest, SelectionWithoutItsBandShowsNoCardUntilABandIsPicked)
{
    stored.equalizer = kelmar::ListeningEQSettings({{"low", ListeningFilterKind::lowShelf, 100, 3, 0.7, true}});
    const auto model = shown();
    EXPECT_EQ(model->selectedIndex(), std::nullopt);
    model->selectBand("low");
    EXPECT_EQ(model->selectedIndex(), std::optional<std::size_t>(0));

    // The stored bands change under the selection.
    stored.equalizer = kelmar::ListeningEQSettings::flat();
    model->storedMayHaveChanged();
    EXPECT_EQ(model->selectedIndex(), std::nullopt);
    EXPECT_EQ(model->selectedID(), "low");
}

TEST_F(GlobalListeningTest, GraphEditsHoldTheWorkingCopyAndCommitOnce)
{
    const auto model = shown();
    auto equalizer = model->draft().equalizer;
    equalizer.bands[5].gainDB = 7;
    model->graphEditingChanged(true);
    model->graphEdited(equalizer, "bell-4");
    EXPECT_EQ(model->selectedID(), "bell-4");
    EXPECT_EQ(model->selectedIndex(), std::optional<std::size_t>(5));

    stored.enabled = true; // arrives mid-drag: ignored
    model->storedMayHaveChanged();
    EXPECT_FALSE(model->draft().enabled);
    EXPECT_TRUE(sent.empty());

    model->graphEditingChanged(false);
    EXPECT_TRUE(sent.empty()); // the graph's commit callback sends
    model->graphCommitted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].equalizer.bands[5].gainDB, 7);
}

// ---- Plug-in slots

TEST_F(GlobalListeningTest, PickingAnEffectAddsASlotSendsOnceAndOpensItsEditorLater)
{
    const auto model = shown();
    model->pressAddPlugin();
    EXPECT_EQ(rescans, 1);
    EXPECT_TRUE(model->showAUBrowser());

    model->pickAudioUnit(effect("Delay"));
    EXPECT_FALSE(model->showAUBrowser());
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].audioUnitSlots.size(), 1u);
    const auto& slot = sent[0].audioUnitSlots[0];
    EXPECT_EQ(slot.id, "SLOT-1");
    EXPECT_EQ(slot.kind, kelmar::EffectKind::audioUnit);
    EXPECT_EQ(slot.nickname, "");
    EXPECT_FALSE(slot.bypassed);
    EXPECT_TRUE(slot.settingsJSON.empty());
    EXPECT_EQ(slot.auComponent, effect("Delay"));
    EXPECT_FALSE(slot.audioUnitPreset);

    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(later.size(), 1u);
    EXPECT_DOUBLE_EQ(later[0].first, 0.18);
    runLater();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].slot, slot);
    EXPECT_EQ(opened[0].appName, "Global Listening");
}

TEST_F(GlobalListeningTest, NoThirdSlotAndAddingIsOfferedAgainAfterARemoval)
{
    const auto model = shown();
    EXPECT_TRUE(model->canAddAudioUnit());
    model->addAudioUnit(effect("One"));
    EXPECT_TRUE(model->canAddAudioUnit());
    model->addAudioUnit(effect("Two"));
    EXPECT_FALSE(model->canAddAudioUnit());
    model->addAudioUnit(effect("Three"));
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(model->draft().audioUnitSlots.size(), 2u);
    EXPECT_EQ(later.size(), 2u);

    model->removeSlot("SLOT-1");
    EXPECT_TRUE(model->canAddAudioUnit());
}

TEST_F(GlobalListeningTest, UncheckingUseBypassesTheSlotWithOneRequest)
{
    stored.enabled = true;
    stored.audioUnitSlots = {pluginSlot("A", "Delay")};
    const auto model = shown();
    EXPECT_EQ(model->statusLine().text, "Shaping eligible apps");

    model->setSlotActive("A", false);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].audioUnitSlots[0].bypassed);
    EXPECT_EQ(model->statusLine().text, "Ready — shape the EQ or enable balance");

    model->setSlotActive("missing", true);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(GlobalListeningTest, RemovingClosesTheEditorFirstThenSendsTheListWithoutTheSlot)
{
    stored.audioUnitSlots = {pluginSlot("A", "Delay"), pluginSlot("B", "Reverb")};
    const auto model = shown();
    model->removeSlot("A");
    EXPECT_EQ(calls, (std::vector<std::string>{"close:A", "send"}));
    ASSERT_EQ(sent[0].audioUnitSlots.size(), 1u);
    EXPECT_EQ(sent[0].audioUnitSlots[0].id, "B");
}

TEST_F(GlobalListeningTest, SavedButOffNoteShowsOnlyWithSlotsWhileProcessingIsOff)
{
    const auto model = shown();
    EXPECT_FALSE(model->showsSavedButOffNote());
    model->addAudioUnit(effect("Delay"));
    EXPECT_TRUE(model->showsSavedButOffNote());
    model->setEnabled(true);
    EXPECT_FALSE(model->showsSavedButOffNote());
}

TEST(GlobalListeningSlots, EditorButtonFollowsTheEditorState)
{
    const auto slot = pluginSlot("A", "Delay");
    struct Case {
        const char* name;
        GlobalListeningModel::EditorSets sets;
        const char* title;
        const char* label;
    };
    for (const auto& c : std::vector<Case>{
             {"closed", {}, "Edit", "Edit Delay"},
             {"loading", {{"A"}, {"A"}, {}}, "Opening…", "Show Delay"},
             {"shown", {{"A"}, {}, {}}, "Show", "Show Delay"},
             {"failed", {{"A"}, {}, {"A"}}, "Retry", "Show Delay"},
             {"another slot's", {{"B"}, {"B"}, {"B"}}, "Edit", "Edit Delay"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GlobalListeningModel::editorButtonTitle(slot.id, c.sets), c.title);
        EXPECT_EQ(GlobalListeningModel::editorAccessibilityLabel(slot, c.sets), c.label);
        EXPECT_EQ(GlobalListeningModel::editorHelp(slot, c.sets), std::string(c.label) + " plug-in");
    }
}

TEST(GlobalListeningSlots, ASlotWithoutComponentIsAnAudioUnitWithoutMaker)
{
    kelmar::EffectSlot bare("X", kelmar::EffectKind::audioUnit, "", false, {});
    EXPECT_EQ(GlobalListeningModel::slotName(bare), "Plug-in");
    EXPECT_EQ(GlobalListeningModel::slotMaker(bare), "");
    const auto named = pluginSlot("A", "R&B <b>Delay</b>");
    EXPECT_EQ(GlobalListeningModel::slotName(named), "R&B <b>Delay</b>");
    EXPECT_EQ(GlobalListeningModel::slotMaker(named), "Kelmar Labs");
}

TEST_F(GlobalListeningTest, EditorButtonRetriesAFailedEditorByClosingItFirst)
{
    stored.audioUnitSlots = {pluginSlot("A", "Delay")};
    const auto model = shown();
    model->pressEditorButton("A", {});
    model->pressEditorButton("A", {{"A"}, {}, {"A"}});
    EXPECT_EQ(calls, (std::vector<std::string>{"open:A", "close:A", "open:A"}));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].slot, stored.audioUnitSlots[0]);
    EXPECT_EQ(opened[1].appName, "Global Listening");
    EXPECT_TRUE(sent.empty());
}

TEST_F(GlobalListeningTest, EditorStateChangesStartFromTheStoredSettingsEvenAfterTheViewIsGone)
{
    stored.enabled = true;
    stored.audioUnitSlots = {pluginSlot("A", "Delay"), pluginSlot("B", "Reverb")};
    auto model = shown();
    model->pressEditorButton("B", {});
    ASSERT_EQ(opened.size(), 1u);
    auto report = opened[0].onChange;

    // The working copy has an unsent drag; the editor's change starts from
    // what the client stores.
    model->setEditing(true);
    model->setBalancerStrength(10);
    auto changed = stored.audioUnitSlots[1];
    changed.audioUnitPreset = std::vector<std::uint8_t>{1, 2, 3};
    report(changed);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].balancer.strengthPercent, 50);
    EXPECT_EQ(sent[0].audioUnitSlots[1], changed);
    EXPECT_EQ(model->draft(), sent[0]);

    // The popover closed; the window stays and its changes still land.
    model.reset();
    changed.audioUnitPreset = std::vector<std::uint8_t>{4};
    report(changed);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].audioUnitSlots[1].audioUnitPreset, changed.audioUnitPreset);
    EXPECT_EQ(sent[1].audioUnitSlots[0], stored.audioUnitSlots[0]);

    // A slot removed meanwhile: dropped.
    stored.audioUnitSlots.pop_back();
    report(changed);
    EXPECT_EQ(sent.size(), 2u);
}

} // namespace
