// The effects strip, its editors, the plug-in browser and the plug-in
// editor windows, offscreen: what a click sends and what the windows show.

#include "TolvanAppViews/AudioUnitBrowserView.hpp"
#include "TolvanAppViews/EffectEditorViews.hpp"
#include "TolvanAppViews/EffectsStripView.hpp"
#include "TolvanAppViews/PluginEditorViews.hpp"

#include "KelmarCore/EQPresets.hpp"
#include "Platform/Plugins/AUParameterTree.hpp"
#include "Platform/Plugins/PluginView.hpp"
#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/TestUnits.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"
#include "TolvanAppModel/EqualizerEditorModel.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include "TestSupport/SpinUntil.hpp"

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace tolvan;
namespace plugins = platform::plugins;

namespace {

const std::string appID = "com.example.player";

// A client whose service answers every request with ok, records it and
// stores chains and pins as the service does, so the client's reload after
// a confirmed edit reads them back.
struct RecordingClient {
    QTemporaryDir home;
    std::mutex lock;
    std::vector<TolvanRequest> sent;
    std::unique_ptr<TolvanClient> client;

    void store(const std::function<void(AppAudioState&)>& change)
    {
        TolvanConfigStore store(home.path().toStdString());
        store.withExclusiveAccess([&] {
            TolvanConfig config = store.load();
            auto record = std::find_if(config.apps.begin(), config.apps.end(), [](const auto& a) { return a.id == appID; });
            if (record == config.apps.end()) {
                config.apps.push_back(client->appConfig(appID));
                record = config.apps.end() - 1;
            }
            change(*record);
            store.save(config);
        });
    }

    RecordingClient()
    {
        TolvanClient::Environment environment;
        environment.storeBase = home.path().toStdString();
        environment.pollsOnTimer = false;
        environment.send = [this](const TolvanRequest& request, double) {
            std::lock_guard<std::mutex> guard(lock);
            sent.push_back(request);
            if (const auto* chain = request.get<TolvanRequest::SetAppChain>())
                store([&](AppAudioState& a) { a.chain = chain->chain; });
            if (const auto* pins = request.get<TolvanRequest::SetPinnedEffects>())
                store([&](AppAudioState& a) { a.pinnedEffectIDs = pins->slotIDs; });
            if (request.get<TolvanRequest::ScanAudioUnits>()) {
                // The catalogue of this machine: the test units.
                auto list = nlohmann::json::array();
                for (const auto& c : plugins::ComponentRegistry::shared().components({})) {
                    AudioUnitInfo info;
                    info.key = {c.description.componentType, c.description.componentSubType,
                        c.description.componentManufacturer, c.name, c.manufacturerName};
                    info.id = AudioUnitInfo::identifier(info.key);
                    list.push_back(info.toJSON());
                }
                const std::string text = list.dump();
                return TolvanReply{true, "", std::nullopt, std::vector<std::uint8_t>(text.begin(), text.end())};
            }
            return TolvanReply{true, "", std::nullopt, std::nullopt};
        };
        client = std::make_unique<TolvanClient>(environment);
    }

    template <class Case>
    std::vector<Case> sentOf()
    {
        settle();
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Case> out;
        for (const auto& r : sent)
            if (const Case* c = r.get<Case>()) out.push_back(*c);
        return out;
    }
    kelmar::ChainSettings chain() const { return client->appConfig(appID).chain; }

    static void settle()
    {
        for (int i = 0; i < 40; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

template <class T = QAbstractButton>
T* child(QWidget& parent, const char* name)
{
    return parent.findChild<T*>(name);
}

nlohmann::json settingsOf(const kelmar::EffectSlot& slot)
{
    return nlohmann::json::parse(std::string(slot.settingsJSON.begin(), slot.settingsJSON.end()));
}

TEST(EffectsStripView, EditsReachTheClientsChainAndTheStripRedrawsFromIt)
{
    RecordingClient rc;
    EffectsStripView strip(*rc.client, appID, "Player & Co");
    strip.resize(560, 400);
    strip.show();
    EXPECT_TRUE(child<QWidget>(strip, "strip-banner")->isHidden());

    strip.chooseAddMenuEntry("eq10");
    strip.chooseAddMenuEntry("compressor");
    RecordingClient::settle();
    ASSERT_EQ(rc.chain().slots.size(), 2u);
    const std::string eqID = rc.chain().slots[0].id;
    const std::string compressorID = rc.chain().slots[1].id;
    SlotEditorView* eq = strip.slotEditor(eqID);
    ASSERT_TRUE(eq);
    ASSERT_TRUE(strip.slotEditor(compressorID));
    EXPECT_EQ(child<QLabel>(*eq, "slot-name")->text(), "10-Band EQ");

    // The preset menu shows "R&B" as it is named, and choosing it sends it.
    child(*eq, "slot-edit")->click();
    auto* editor = dynamic_cast<EQEditorView*>(eq->kindEditor());
    ASSERT_TRUE(editor);
    child(*editor, "eq-presets")->click();
    QMenu* menu = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 2));
    QAction* rnb = nullptr;
    for (QAction* a : menu->actions())
        if (a->iconText() == "R&B") rnb = a;
    ASSERT_TRUE(rnb) << "the & of a preset name is shown, not taken as a mnemonic";
    EXPECT_EQ(rnb->text(), "R&&B");
    rnb->trigger();
    menu->close();
    RecordingClient::settle();
    const auto preset = kelmar::EQPresets::named("R&B");
    ASSERT_TRUE(preset);
    EXPECT_EQ(kelmar::EQ10Settings::fromJSON(settingsOf(rc.chain().slots[0])).bandGainsDB, preset->settings.bandGainsDB);
    auto* firstBand = dynamic_cast<BandSlider*>(editor->findChild<QWidget*>("eq-band-0"));
    ASSERT_TRUE(firstBand);
    EXPECT_EQ(firstBand->value(), preset->settings.bandGainsDB[0]);

    // Each band shows its gain in dB, takes a typed value and keyboard steps,
    // and the bands share the editor's width.
    auto* gain = editor->findChild<QLineEdit*>("eq-gain-3");
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->text().toStdString(), EqualizerEditorModel::bandReadout(preset->settings.bandGainsDB[3]));
    gain->setFocus();
    gain->selectAll();
    QTest::keyClicks(gain, "4.5 dB");
    QTest::keyClick(gain, Qt::Key_Return);
    RecordingClient::settle();
    EXPECT_EQ(kelmar::EQ10Settings::fromJSON(settingsOf(rc.chain().slots[0])).bandGainsDB[3], 4.5);
    EXPECT_EQ(gain->text().toStdString(), "+4.5");
    auto* band = dynamic_cast<BandSlider*>(editor->findChild<QWidget*>("eq-band-3"));
    ASSERT_TRUE(band);
    band->setFocus();
    QTest::keyClick(band, Qt::Key_Up);
    RecordingClient::settle();
    EXPECT_EQ(kelmar::EQ10Settings::fromJSON(settingsOf(rc.chain().slots[0])).bandGainsDB[3], 5.5);
    EXPECT_EQ(gain->text().toStdString(), "+5.5");
    EXPECT_GT(band->width(), 30) << "the bands use the editor's width";
    // A screen reader reads and steps the band as a slider in dB.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(band);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->role(), QAccessible::Slider);
    ASSERT_TRUE(accessible->valueInterface());
    EXPECT_EQ(accessible->valueInterface()->currentValue().toDouble(), 5.5);
    EXPECT_EQ(accessible->valueInterface()->maximumValue().toDouble(), 12.0);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    RecordingClient::settle();
    EXPECT_EQ(kelmar::EQ10Settings::fromJSON(settingsOf(rc.chain().slots[0])).bandGainsDB[3], 6.5);

    // Switch, move, boost, bypass and restore.
    child(*eq, "slot-enable")->click();
    RecordingClient::settle();
    EXPECT_TRUE(rc.chain().slots[0].bypassed);
    child(*eq, "slot-down")->click();
    RecordingClient::settle();
    ASSERT_EQ(rc.chain().slots.size(), 2u);
    EXPECT_EQ(rc.chain().slots[1].id, eqID);
    child(strip, "boost-300%")->click();
    RecordingClient::settle();
    EXPECT_EQ(rc.chain().overdrive.multiplier, 3.0);
    EXPECT_TRUE(rc.sentOf<TolvanRequest::SetAppBoost>().empty());
    child(strip, "strip-bypass-all")->click();
    RecordingClient::settle();
    EXPECT_TRUE(rc.chain().bypassed);
    EXPECT_FALSE(child<QWidget>(strip, "strip-banner")->isHidden());
    EXPECT_EQ(child(strip, "strip-bypass-all")->accessibleName(), "Restore effects for Player & Co");
    child(strip, "strip-restore")->click();
    RecordingClient::settle();
    EXPECT_FALSE(rc.chain().bypassed);
    EXPECT_TRUE(child<QWidget>(strip, "strip-banner")->isHidden());

    // Pin through its own request; remove takes the slot and its editor away.
    child(*strip.slotEditor(compressorID), "slot-pin")->click();
    // The client sends it from its own thread, which a loaded machine runs late.
    std::vector<TolvanRequest::SetPinnedEffects> pins;
    EXPECT_TRUE(spinUntil([&] { return !(pins = rc.sentOf<TolvanRequest::SetPinnedEffects>()).empty(); }, 10));
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].slotIDs, std::vector<std::string>{compressorID});
    child(*strip.slotEditor(compressorID), "slot-remove")->click();
    RecordingClient::settle();
    ASSERT_EQ(rc.chain().slots.size(), 1u);
    EXPECT_EQ(strip.slotEditor(compressorID), nullptr);
    EXPECT_FALSE(rc.sentOf<TolvanRequest::SetAppChain>().empty());
}

TEST(EffectsStripView, RenamingShowsTheNicknameAndLabelsKeepTheTitle)
{
    RecordingClient rc;
    EffectsStripView strip(*rc.client, appID, "Player");
    strip.show();
    strip.chooseAddMenuEntry("compressor");
    RecordingClient::settle();
    SlotEditorView* slot = strip.slotEditor(rc.chain().slots[0].id);
    ASSERT_TRUE(slot);
    child(*slot, "slot-rename")->click();
    auto* field = child<QLineEdit>(*slot, "slot-nickname");
    ASSERT_TRUE(field);
    QTest::keyClicks(field, "<b>Voice</b>");
    QTest::keyClick(field, Qt::Key_Return);
    RecordingClient::settle();
    EXPECT_EQ(rc.chain().slots[0].nickname, "<b>Voice</b>");
    auto* name = child<QLabel>(*slot, "slot-name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "<b>Voice</b>");
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(child(*slot, "slot-remove")->accessibleName(), "Remove Compressor");
}

TEST(EffectsStripView, APluginPickedInTheBrowserIsAddedAndItsWindowOpensByItself)
{
    RecordingClient rc;
    AudioUnitEditorCoordinator coordinator(plugins::ComponentRegistry::shared(), makeApplicationPluginEditorEnvironment());
    AudioUnitEditorCoordinator::install(&coordinator);
    EffectsStripView strip(*rc.client, appID, "Player");
    strip.show();

    strip.chooseAddMenuEntry("audio-unit");
    ASSERT_TRUE(strip.browserPopover());
    EXPECT_EQ(rc.sentOf<TolvanRequest::ScanAudioUnits>().size(), 1u);
    QAbstractButton* row = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (auto* b : strip.browserPopover()->findChildren<QAbstractButton*>())
                if (b->accessibleName() == "Add Latency Delay") row = b;
            return row != nullptr;
        },
        5))
        << "the rescanned list reaches the open browser";
    row->click();
    RecordingClient::settle();
    EXPECT_FALSE(strip.browserPopover()) << "the popover closes with the pick";
    ASSERT_EQ(rc.chain().slots.size(), 1u);
    const auto slot = rc.chain().slots[0];
    EXPECT_EQ(slot.kind, kelmar::EffectKind::audioUnit);
    EXPECT_EQ(slot.auComponent->name, "Latency Delay");
    ASSERT_TRUE(spinUntil([&] { return coordinator.openSlotIDs().contains(slot.id); }, 3));

    // The slot's window button closes it; removing the slot needs no window.
    SlotEditorView* editor = strip.slotEditor(slot.id);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(spinUntil([&] { return coordinator.loadingSlotIDs().empty(); }, 5));
    RecordingClient::settle();
    QAbstractButton* window = child(*editor, "slot-window");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->accessibleName(), "Close Latency Delay (Tolvan) plug-in window");
    window->click();
    EXPECT_FALSE(coordinator.openSlotIDs().contains(slot.id));
    child(*editor, "slot-remove")->click();
    RecordingClient::settle();
    EXPECT_TRUE(rc.chain().slots.empty());
    AudioUnitEditorCoordinator::install(nullptr);
}

TEST(EffectsStripView, ARebuiltRowTakesOverTheOpenStripUnlessThePaletteChanged)
{
    RecordingClient rc;
    const bool light = Tokens::light;
    auto oldRow = std::make_unique<QWidget>();
    EffectsStripView* strip = effectsStripFor(*rc.client, appID, "Player");
    strip->setParent(oldRow.get());
    strip->chooseAddMenuEntry("compressor");
    RecordingClient::settle();
    SlotEditorView* editor = strip->slotEditor(rc.chain().slots[0].id);
    ASSERT_TRUE(editor);
    editor->toggleExpanded();

    // The new row is built before the old one goes: what is open survives.
    auto newRow = std::make_unique<QWidget>();
    EXPECT_EQ(effectsStripFor(*rc.client, appID, "Player"), strip);
    strip->setParent(newRow.get());
    oldRow.reset();
    EXPECT_TRUE(strip->slotEditor(rc.chain().slots[0].id)->model().expanded());

    Tokens::light = !light;
    EffectsStripView* redrawn = effectsStripFor(*rc.client, appID, "Player");
    Tokens::light = light;
    EXPECT_NE(redrawn, strip);
    delete redrawn;
}

TEST(PluginEditorWindow, SizeRequestsBelowTheSmallestKeepTheSizeAndNeverGoBelowTheMinimum)
{
    struct Case {
        QSize request;
        QSize result;
    };
    for (const auto& c : std::vector<Case>{{{0, 0}, {520, 360}}, {{500, 100}, {520, 360}}, {{300, 200}, {360, 220}},
             {{800, 600}, {800, 600}}, {{239, 500}, {520, 360}}}) {
        PluginEditorWindow window("Gain - Music");
        window.show();
        window.setContentSize(c.request);
        EXPECT_EQ(window.size(), c.result) << c.request.width() << "x" << c.request.height();
    }

    // The plug-in's view fills its container whatever size it takes.
    PluginEditorWindow window("Gain - Music");
    auto* view = new QWidget;
    auto* container = new PluginEditorContainer(view, {10, 10});
    window.setContent(container);
    window.show();
    window.setContentSize({700, 500});
    RecordingClient::settle();
    EXPECT_EQ(view->size(), QSize(700, 500));

    // A tiny size asked of the container keeps the window's content size.
    container->setFrameSize({10, 10});
    EXPECT_EQ(container->sizeHint(), QSize(700, 500));
    container->setFrameSize({300, 200});
    EXPECT_EQ(container->sizeHint(), QSize(360, 220));
    // Outside a window it keeps its own size.
    PluginEditorContainer alone(new QWidget, {640, 440});
    alone.setFrameSize({10, 10});
    EXPECT_EQ(alone.sizeHint(), QSize(640, 440));

    // A frame too small moves the window and keeps its size.
    window.setFrame(QRect(200, 150, 100, 100));
    RecordingClient::settle();
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(200, 150));
    EXPECT_EQ(window.size(), QSize(700, 500));
    window.setFrame(QRect(210, 160, 400, 300));
    RecordingClient::settle();
    EXPECT_EQ(window.geometry(), QRect(210, 160, 400, 300)) << "the test's screens draw no window frames";
}

// Without an X11 display no plug-in window is made: the view says why, so
// the coordinator shows the generic editor with that reason.
TEST(EmbeddedPluginView, OffAnX11DisplayOpensNothingAndSaysWhy)
{
    class NeverOpened : public plugins::PluginWindow {
    public:
        std::uint64_t open(std::uint64_t, Callbacks) override
        {
            ADD_FAILURE() << "opened without a display";
            return 0;
        }
        void close(std::uint64_t) override {}
        void parameterChanged(plugins::AUParameterAddress, float) override {}
        bool idle() override { return true; }
    };
    auto controller = std::make_shared<plugins::PluginView>(
        plugins::ViewSize{0, 0}, "Balance", nullptr, std::make_shared<NeverOpened>());
    PluginEditorWindow window("Balance - Music");
    auto* view = new EmbeddedPluginView(controller, {});
    window.setContent(new PluginEditorContainer(view, {640, 440}));
    window.show();
    EXPECT_EQ(view->open(), std::optional<std::string>(
        "The plug-in\u2019s own window needs an X11 display; Tolvan is not shown on one."));
    EXPECT_EQ(view->socketWindow(), 0u);
}

// Switches, named values and whole numbers move in the steps their kind
// allows and show as the plug-in describes them.
TEST(PluginEditorViews, GenericEditorShowsEachParameterKind)
{
    using Kind = plugins::AUParameterKind;
    plugins::AUParameterTree tree({{0, "bypass", "Bypass", 0, 1, 0, Kind::toggle},
        {1, "mode", "Mode", 0, 2, 1, Kind::indexed, "", {{0, "Peak"}, {1, "Shelf"}, {2, "Notch"}}},
        {2, "taps", "Taps", 1, 8, 3, Kind::integer}, {3, "gain", "Gain", -12, 12, 0, Kind::continuous, "dB"}});
    std::vector<std::pair<std::uint64_t, float>> changes;
    std::unique_ptr<QWidget> editor(makeGenericAudioUnitEditor("EQ", "Controls.", tree.allParameters(),
        {{0, 0}, {1, 1}, {2, 3}, {3, -1.5f}}, [&](plugins::AUParameter& p, float v) { changes.emplace_back(p.address(), v); }));
    const auto valueOf = [&](int address) {
        return child<QLabel>(*editor->findChild<QWidget*>(QString("parameter-%1").arg(address)), "parameter-value")
            ->text()
            .toStdString();
    };
    EXPECT_EQ(valueOf(0), "Off");
    EXPECT_EQ(valueOf(1), "Shelf");
    EXPECT_EQ(valueOf(2), "3");
    EXPECT_EQ(valueOf(3), "-1.50 dB");

    const auto moveTo = [&](int address, double fraction) {
        auto* slider = child<QSlider>(*editor->findChild<QWidget*>(QString("parameter-%1").arg(address)),
            "parameter-slider");
        slider->setValue(static_cast<int>(slider->minimum() + fraction * (slider->maximum() - slider->minimum())));
    };
    moveTo(0, 0.8);
    EXPECT_EQ(valueOf(0), "On");
    EXPECT_EQ(changes.back(), (std::pair<std::uint64_t, float>{0, 1.0f}));
    moveTo(1, 0.9);
    EXPECT_EQ(valueOf(1), "Notch");
    EXPECT_EQ(changes.back(), (std::pair<std::uint64_t, float>{1, 2.0f}));
    moveTo(2, 0.6);
    EXPECT_EQ(changes.back(), (std::pair<std::uint64_t, float>{2, 5.0f}));
    EXPECT_EQ(valueOf(2), "5");
}

TEST(PluginEditorViews, GenericEditorAndFailureShowWhatTheyAreGiven)
{
    std::unique_ptr<QWidget> empty(makeGenericAudioUnitEditor("Gain", "No window.", {}, {}, {}));
    ASSERT_TRUE(child<QLabel>(*empty, "generic-empty"));
    EXPECT_EQ(child<QLabel>(*empty, "generic-empty")->text(), "No editable parameters were published by this plug-in.");
    EXPECT_FALSE(child<QScrollArea>(*empty, "generic-parameters"));

    plugins::AUParameterTree tree({{0, "drive", "Drive <i>", 0.5f, 10, 3}, {7, "mix", "Mix", 0, 1, 0.25f}});
    std::vector<std::pair<std::uint64_t, float>> changes;
    std::unique_ptr<QWidget> editor(makeGenericAudioUnitEditor("Gain", "Controls.", tree.allParameters(), {{7, 0.25f}},
        [&](plugins::AUParameter& p, float v) { changes.emplace_back(p.address(), v); }));
    auto* drive = editor->findChild<QWidget*>("parameter-0");
    ASSERT_TRUE(drive);
    EXPECT_EQ(child<QLabel>(*drive, "parameter-value")->text(), "0.50") << "no initial value: the minimum";
    auto* slider = child<QSlider>(*drive, "parameter-slider");
    slider->setValue(slider->maximum());
    EXPECT_EQ(child<QLabel>(*drive, "parameter-value")->text(), "10.00");
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), (std::pair<std::uint64_t, float>{0, 10.0f}));
    EXPECT_EQ(child<QLabel>(*editor->findChild<QWidget*>("parameter-7"), "parameter-value")->text(), "0.25");

    const std::string message = "The plug-in editor could not initialize: <b>bad</b> format.";
    int retries = 0;
    std::unique_ptr<QWidget> failure(makePluginFailureView(message, [&] { ++retries; }));
    EXPECT_EQ(child<QLabel>(*failure, "failure-message")->text().toStdString(), message);
    EXPECT_EQ(child<QLabel>(*failure, "failure-message")->textFormat(), Qt::PlainText);
    child(*failure, "plugin-retry")->click();
    EXPECT_TRUE(spinUntil([&] { return retries == 1; }, 2));
}

// A parameter's name shows whole where the window has room, and a name too
// long for its column ends in "…" with the whole name in its tool tip.
TEST(PluginEditorViews, GenericEditorNamesShowWholeOrEndInAnEllipsis)
{
    const std::string shortName = "Reference Level 0dBu";
    const std::string longName = "Output Gain Compensation Applied After The Limiter Stage";
    plugins::AUParameterTree tree({{0, "level", shortName, -30, 0, -18}, {1, "gain", longName, 0, 1, 0}});
    std::unique_ptr<QWidget> editor(
        makeGenericAudioUnitEditor("BBC M-6", "Controls.", tree.allParameters(), {}, {}));
    editor->resize(480, 420);
    editor->show();
    RecordingClient::settle();
    // A row's name is its first label, the value its last.
    const auto nameOf = [&](const char* row) { return editor->findChild<QWidget*>(row)->findChildren<QLabel*>().value(0); };
    auto* whole = nameOf("parameter-0");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->text().toStdString(), shortName);
    EXPECT_LE(whole->fontMetrics().horizontalAdvance(whole->text()), whole->contentsRect().width());
    auto* cut = nameOf("parameter-1");
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->text().endsWith(QChar(0x2026))) << cut->text().toStdString();
    EXPECT_LE(cut->fontMetrics().horizontalAdvance(cut->text()), cut->contentsRect().width());
    EXPECT_EQ(cut->toolTip().toStdString(), longName);
    // The sliders start after the names and keep room beside them.
    for (QLabel* name : {whole, cut}) {
        auto* slider = child<QWidget>(*name->parentWidget(), "parameter-slider");
        EXPECT_GT(slider->geometry().left(), name->geometry().right());
        EXPECT_GE(slider->width(), 100);
    }
}

// A plug-in's long name ends in "…" before its row's Add, never under it.
TEST(AudioUnitBrowserView, ALongNameEndsBeforeTheAdd)
{
    AudioUnitInfo meter;
    meter.key = {0x61756678, 5, 6, "DR-14 - Crest Factor Loudness Range Meter (Stereo Surround Edition)", "Robin"};
    meter.id = AudioUnitInfo::identifier(meter.key);
    AudioUnitBrowserView browser(AudioUnitBrowserView::Source{[&] { return std::vector{meter}; }, [] {}}, {});
    browser.resize(390, 408);
    browser.show();
    RecordingClient::settle();
    auto* row = browser.findChild<QAbstractButton*>(QString::fromStdString("browser-unit-" + meter.id));
    ASSERT_TRUE(row);
    QLabel* name = nullptr;
    for (auto* label : row->findChildren<QLabel*>())
        if (label->text().startsWith("DR-14")) name = label;
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->contentsRect().width());
    EXPECT_LE(name->geometry().right(), row->contentsRect().right());
    QLabel* add = nullptr;
    for (auto* label : row->findChildren<QLabel*>())
        if (label->text() == "Add") add = label;
    ASSERT_TRUE(add);
    EXPECT_LT(name->geometry().right(), add->geometry().left());
    EXPECT_LE(add->geometry().right(), row->contentsRect().right());
    EXPECT_EQ(row->toolTip().toStdString(), meter.key.name);
}

TEST(AudioUnitBrowserView, ARowClickPicksItsKeyAndTheSearchNarrows)
{
    AudioUnitInfo gain;
    gain.key = {0x61756678, 1, 2, "Gain & Drive", "Tolvan"};
    gain.id = AudioUnitInfo::identifier(gain.key);
    AudioUnitInfo other = gain;
    other.key = {0x61756678, 3, 4, "Wide", "acme"};
    other.id = AudioUnitInfo::identifier(other.key);
    int rescans = 0;
    std::vector<kelmar::AUComponentKey> picked;
    AudioUnitBrowserView browser(AudioUnitBrowserView::Source{[&] { return std::vector{gain, other}; }, [&] { ++rescans; }},
        [&](const kelmar::AUComponentKey& key) { picked.push_back(key); });
    browser.show();
    EXPECT_EQ(child<QLabel>(browser, "browser-count")->text(), "2 installed");
    // The subtitle shows whole, beside nothing that could cut it off.
    auto* subtitle = child<QLabel>(browser, "browser-subtitle");
    ASSERT_TRUE(subtitle);
    RecordingClient::settle();
    EXPECT_LE(subtitle->geometry().right(), browser.contentsRect().right());
    EXPECT_GE(subtitle->height(), subtitle->heightForWidth(subtitle->width()));
    auto* row = browser.findChild<QAbstractButton*>(QString::fromStdString("browser-unit-" + gain.id));
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 8, row->height() / 2));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], gain.key);
    child(browser, "browser-rescan")->click();
    EXPECT_EQ(rescans, 1);

    browser.setSearch("zzz");
    RecordingClient::settle();
    auto* empty = child<QLabel>(browser, "browser-empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), QString::fromUtf8("No installed plug-ins match \u201czzz\u201d."));
    EXPECT_EQ(child<QLabel>(browser, "browser-count")->text(), "2 installed");
}

// The coordinator in the running application's environment, over the
// test units: each outcome lands in a real window.
TEST(PluginEditorCoordinatorInTheApplication, OpensOwnViewGenericEditorOrFailureAndCapturesState)
{
    AudioUnitEditorCoordinator coordinator(plugins::ComponentRegistry::shared(), makeApplicationPluginEditorEnvironment());
    const auto slotFor = [](const std::string& id, const plugins::ComponentDescription& d, const std::string& name) {
        kelmar::EffectSlot slot(id, kelmar::EffectKind::audioUnit, "", false, {});
        slot.auComponent = kelmar::AUComponentKey{d.componentType, d.componentSubType, d.componentManufacturer, name, "Tolvan"};
        return slot;
    };
    const auto windowTitled = [](const QString& title) -> PluginEditorWindow* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<PluginEditorWindow*>(w); window && window->isVisible() && window->windowTitle() == title)
                return window;
        return nullptr;
    };

    std::vector<kelmar::EffectSlot> changes;
    coordinator.open(slotFor("delay", plugins::testunits::latencyDelay, "Latency Delay"), "Music",
        [&](const kelmar::EffectSlot& s) { changes.push_back(s); });
    coordinator.open(slotFor("gain", plugins::testunits::gain, "Gain"), "Music", {});
    coordinator.open(slotFor("broken", plugins::testunits::failingLoader, "Failing Loader"), "Music", {});
    EXPECT_EQ(coordinator.openSlotIDs().size(), 3u);
    ASSERT_TRUE(spinUntil([&] { return coordinator.loadingSlotIDs().empty(); }, 10));

    PluginEditorWindow* own = windowTitled("Latency Delay - Music");
    ASSERT_TRUE(own);
    ASSERT_TRUE(spinUntil([&] { return own->findChild<QWidget*>("plugin-own-view") != nullptr; }, 5));
    EXPECT_EQ(own->size(), QSize(460, 280));
    PluginEditorWindow* generic = windowTitled("Gain - Music");
    ASSERT_TRUE(generic);
    EXPECT_TRUE(generic->findChild<QWidget*>("generic-editor"));
    EXPECT_TRUE(coordinator.fallbackSlotIDs().contains("gain"));
    PluginEditorWindow* failed = windowTitled("Failing Loader - Music");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->findChild<QLabel*>("failure-message")->text().toStdString(), plugins::testunits::failingLoaderError);
    EXPECT_TRUE(coordinator.failedSlotIDs().contains("broken"));

    // A knob of the plug-in's own view sets its parameter; the state
    // reaches the slot once, after the debounce.
    QWidget* knob = nullptr;
    for (QWidget* w : own->findChildren<QWidget*>())
        if (w->accessibleName() == "Delay") knob = w;
    ASSERT_TRUE(knob);
    knob->setFocus();
    QTest::keyClick(knob, Qt::Key_Up);
    QTest::keyClick(knob, Qt::Key_Up);
    ASSERT_TRUE(spinUntil([&] { return !changes.empty(); }, 5));
    RecordingClient::settle();
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].audioUnitPreset.has_value());

    // Its close button ends the session; the others close with the slots.
    own->close();
    EXPECT_FALSE(coordinator.openSlotIDs().contains("delay"));
    coordinator.closeEditors({slotFor("gain", plugins::testunits::gain, "Gain"), slotFor("broken", plugins::testunits::failingLoader, "x")});
    EXPECT_TRUE(coordinator.openSlotIDs().empty());
    EXPECT_TRUE(coordinator.failedSlotIDs().empty());
    RecordingClient::settle();
    EXPECT_EQ(windowTitled("Gain - Music"), nullptr);
}

} // namespace

// The Add Plug-in or Effect menu is walked with the keyboard as any menu:
// Down from the top reaches every item that can be chosen, in order, and
// Return on one adds it.
TEST(EffectsStripView, TheAddMenuIsWalkedWithTheKeyboard)
{
    RecordingClient rc;
    EffectsStripView strip(*rc.client, appID, "Player");
    strip.resize(560, 400);
    strip.show();
    QApplication::setActiveWindow(&strip);
    auto* add = child(strip, "strip-add");
    ASSERT_TRUE(add);
    add->setFocus(Qt::TabFocusReason);
    QTest::keyClick(add, Qt::Key_Space);
    QMenu* menu = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 2));
    std::vector<QString> choosable;
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->isEnabled()) choosable.push_back(a->text());
    ASSERT_GT(choosable.size(), 6u);
    std::vector<QString> walked;
    for (std::size_t i = 0; i < choosable.size(); ++i) {
        QTest::keyClick(menu, Qt::Key_Down);
        walked.push_back(menu->activeAction() ? menu->activeAction()->text() : QString("<none>"));
    }
    EXPECT_EQ(walked, choosable);
    // Back up to the second item, and Return adds it.
    for (std::size_t i = 2; i < choosable.size(); ++i) QTest::keyClick(menu, Qt::Key_Up);
    ASSERT_EQ(menu->activeAction()->text(), "Compressor");
    QTest::keyClick(menu, Qt::Key_Return);
    RecordingClient::settle();
    ASSERT_EQ(rc.chain().slots.size(), 1u);
    EXPECT_EQ(rc.chain().slots[0].kind, kelmar::EffectKind::compressor);
}
