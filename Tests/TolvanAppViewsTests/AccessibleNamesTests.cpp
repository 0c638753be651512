#include "ViewsTestSupport.hpp"

#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/ShowableWindows.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TestSupport/TempDir.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace tolvan;

namespace {

AppLiveStatus app(const std::string& id, const std::string& name)
{
    AppLiveStatus a;
    a.id = id;
    a.displayName = name;
    a.isRunning = true;
    a.audioCapable = true;
    a.isUserApp = true;
    a.volume = 0.7;
    return a;
}

// A mixer with an application in each state a row and the strips over the
// list show: playing and controlled, muted, soloed, boosted and sent to
// another output, recording, heard a while ago.
TolvanStatus crowdedStatus()
{
    TolvanStatus status;
    DeviceLiveStatus speakers;
    speakers.id = "SPK";
    speakers.name = "Speakers";
    speakers.isOutput = true;
    speakers.isDefaultOutput = true;
    DeviceLiveStatus phones;
    phones.id = "HP";
    phones.name = "Headphones";
    phones.isOutput = true;
    status.devices = {speakers, phones};
    status.defaultOutputUID = "SPK";
    auto music = app("com.example.music", "Music Player");
    music.isPlayingAudio = true;
    music.hasRecentAudioSignal = true;
    music.secondsSinceAudio = 0;
    music.engaged = true;
    music.addedLatencyMS = 10.7;
    music.level = 0.4f;
    auto call = app("com.example.call", "Video Call");
    call.isPlayingAudio = true;
    call.muted = true;
    call.soloed = true;
    call.isCapturingAudio = true;
    call.boost = 2;
    call.redirectUID = "HP";
    auto browser = app("com.example.browser", "Web Browser");
    browser.secondsSinceAudio = 300;
    status.apps = {music, call, browser};
    return status;
}

// Whether a person can act on `w` with a pointer or the keyboard, so a
// screen reader must be able to name it.
bool interactive(QWidget* w)
{
    if (w->focusPolicy() & Qt::TabFocus) return true;
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) || qobject_cast<QLineEdit*>(w) ||
        qobject_cast<QComboBox*>(w))
        return true;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a) return false;
    switch (a->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

// The controls under `root` a person can act on whose name a screen reader
// would leave unsaid, each as "class objectName".
std::vector<std::string> unnamedControls(QWidget& root)
{
    std::vector<std::string> unnamed;
    for (auto* w : root.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&root) || !w->isEnabled() || !interactive(w)) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (a && !a->text(QAccessible::Name).trimmed().isEmpty()) continue;
        QString where;
        for (QWidget* up = w->parentWidget(); up && up != &root && where.size() < 80; up = up->parentWidget())
            if (!up->objectName().isEmpty()) where += "/" + up->objectName();
        unnamed.push_back(std::string(w->metaObject()->className()) + " '" + w->objectName().toStdString() +
                          "' under " + where.toStdString());
    }
    return unnamed;
}

class AccessibleNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        const auto status = crowdedStatus();
        client_ = offscreenClient(dir_.path() / "store", [status](const TolvanRequest&, double) {
            return TolvanReply{true, "", status, std::nullopt};
        });
        client_->refresh();
        ASSERT_TRUE(spinUntil([&] { return client_->connected() && client_->status().apps.size() == 3; }));
        AppShared::client = client_.get();
    }
    void TearDown() override
    {
        AppShared::client = nullptr;
        Tokens::light = false;
        PanelState::shared().setSelectedAppID(std::nullopt);
    }

    TempDir dir_;
    std::unique_ptr<TolvanClient> client_;
};

struct PanelState_ {
    const char* name;
    std::function<void(MixerPanelView&)> set;
};

// A screen reader names every control of the mixer panel, in each of its
// states and both palettes: the rows and their menus' buttons, the chips of
// the strips over the list, the arrange rows and the all-applications list.
TEST_F(AccessibleNamesTest, EveryControlOfTheMixerPanelHasANameInEachStateAndPalette)
{
    const std::vector<PanelState_> states = {
        {"live", [](MixerPanelView& p) { p.setOrderMode("live"); }},
        {"custom", [](MixerPanelView& p) { p.setOrderMode("custom"); }},
        {"arranging",
         [](MixerPanelView& p) {
             p.setOrderMode("custom");
             PanelState::shared().setSelectedAppID(std::string("com.example.music"));
             p.setArranging(true);
         }},
        {"all applications", [](MixerPanelView& p) { p.setShowAllApps(true); }},
    };
    for (const bool light : {false, true}) {
        for (const auto& state : states) {
            SCOPED_TRACE(std::string(state.name) + (light ? " light" : " dark"));
            Tokens::light = light;
            auto window = makeShowableWindow("floating-panel");
            ASSERT_NE(window, nullptr);
            window->show();
            auto* panel = window->findChild<MixerPanelView*>();
            ASSERT_NE(panel, nullptr);
            state.set(*panel);
            panel->refreshNow();
            spinFor(0.05);
            for (const auto& control : unnamedControls(*window)) ADD_FAILURE() << "no accessible name: " << control;
            PanelState::shared().setSelectedAppID(std::nullopt);
        }
    }
}

// Every window the application shows names each of its controls too, in
// the light palette as in the dark one, and for controls a pointer reaches
// that the Tab key passes over.
TEST_F(AccessibleNamesTest, EveryControlOfEachWindowHasANameInBothPalettes)
{
    for (const bool light : {false, true}) {
        for (const auto& name : showableWindowNames()) {
            SCOPED_TRACE(name + (light ? " light" : " dark"));
            Tokens::light = light;
            auto window = makeShowableWindow(name);
            ASSERT_NE(window, nullptr);
            window->show();
            spinFor(0.02);
            for (const auto& control : unnamedControls(*window)) ADD_FAILURE() << "no accessible name: " << control;
        }
    }
}

} // namespace
