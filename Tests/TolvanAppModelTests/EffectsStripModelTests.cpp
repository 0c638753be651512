// The effects strip, its slot editor and the plug-in browser without
// widgets: every edit against a stored record that changes the way the
// client's local copy does.

#include "TolvanAppModel/AudioUnitBrowserModel.hpp"
#include "TolvanAppModel/EffectsStripModel.hpp"

#include "KelmarCore/BundledHeadphoneProfiles.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "TestSupport/TempDir.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace tolvan;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

nlohmann::json settingsOf(const kelmar::EffectSlot& slot)
{
    return nlohmann::json::parse(std::string(slot.settingsJSON.begin(), slot.settingsJSON.end()));
}

kelmar::EffectSlot slotOf(const std::string& id, kelmar::EffectKind kind = kelmar::EffectKind::compressor)
{
    return kelmar::EffectSlot(id, kind, "", false, {});
}

kelmar::AUComponentKey gainKey() { return {0x61756678, 0x6761696e, 0x546c766e, "Gain", "Tolvan"}; }

// The application's record as the client's local copy keeps it, and what
// the strip asked of the world.
struct World {
    AppAudioState record = [] {
        AppAudioState r;
        r.id = "com.example.music";
        r.displayName = "Music";
        return r;
    }();
    std::vector<kelmar::ChainSettings> chains;
    std::vector<TolvanRequest> requests;
    int syncs = 0;
    int rescans = 0;
    std::optional<std::filesystem::path> chosenFile;
    int panels = 0;
    std::vector<std::string> failures;
    std::vector<std::pair<kelmar::EffectSlot, SlotHandler>> opened;
    std::vector<std::string> closed;
    std::vector<std::pair<double, std::function<void()>>> timers;
    int nextID = 1;

    EffectsStripModel::Ports ports()
    {
        EffectsStripModel::Ports p;
        p.record = [this] { return record; };
        p.setChain = [this](const kelmar::ChainSettings& chain) {
            chains.push_back(chain);
            record.chain = chain;
        };
        p.send = [this](const TolvanRequest& r) { requests.push_back(r); };
        p.syncLocalConfigSoon = [this] { ++syncs; };
        p.rescanAudioUnits = [this] { ++rescans; };
        p.chooseProfileFile = [this] {
            ++panels;
            return chosenFile;
        };
        p.reportFailure = [this](const std::string& text) { failures.push_back(text); };
        p.openEditor = [this](const kelmar::EffectSlot& slot, SlotHandler onChange) {
            opened.emplace_back(slot, std::move(onChange));
        };
        p.closeEditor = [this](const std::string& id) { closed.push_back(id); };
        p.after = [this](double seconds, std::function<void()> work) { timers.emplace_back(seconds, std::move(work)); };
        p.newSlotID = [this] { return "SLOT-" + std::to_string(nextID++); };
        return p;
    }

    std::vector<std::string> slotIDs() const
    {
        std::vector<std::string> ids;
        for (const auto& s : record.chain.slots) ids.push_back(s.id);
        return ids;
    }
};

struct StripTest : ::testing::Test {
    World world;
    EffectsStripModel strip{"com.example.music", "Music", world.ports()};
};

TEST_F(StripTest, AddMenuListsTheEffectsProfilesAndPluginsInOrder)
{
    const auto entries = EffectsStripModel::addEffectMenuEntries();
    std::vector<std::string> ids;
    for (const auto& e : entries) {
        ids.push_back(e.id);
        EXPECT_FALSE(e.selected) << e.id;
        EXPECT_EQ(e.enabled, e.kind == StableMenuEntry::Kind::action) << e.id;
    }
    std::vector<std::string> expected{"eq10", "compressor", "noise-suppressor", "magic-boost", "headphone-divider",
        "headphone-heading"};
    for (const auto& p : kelmar::BundledHeadphoneProfiles::all()) expected.push_back("headphones:" + p.id);
    for (const char* id : {"import-headphones", "balance-pan", "audio-unit-divider", "audio-unit"})
        expected.push_back(id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(entries[6].title, kelmar::BundledHeadphoneProfiles::all().front().name);
    EXPECT_EQ(entries.back().title, "LV2 Plug-in\u2026");
}

TEST_F(StripTest, EachAddChoiceAppendsANewSlotWithItsInitialSettings)
{
    const auto& profile = kelmar::BundledHeadphoneProfiles::all().front();
    struct Case {
        std::string id;
        kelmar::EffectKind kind;
        nlohmann::json settings;
    };
    const std::vector<Case> cases{
        {"eq10", kelmar::EffectKind::eq10, kelmar::EQ10Settings::flat().toJSON()},
        {"compressor", kelmar::EffectKind::compressor, {{"amount", 0.35}, {"voicing", "music"}, {"enabled", true}}},
        {"noise-suppressor", kelmar::EffectKind::noiseSuppressor, {{"amount", 0.5}, {"enabled", true}}},
        {"magic-boost", kelmar::EffectKind::magicBoost, {{"amount", 0.5}, {"enabled", true}}},
        {"balance-pan", kelmar::EffectKind::balancePan, {{"balance", 0.0}, {"enabled", true}}},
        {"headphones:" + profile.id, kelmar::EffectKind::headphoneEQ, profile.toJSON()},
    };
    world.record.chain.slots.push_back(slotOf("FIRST"));
    for (const auto& c : cases) {
        const auto before = world.record.chain.slots.size();
        strip.handleAddMenuSelection(c.id);
        ASSERT_EQ(world.record.chain.slots.size(), before + 1) << c.id;
        const auto& added = world.record.chain.slots.back();
        EXPECT_EQ(added.kind, c.kind) << c.id;
        EXPECT_EQ(settingsOf(added), c.settings) << c.id;
        EXPECT_EQ(added.nickname, "");
        EXPECT_FALSE(added.bypassed);
        EXPECT_FALSE(added.auComponent);
        EXPECT_FALSE(added.audioUnitPreset);
    }
    EXPECT_EQ(world.record.chain.slots.front().id, "FIRST");
    EXPECT_EQ(world.chains.size(), cases.size());

    // The same effect twice: two ids, in the order added.
    strip.handleAddMenuSelection("compressor");
    strip.handleAddMenuSelection("compressor");
    const auto ids = world.slotIDs();
    EXPECT_EQ(ids[ids.size() - 2], "SLOT-7");
    EXPECT_EQ(ids.back(), "SLOT-8");

    // Ids the menu never offers, or a profile not in the table, add nothing.
    const auto count = world.chains.size();
    for (const char* id : {"headphones:nope", "headphones:", "headphone-divider", "headphone-heading", "eq10 ", ""})
        strip.handleAddMenuSelection(id);
    EXPECT_EQ(world.chains.size(), count);
}

TEST_F(StripTest, PluginChoiceRescansAndThePickOpensItsWindowShortlyAfter)
{
    strip.handleAddMenuSelection("audio-unit");
    EXPECT_TRUE(strip.showAUBrowser());
    EXPECT_EQ(world.rescans, 1);
    EXPECT_TRUE(world.chains.empty());
    strip.dismissAUBrowser();
    EXPECT_FALSE(strip.showAUBrowser());
    EXPECT_TRUE(world.chains.empty()) << "dismissing adds nothing";

    strip.handleAddMenuSelection("audio-unit");
    strip.pickAudioUnit(gainKey());
    EXPECT_FALSE(strip.showAUBrowser());
    ASSERT_EQ(world.record.chain.slots.size(), 1u);
    const auto added = world.record.chain.slots[0];
    EXPECT_EQ(added.kind, kelmar::EffectKind::audioUnit);
    EXPECT_EQ(added.auComponent, gainKey());
    EXPECT_TRUE(added.settingsJSON.empty());
    EXPECT_TRUE(world.opened.empty()) << "the window opens later";
    ASSERT_EQ(world.timers.size(), 1u);
    EXPECT_DOUBLE_EQ(world.timers[0].first, 0.18);
    world.timers[0].second();
    ASSERT_EQ(world.opened.size(), 1u);
    EXPECT_EQ(world.opened[0].first, added);

    // A captured state reaches the stored chain.
    auto captured = added;
    captured.audioUnitPreset = bytesOf("state");
    world.opened[0].second(captured);
    EXPECT_EQ(world.record.chain.slots[0].audioUnitPreset, bytesOf("state"));

    // Removing it closes its window without a last capture.
    strip.remove(added.id);
    EXPECT_EQ(world.closed, std::vector<std::string>{added.id});
    EXPECT_TRUE(world.record.chain.slots.empty());
}

TEST_F(StripTest, ReplaceRemoveAndMoveSendTheWholeChain)
{
    world.record.chain.slots = {slotOf("A"), slotOf("B"), slotOf("C")};
    world.record.chain.overdrive = kelmar::OverdriveSettings(2.0);
    world.record.pinnedEffectIDs = {"B"};

    auto changed = slotOf("B");
    changed.nickname = "voice";
    strip.replace(changed);
    EXPECT_EQ(world.record.chain.slots[1].nickname, "voice");
    strip.replace(slotOf("Z"));
    EXPECT_EQ(world.slotIDs(), (std::vector<std::string>{"A", "B", "C"})) << "an unknown slot changes nothing";
    EXPECT_EQ(world.chains.size(), 2u) << "but is still sent";

    struct Move {
        std::string id;
        bool up;
        std::vector<std::string> order;
    };
    for (const auto& m : std::vector<Move>{{"A", true, {"A", "B", "C"}}, {"C", false, {"A", "B", "C"}},
             {"B", true, {"B", "A", "C"}}, {"B", false, {"A", "B", "C"}}, {"A", false, {"B", "A", "C"}}}) {
        const auto sent = world.chains.size();
        strip.move(m.id, m.up);
        EXPECT_EQ(world.chains.size(), sent + 1) << "sent also when unchanged";
        EXPECT_EQ(world.slotIDs(), m.order) << m.id << (m.up ? " up" : " down");
    }

    strip.remove("B");
    EXPECT_EQ(world.slotIDs(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(world.record.pinnedEffectIDs, std::vector<std::string>{"B"}) << "the pin stays stored";
    EXPECT_EQ(world.record.chain.overdrive.multiplier, 2.0);
    EXPECT_TRUE(world.requests.empty());
}

TEST_F(StripTest, PinsToggleThroughTheirOwnRequest)
{
    world.record.pinnedEffectIDs = {"A", "B"};
    struct Case {
        std::string id;
        std::vector<std::string> sent;
    };
    for (const auto& c : std::vector<Case>{{"A", {"B"}}, {"C", {"A", "B", "C"}}}) {
        world.requests.clear();
        strip.togglePin(c.id);
        ASSERT_EQ(world.requests.size(), 1u);
        const auto* pins = std::get_if<TolvanRequest::SetPinnedEffects>(&world.requests[0].value);
        ASSERT_TRUE(pins);
        EXPECT_EQ(pins->bundleID, "com.example.music");
        EXPECT_EQ(pins->slotIDs, c.sent) << c.id;
    }
    EXPECT_EQ(world.syncs, 2);
    EXPECT_TRUE(world.chains.empty()) << "the local copy waits for the reload";
    EXPECT_TRUE(strip.isPinned("A"));
    EXPECT_FALSE(strip.isPinned("C"));
}

TEST_F(StripTest, BypassRestoreAndBoostStepsAreChainEdits)
{
    world.record.chain.slots = {slotOf("A")};
    strip.toggleBypassAll();
    EXPECT_TRUE(world.record.chain.bypassed);
    EXPECT_EQ(EffectsStripModel::rowOpacity(world.record.chain), 0.45);
    strip.toggleBypassAll();
    EXPECT_FALSE(world.record.chain.bypassed);
    strip.toggleBypassAll();
    strip.restore();
    EXPECT_FALSE(world.record.chain.bypassed);
    strip.restore();
    EXPECT_FALSE(world.record.chain.bypassed);
    EXPECT_EQ(world.chains.size(), 5u);

    strip.selectBoost(3.0);
    EXPECT_EQ(world.record.chain.overdrive.multiplier, 3.0);
    EXPECT_EQ(world.record.chain.slots.size(), 1u);
    EXPECT_TRUE(world.requests.empty()) << "the boost travels in the chain only";

    struct Look {
        double stored;
        std::vector<bool> highlighted;
    };
    for (const auto& l : std::vector<Look>{{1.0, {true, false, false, false}}, {2.004, {false, true, false, false}},
             {1.5, {false, false, false, false}}, {4.0, {false, false, false, true}}}) {
        kelmar::ChainSettings chain;
        chain.overdrive.multiplier = l.stored;
        std::vector<bool> highlighted;
        for (double step : kelmar::OverdriveSettings::steps)
            highlighted.push_back(EffectsStripModel::boostStepSelected(chain, step));
        EXPECT_EQ(highlighted, l.highlighted) << l.stored;
    }
    std::vector<std::string> titles;
    for (double step : kelmar::OverdriveSettings::steps) titles.push_back(EffectsStripModel::boostStepTitle(step));
    EXPECT_EQ(titles, (std::vector<std::string>{"100%", "200%", "300%", "400%"}));

    const auto off = strip.bypassAllLook(false);
    const auto on = strip.bypassAllLook(true);
    EXPECT_EQ(off.title, "Bypass All");
    EXPECT_EQ(off.symbol, "power");
    EXPECT_EQ(off.accessibility, "Bypass all effects for Music");
    EXPECT_EQ(on.title, "Bypassed");
    EXPECT_EQ(on.background, Tokens::meterGreen());
    EXPECT_EQ(on.accessibility, "Restore effects for Music");
}

TEST_F(StripTest, HeadphoneImportAddsTheProfileOrSaysWhyNot)
{
    TempDir folder;
    const auto write = [&](const std::string& name, const std::string& text) {
        const auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const std::string good = "Preamp: -6.2 dB\nFilter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70\n"
                             "Filter 2: ON PK Fc 210 Hz Gain -3.1 dB Q 1.41\n";
    std::string atLimit = good;
    atLimit.resize(EffectsStripModel::profileFileLimit, '\n');
    std::string overLimit = atLimit + "\n";

    struct Case {
        std::string name;
        std::optional<std::filesystem::path> file;
        bool adds;
        std::string failure; // "" when nothing is reported
    };
    const std::vector<Case> cases{
        {"cancelled", std::nullopt, false, ""},
        {"good", write("My Cans ParametricEQ.txt", good), true, ""},
        {"exactly 1 MiB", write("Big.txt", atLimit), true, ""},
        {"over 1 MiB", write("Huge.txt", overLimit), false,
            "Couldn't import the headphone profile: the file is larger than 1 MiB."},
        {"missing", folder.path() / "gone.txt", false, "Couldn't import the headphone profile: the file could not be read."},
        {"not UTF-8", write("Latin.txt", "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1 \xe9\xff\n"), false,
            "Couldn't import the headphone profile: the file is not UTF-8 text."},
        {"bad line", write("Bad.txt", "Preamp: -1 dB\nFilter 1: ON PK Fc lots Hz\n"), false,
            "Couldn't import the headphone profile: cannot parse line: Filter 1: ON PK Fc lots Hz."},
        {"no filters", write("Empty.txt", "Preamp: -1 dB\n"), false,
            "Couldn't import the headphone profile: no filters found in profile."},
    };
    for (const auto& c : cases) {
        world.chosenFile = c.file;
        world.failures.clear();
        const auto before = world.record.chain.slots.size();
        strip.handleAddMenuSelection("import-headphones");
        EXPECT_EQ(world.record.chain.slots.size(), before + (c.adds ? 1 : 0)) << c.name;
        if (c.failure.empty())
            EXPECT_TRUE(world.failures.empty()) << c.name;
        else
            EXPECT_EQ(world.failures, std::vector<std::string>{c.failure}) << c.name;
    }
    EXPECT_EQ(world.panels, static_cast<int>(cases.size()));
    const auto profile = kelmar::HeadphoneProfile::fromJSON(settingsOf(world.record.chain.slots[0]));
    EXPECT_EQ(profile.name, "My Cans ParametricEQ");
    EXPECT_EQ(profile.filters.size(), 2u);
    EXPECT_EQ(world.record.chain.slots[0].kind, kelmar::EffectKind::headphoneEQ);
    EXPECT_EQ(SlotEditorModel::title(world.record.chain.slots[0]), "Headphone EQ: My Cans ParametricEQ");
}

// ---- Slot editor

TEST(SlotEditorTest, TitlesNameTheKindNeverTheNickname)
{
    auto headphone = slotOf("h", kelmar::EffectKind::headphoneEQ);
    auto plugin = slotOf("p", kelmar::EffectKind::audioUnit);
    auto bare = slotOf("q", kelmar::EffectKind::audioUnit);
    headphone.settingsJSON = bytesOf(kelmar::BundledHeadphoneProfiles::all().front().toJSON().dump());
    plugin.auComponent = gainKey();
    auto unreadable = slotOf("u", kelmar::EffectKind::headphoneEQ);
    unreadable.settingsJSON = bytesOf("{");
    struct Case {
        kelmar::EffectSlot slot;
        std::string title;
    };
    for (const auto& c : std::vector<Case>{{slotOf("e", kelmar::EffectKind::eq10), "10-Band EQ"},
             {slotOf("c", kelmar::EffectKind::compressor), "Compressor"},
             {slotOf("m", kelmar::EffectKind::magicBoost), "Magic Boost"},
             {slotOf("b", kelmar::EffectKind::balancePan), "Balance"},
             {slotOf("n", kelmar::EffectKind::noiseSuppressor), "Noise Suppressor"},
             {headphone, "Headphone EQ: " + kelmar::BundledHeadphoneProfiles::all().front().name},
             {unreadable, "Headphone EQ"}, {plugin, "Gain (Tolvan)"}, {bare, "Plug-in"}}) {
        auto named = c.slot;
        named.nickname = "Mine";
        EXPECT_EQ(SlotEditorModel::title(named), c.title);
        EXPECT_EQ(SlotEditorModel(c.slot, {}).shownName(), c.title);
        EXPECT_EQ(SlotEditorModel(named, {}).shownName(), "Mine");
    }
}

TEST(SlotEditorTest, HeaderItemsFollowPinWindowAndBypass)
{
    using Id = SlotEditorModel::HeaderItem::Id;
    auto compressor = slotOf("c");
    compressor.nickname = "Voice chain";
    auto plugin = slotOf("p", kelmar::EffectKind::audioUnit);
    plugin.auComponent = gainKey();
    const auto ids = [](const std::vector<SlotEditorModel::HeaderItem>& items) {
        std::vector<Id> result;
        for (const auto& i : items) result.push_back(i.id);
        return result;
    };
    const SlotEditorModel c(compressor, {});
    EXPECT_EQ(ids(c.headerItems(false, true, false)),
        (std::vector<Id>{Id::moveUp, Id::moveDown, Id::rename, Id::pin, Id::enable, Id::edit, Id::remove}));
    EXPECT_EQ(ids(c.headerItems(false, false, false)),
        (std::vector<Id>{Id::moveUp, Id::moveDown, Id::rename, Id::enable, Id::edit, Id::remove}));
    const auto items = c.headerItems(false, true, false);
    EXPECT_EQ(items.back().accessibility, "Remove Compressor") << "labels use the title, not the nickname";
    EXPECT_EQ(items[0].accessibility, "Move Compressor up");
    EXPECT_EQ(items[3].symbol, "pin");
    EXPECT_EQ(items[3].help, "Pin as a one-click toggle on the app row");
    EXPECT_EQ(items[4].help, "Bypass");
    const auto pinned = c.headerItems(true, true, false);
    EXPECT_EQ(pinned[3].symbol, "pin.fill");
    EXPECT_EQ(pinned[3].accessibility, "Unpin Compressor from the app row");
    EXPECT_EQ(pinned[3].tint, Tokens::signal());

    const SlotEditorModel p(plugin, {});
    const auto closed = p.headerItems(false, true, false);
    const auto open = p.headerItems(false, true, true);
    EXPECT_EQ(closed[5].id, Id::pluginWindow);
    EXPECT_EQ(closed[5].symbol, "macwindow");
    EXPECT_EQ(closed[5].accessibility, "Open Gain (Tolvan) plug-in window");
    EXPECT_EQ(open[5].symbol, "macwindow.badge.minus");
    EXPECT_EQ(open[5].help, "Close the plug-in's original window");
    EXPECT_EQ(SlotEditorModel::pluginButtonTitle(true), "Close Plug-in Window");
    EXPECT_EQ(SlotEditorModel::pluginButtonTitle(false), "Open Plug-in Window");
    // Without a component the window button still shows.
    EXPECT_EQ(SlotEditorModel(slotOf("q", kelmar::EffectKind::audioUnit), {}).headerItems(false, true, false)[5].id,
        Id::pluginWindow);
}

TEST(SlotEditorTest, RenameAndSwitchHandBackTheSlotExpandingSendsNothing)
{
    std::vector<kelmar::EffectSlot> sent;
    auto slot = slotOf("c");
    slot.nickname = "Old";
    SlotEditorModel model(slot, [&](const kelmar::EffectSlot& s) { sent.push_back(s); });

    model.toggleExpanded();
    model.toggleExpanded();
    EXPECT_TRUE(sent.empty());

    model.startRename();
    EXPECT_TRUE(model.editingName());
    EXPECT_EQ(model.nickname(), "Old");
    model.setNickname("  Spaced ");
    model.commitRename();
    EXPECT_FALSE(model.editingName());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].nickname, "  Spaced ") << "kept exactly as typed";
    model.startRename();
    model.setNickname("");
    model.commitRename();
    EXPECT_EQ(sent[1].nickname, "");
    model.setSlot(sent[1]);
    EXPECT_EQ(model.shownName(), "Compressor");

    model.setEnabledSwitch(false);
    EXPECT_TRUE(sent.back().bypassed);
    auto expected = sent[1];
    expected.bypassed = true;
    EXPECT_EQ(sent.back(), expected) << "nothing else changes";
    model.setSlot(sent.back());
    EXPECT_EQ(model.nameColor(), Tokens::faint());
    EXPECT_EQ(model.headerItems(false, true, false)[4].help, "Enable");
    model.setEnabledSwitch(true);
    EXPECT_FALSE(sent.back().bypassed);
}

// ---- Plug-in browser

AudioUnitInfo unit(const std::string& name, const std::string& maker)
{
    AudioUnitInfo info;
    info.key = {0x61756678, static_cast<std::uint32_t>(name.size()), 1, name, maker};
    info.id = name + "/" + maker;
    return info;
}

TEST(AudioUnitBrowserTest, SearchGroupsAndEmptyTexts)
{
    const std::vector<AudioUnitInfo> units{unit("Zeta Verb", "acme"), unit("Delay", "Tolvan"), unit("GAIN", "Tolvan"),
        unit("Comp", "Acme"), unit("Wide Pan", "Blue Cat"), unit("Alpha", "Tolvan")};
    const auto shape = [&](const std::string& search) {
        std::vector<std::string> result;
        for (const auto& g : AudioUnitBrowserModel::groups(units, search)) {
            std::string line = g.maker + ":";
            for (const auto& u : g.units) line += " " + u.key.name;
            result.push_back(line);
        }
        return result;
    };
    using Lines = std::vector<std::string>;
    struct Case {
        std::string search;
        Lines groups;
    };
    for (const auto& c : std::vector<Case>{
             {"", {"Acme: Comp", "Blue Cat: Wide Pan", "Tolvan: Delay GAIN Alpha", "acme: Zeta Verb"}},
             {"gain", {"Tolvan: GAIN"}},
             {"tolv", {"Tolvan: Delay GAIN Alpha"}},
             {" ", {"Blue Cat: Wide Pan", "acme: Zeta Verb"}},
             {"ACME", {"Acme: Comp", "acme: Zeta Verb"}},
             {"nothing", {}},
         })
        EXPECT_EQ(shape(c.search), c.groups) << "'" << c.search << "'";

    EXPECT_EQ(AudioUnitBrowserModel::countText(units), "6 installed");
    EXPECT_EQ(AudioUnitBrowserModel::emptyText(units, "nothing"), "No installed plug-ins match \u201cnothing\u201d.");
    EXPECT_EQ(AudioUnitBrowserModel::emptyText(units, "gain"), "");
    EXPECT_EQ(AudioUnitBrowserModel::countText({}), "0 installed");
    EXPECT_EQ(AudioUnitBrowserModel::emptyText({}, "x"),
        "No LV2 plug-ins installed yet. Install some with your package manager, then choose the rescan arrow beside "
        "the search.");
    EXPECT_TRUE(AudioUnitBrowserModel::groups({}, "").empty());
}

} // namespace

namespace {

// The running application's ports: a profile the parser rejects reaches the
// client's banner, a good one the client's chain.
TEST(StripOverTheClient, ImportFailuresReachTheBannerAndProfilesTheChain)
{
    TempDir home;
    TolvanClient::Environment environment;
    environment.storeBase = home.path() / "Tolvan";
    environment.send = [](const TolvanRequest&, double) { return TolvanReply{true, "", std::nullopt, std::nullopt}; };
    environment.pollsOnTimer = false;
    environment.interfaceStyle = [] { return std::string(); };
    TolvanClient client(environment);

    std::filesystem::path chosen = home.path() / "Bad.txt";
    std::ofstream(chosen) << "Filter 1: ON PK Fc x Hz\n";
    EffectsStripModel strip("com.example.music", "Music",
        EffectsStripModel::clientPorts(client, "com.example.music", "Music", [&] { return std::optional(chosen); }));
    strip.importHeadphoneProfile();
    EXPECT_EQ(client.lastError(), "Couldn't import the headphone profile: cannot parse line: Filter 1: ON PK Fc x Hz.");
    EXPECT_TRUE(client.appConfig("com.example.music").chain.slots.empty());

    chosen = home.path() / "Cans ParametricEQ.txt";
    std::ofstream(chosen) << "Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\n";
    strip.importHeadphoneProfile();
    const auto slots = client.appConfig("com.example.music").chain.slots;
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(SlotEditorModel::title(slots[0]), "Headphone EQ: Cans ParametricEQ");
}

} // namespace
