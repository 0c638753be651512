// The auxiliary windows and the Smart view drawn offscreen over a client
// whose service answers with a scripted status: what each shows and what
// its controls send.

#include "TolvanAppViews/AudioUnitBrowserView.hpp"
#include "TolvanAppViews/AuxiliaryWindowController.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/ServiceBannersView.hpp"
#include "TolvanAppViews/ConfigsWindow.hpp"
#include "TolvanAppViews/DevicesWindow.hpp"
#include "TolvanAppViews/GroupsWindow.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/SettingsView.hpp"
#include "TolvanAppViews/ShowableWindows.hpp"
#include "TolvanAppViews/SmartView.hpp"
#include "TolvanAppViews/SupportCenter.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "ViewsTestSupport.hpp"

#include "TestSupport/TempDir.hpp"

#include "TolvanAppModel/AudioDevicesModel.hpp"
#include "TolvanAppModel/AudioUnitBrowserModel.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/OutputGroupsModel.hpp"
#include "TolvanAppModel/PermissionStore.hpp"
#include "TolvanAppModel/ScenesModel.hpp"
#include "TolvanAppModel/SettingsWindowModel.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QWheelEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

using namespace tolvan;
using R = TolvanRequest;

namespace {

DeviceLiveStatus device(const std::string& uid, const std::string& name, DeviceLiveStatus::Transport transport,
                        bool output, bool input)
{
    DeviceLiveStatus d;
    d.id = uid;
    d.name = name;
    d.transport = transport;
    d.isOutput = output;
    d.isInput = input;
    d.sampleRate = 44100;
    d.channels = 2;
    d.volume = 0.5;
    return d;
}

// A service that answers with the status it holds, refuses what a test says
// and records every request.
struct FakeService {
    std::mutex mutex;
    TolvanStatus status;
    std::vector<TolvanRequest> requests;
    std::string refusal; // for saveGroup
    bool online = true;

    template <class C>
    std::vector<C> sent()
    {
        std::lock_guard lock(mutex);
        std::vector<C> out;
        for (const auto& r : requests)
            if (const auto* c = r.get<C>()) out.push_back(*c);
        return out;
    }
};

QStringList readableTexts(QWidget* root);

class AuxiliaryWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        Tokens::light = false;
        service_ = std::make_shared<FakeService>();
        auto speakers = device("SPK", "Speakers", DeviceLiveStatus::Transport::builtin, true, false);
        speakers.isDefaultOutput = true;
        speakers.useCount = 3;
        auto phones = device("HP", "Headphones", DeviceLiveStatus::Transport::usb, true, false);
        phones.useCount = 1;
        auto headset = device("BT", "Headset", DeviceLiveStatus::Transport::bluetooth, true, true);
        auto loop = device("LOOP", "Loopback", DeviceLiveStatus::Transport::virtual_, true, true);
        auto gone = device("OLD", "Old Interface", DeviceLiveStatus::Transport::usb, true, false);
        gone.hidden = true;
        service_->status.devices = {speakers, phones, headset, loop, gone};
        service_->status.defaultOutputUID = "SPK";
        service_->status.soundEffectsUID = "SPK";
        AppLiveStatus music;
        music.id = "com.example.music";
        music.displayName = "Music Player";
        service_->status.apps = {music};
        client_ = makeClient();
        client_->refresh();
        ASSERT_TRUE(spinUntil([&] { return client_->connected() && client_->status().devices.size() == 5; }));
    }

    std::unique_ptr<TolvanClient> makeClient()
    {
        const auto storeBase = dir_.path() / "store";
        return offscreenClient(storeBase, [service = service_, storeBase](const TolvanRequest& request, double) {
            std::lock_guard lock(service->mutex);
            service->requests.push_back(request);
            if (!service->online) throw std::runtime_error("no service");
            // As the service does, the settings are saved before the answer:
            // the client reads the file again soon after it.
            if (const auto* smart = request.get<R::SetSmartSettings>()) {
                const TolvanConfigStore store(storeBase);
                store.withExclusiveAccess([&] {
                    TolvanConfig config = store.load();
                    config.smart = smart->value;
                    store.save(config);
                });
            }
            // The lists answer with none (an empty JSON array).
            if (request.get<R::ListInstalledApps>() || request.get<R::ScanAudioUnits>() || request.get<R::ListConfigs>())
                return TolvanReply{true, "", std::nullopt, std::vector<std::uint8_t>{'[', ']'}};
            if (request.get<R::SaveGroup>() && !service->refusal.empty())
                return TolvanReply{false, service->refusal, std::nullopt, std::nullopt};
            return TolvanReply{true, "", service->status, std::nullopt};
        });
    }

    // The open confirmation dialog's title, or nothing.
    static QWidget* confirmation()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "confirmation" && w->isVisible()) return w;
        return nullptr;
    }

    static void press(const char* button)
    {
        QWidget* dialog = confirmation();
        ASSERT_NE(dialog, nullptr);
        auto* b = dialog->findChild<QPushButton*>(QString("confirm:") + button);
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }

    TempDir dir_;
    std::shared_ptr<FakeService> service_;
    std::unique_ptr<TolvanClient> client_;
};

TEST_F(AuxiliaryWindowsTest, DevicesListSectionsSelectsTheOutputAndMovesWithinASection)
{
    DevicesWindow window(*client_);
    window.resize(760, 500);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.list().selectedUID() == "SPK"; })) << "the default output is selected";
    window.list().refreshNow();

    auto* frequent = find(window, "devices:FREQUENTLY USED");
    auto* other = find(window, "devices:OTHER DEVICES");
    auto* removed = find(window, "devices:REMOVED");
    ASSERT_TRUE(frequent && other && removed);
    EXPECT_NE(frequent->findChild<QWidget*>("device:SPK"), nullptr);
    EXPECT_NE(frequent->findChild<QWidget*>("device:HP"), nullptr);
    EXPECT_NE(other->findChild<QWidget*>("device:BT"), nullptr);
    EXPECT_NE(removed->findChild<QWidget*>("device:OLD"), nullptr);
    // The app-made section starts collapsed, its count in the header.
    auto* header = find<QToolButton>(window, "app-made-header");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text().toStdString(), "APP && VIRTUAL DEVICES (1)");
    EXPECT_EQ(find(window, "device:LOOP"), nullptr);
    header->click();
    window.list().refreshNow();
    EXPECT_NE(find(window, "device:LOOP"), nullptr);

    // Frequently used, in display order by name: Headphones, Speakers.
    auto* first = frequent->findChild<QWidget*>("device:HP");
    EXPECT_FALSE(first->findChild<QToolButton*>("move-up")->isEnabled());
    auto* down = first->findChild<QToolButton*>("move-down");
    ASSERT_TRUE(down->isEnabled());
    down->click();
    ASSERT_TRUE(spinUntil([&] { return !service_->sent<R::SetDeviceDisplayOrder>().empty(); }));
    // The swap is made in the order of all active devices: Headphones and
    // Speakers trade places, the Headset between them stays.
    EXPECT_EQ(service_->sent<R::SetDeviceDisplayOrder>().back().uids,
              (std::vector<std::string>{"SPK", "BT", "HP"}));

    // Clicking a row shows its pane; a removed device offers only its restore.
    QTest::mouseClick(find(window, "device:OLD"), Qt::LeftButton);
    window.pane().refreshNow();
    auto* restore = find<QPushButton>(window.pane(), "restore-device");
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(find(window.pane(), "nickname"), nullptr);
    restore->click();
    ASSERT_TRUE(spinUntil([&] { return !service_->sent<R::SetDeviceHidden>().empty(); }));
    EXPECT_EQ(service_->sent<R::SetDeviceHidden>().back().uid, "OLD");
    EXPECT_FALSE(service_->sent<R::SetDeviceHidden>().back().hidden);
}

TEST_F(AuxiliaryWindowsTest, DevicePaneShowsRolesRatesAndBluetoothRowsAndSendsTheSettings)
{
    DeviceDetailPane pane(*client_);
    pane.resize(470, 700);
    pane.setDevice("SPK");
    pane.show();

    // The system output cannot be removed; the text names its roles in order.
    EXPECT_FALSE(find<QPushButton>(pane, "remove-device")->isEnabled());
    EXPECT_EQ(text(pane, "removal-text"), "Choose another output, alert sounds device first.");
    EXPECT_EQ(find<QPushButton>(pane, "sample-rate")->findChild<QLabel*>("menu-value")->text().toStdString(), "44100 Hz");
    EXPECT_FALSE(find<QPushButton>(pane, "set-input")->isEnabled()) << "an output-only device";
    EXPECT_EQ(find(pane, "output-only"), nullptr) << "no Bluetooth rows for built-in speakers";

    // Return in the nickname field sends the whole record, the ceiling as stored.
    auto* nickname = find<QLineEdit>(pane, "nickname");
    ASSERT_NE(nickname, nullptr);
    QTest::keyClicks(nickname, "Desk");
    QTest::keyClick(nickname, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !service_->sent<R::SetDeviceSettings>().empty(); }));
    const auto sent = service_->sent<R::SetDeviceSettings>().back().value;
    EXPECT_EQ(sent.id, "SPK");
    EXPECT_EQ(sent.nickname, "Desk");
    EXPECT_EQ(sent.maxVolumePercent, 100);
    EXPECT_TRUE(sent.processingEnabled);

    // The volume is the mixer's fader: a key nudge sets it, the wheel is left
    // to the window's scrolling and changes nothing.
    auto* volume = find<MixerFaderView>(pane, "device-volume");
    ASSERT_NE(volume, nullptr);
    const double level = volume->value();
    const QPointF centre(volume->width() / 2.0, volume->height() / 2.0);
    QWheelEvent wheel(centre, volume->mapToGlobal(centre), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(volume, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(volume->value(), level);
    QTest::keyClick(volume, Qt::Key_Up);
    ASSERT_TRUE(spinUntil([&] { return !service_->sent<R::SetDeviceVolume>().empty(); }));
    EXPECT_NEAR(service_->sent<R::SetDeviceVolume>().back().volume, std::min(1.0, level + 0.01), 1e-9);

    // The ceiling is sent when the slider lets go, not while it moves.
    auto* ceiling = find<QSlider>(pane, "max-volume");
    ceiling->setSliderDown(true);
    ceiling->setValue(12);
    EXPECT_EQ(text(pane, "max-volume-text").rfind("Max volume 60 percent.", 0), 0u);
    spinFor(0.1);
    EXPECT_EQ(service_->sent<R::SetDeviceSettings>().size(), 1u);
    ceiling->setSliderDown(false); // the drag ends
    ASSERT_TRUE(spinUntil([&] { return service_->sent<R::SetDeviceSettings>().size() == 2; }));
    EXPECT_EQ(service_->sent<R::SetDeviceSettings>().back().value.maxVolumePercent, 60);
    EXPECT_EQ(service_->sent<R::SetDeviceSettings>().back().value.nickname, "Desk");

    // A Bluetooth device shows its codec as unknown and the Output Only switch.
    pane.setDevice("BT");
    EXPECT_NE(find(pane, "output-only"), nullptr);
    EXPECT_TRUE(find<QPushButton>(pane, "remove-device")->isEnabled());
    find<QCheckBox>(pane, "output-only")->click();
    ASSERT_TRUE(spinUntil([&] { return !service_->sent<R::SetOutputOnlyMode>().empty(); }));
    EXPECT_TRUE(service_->sent<R::SetOutputOnlyMode>().back().on);
}

// "Set as system output" and "Set as system input" are offered only where
// they would change something: a device of that kind that is not already
// the system's output or input.
TEST_F(AuxiliaryWindowsTest, TheRoleShortcutsAreOffOnTheDeviceThatAlreadyHasTheRole)
{
    {
        std::lock_guard lock(service_->mutex);
        service_->status.defaultInputUID = "BT";
    }
    client_->refresh();
    ASSERT_TRUE(spinUntil([&] { return client_->status().defaultInputUID == "BT"; }));
    DeviceDetailPane pane(*client_);
    pane.resize(470, 700);
    pane.show();
    struct Case {
        const char* uid;
        bool setOutput;
        bool setInput;
    };
    for (const Case& c : {Case{"SPK", false, false}, Case{"HP", true, false}, Case{"BT", true, false},
                          Case{"LOOP", true, true}}) {
        pane.setDevice(c.uid);
        EXPECT_EQ(find<QPushButton>(pane, "set-output")->isEnabled(), c.setOutput) << c.uid;
        EXPECT_EQ(find<QPushButton>(pane, "set-input")->isEnabled(), c.setInput) << c.uid;
    }
}

TEST_F(AuxiliaryWindowsTest, GroupSheetKeepsARefusedGroupAndClosesOnceTheServiceAccepts)
{
    GroupsWindow window(*client_);
    window.resize(560, 400);
    window.show();
    find<QPushButton>(window, "new-group")->click();
    GroupEditor* editor = window.editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(spinUntil([&] { return editor->isVisible(); }));
    // Offered: the outputs, not the virtual device or the removed one.
    EXPECT_NE(find(*editor, "member:SPK"), nullptr);
    EXPECT_NE(find(*editor, "member:HP"), nullptr);
    EXPECT_EQ(find(*editor, "member:LOOP"), nullptr);
    EXPECT_EQ(find(*editor, "member:OLD"), nullptr);

    auto* name = find<QLineEdit>(*editor, "group-name");
    name->selectAll();
    QTest::keyClicks(name, "Desk");
    find(*editor, "member:SPK")->findChild<QCheckBox*>("member-toggle")->click();
    spinFor(0.05);
    service_->refusal = "output group needs at least two output devices";
    find<QPushButton>(*editor, "save-group")->click();
    ASSERT_TRUE(spinUntil([&] { return find(*editor, "group-refusal") != nullptr; }));
    EXPECT_EQ(text(*editor, "group-refusal-text"),
              "Couldn't apply that change: output group needs at least two output devices.");
    EXPECT_TRUE(editor->isVisible()) << "a refusal keeps the sheet open";
    EXPECT_EQ(find<QLineEdit>(*editor, "group-name")->text().toStdString(), "Desk");

    service_->refusal.clear();
    find(*editor, "member:HP")->findChild<QCheckBox*>("member-toggle")->click();
    spinFor(0.05);
    // Return in the name field presses Save, once.
    QTest::keyClick(find<QLineEdit>(*editor, "group-name"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return window.editor() == nullptr || !window.editor()->isVisible(); }));
    ASSERT_EQ(service_->sent<R::SaveGroup>().size(), 2u);
    const auto saved = service_->sent<R::SaveGroup>().back().value;
    EXPECT_EQ(saved.name, "Desk");
    ASSERT_EQ(saved.members.size(), 2u);
    EXPECT_EQ(saved.members[0].id, "SPK");
    EXPECT_EQ(saved.members[1].id, "HP");
    EXPECT_EQ(saved.iconName, "hifispeaker.2");
}

TEST_F(AuxiliaryWindowsTest, SavingAsksBeforeReplacingASceneWithTheSameFile)
{
    QuickConfig existing;
    existing.name = "a-b";
    client_->store().saveQuickConfig(existing);
    client_->loadConfigNames();
    ASSERT_TRUE(spinUntil([&] { return client_->quickConfigs().size() == 1; }));
    ConfigsWindow window(*client_);
    window.resize(500, 380);
    window.show();
    window.refreshNow();
    EXPECT_NE(find(window, "scene:a-b"), nullptr);
    EXPECT_FALSE(find<QPushButton>(window, "save-current")->isEnabled());

    // "a/b" is stored in the file of "a-b": a replacement, asked first.
    auto* field = find<QLineEdit>(window, "scene-name");
    QTest::keyClicks(field, "  a/b ");
    EXPECT_TRUE(find<QPushButton>(window, "save-current")->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_NE(confirmation(), nullptr);
    EXPECT_EQ(confirmation()->findChild<QLabel*>("confirmation-title")->text().toStdString(),
              "Replace the Scene \"a/b\"?");
    spinFor(0.1);
    EXPECT_TRUE(service_->sent<R::SaveConfig>().empty()) << "nothing is sent before Replace";
    press("Replace");
    ASSERT_TRUE(spinUntil([&] { return !service_->sent<R::SaveConfig>().empty(); }));
    EXPECT_EQ(service_->sent<R::SaveConfig>().back().name, "a/b");
    ASSERT_TRUE(spinUntil([&] { return client_->sceneNotice() == "Saved a/b."; }));
    window.refreshNow();
    EXPECT_EQ(text(window, "scene-notice-text"), "Saved a/b.");
    EXPECT_TRUE(find<QLineEdit>(window, "scene-name")->text().isEmpty());

    // A new name is saved at once.
    QTest::keyClicks(find<QLineEdit>(window, "scene-name"), "Class");
    QTest::keyClick(find<QLineEdit>(window, "scene-name"), Qt::Key_Return);
    EXPECT_EQ(confirmation(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return service_->sent<R::SaveConfig>().size() == 2; }));

    // Deleting asks, then sends.
    find<QToolButton>(*find(window, "scene:a-b"), "delete-scene")->click();
    ASSERT_NE(confirmation(), nullptr);
    EXPECT_EQ(confirmation()->findChild<QLabel*>("confirmation-title")->text().toStdString(),
              "Delete a-b? This cannot be undone.");
    press("Delete");
    ASSERT_TRUE(spinUntil([&] { return !service_->sent<R::DeleteConfig>().empty(); }));
}

TEST_F(AuxiliaryWindowsTest, SettingsWritesTheAppOwnedPreferencesAndShowsALoginFailure)
{
    SettingsView view(*client_);
    view.resize(620, 620);
    view.show();
    find<QAbstractButton>(view, "accent:Stage Blue")->click();
    EXPECT_EQ(client_->localConfig().ui.accentHex, "4F8EF7");
    EXPECT_EQ(TolvanConfigStore(dir_.path() / "store").load().ui.accentHex, "4F8EF7") << "written to the file";
    view.refreshNow();
    find<QCheckBox>(view, "compact-window")->click();
    EXPECT_TRUE(client_->localConfig().ui.compactWindow);

    // The test program is no packaged bundle: start at login cannot take
    // effect, so its switch shows off, cannot be changed, and says why,
    // whatever preference was stored.
    client_->mutableLocalConfig().startAtLogin = true;
    view.rebuild();
    auto* login = find<QCheckBox>(view, "start-at-login");
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->isChecked());
    EXPECT_FALSE(login->isEnabled());
    ASSERT_NE(find<QLabel>(view, "start-at-login-reason"), nullptr);
    EXPECT_EQ(find<QLabel>(view, "start-at-login-reason")->text().toStdString(),
              SettingsWindowModel::startAtLoginUnavailable);
    EXPECT_NE(find(view, "no-anomalies"), nullptr);
}

// The Health list shows words a person reads, not the service's codes; the
// codes stay in the status for the support bundle.
TEST_F(AuxiliaryWindowsTest, HealthShowsWordsNotCodes)
{
    const char* kinds[] = {"tap-failure", "tap-recovered", "tap-released", "auto-revert", "au-crash", "shutdown",
                           "stage-mode", "lane-protect"};
    for (const char* kind : kinds) service_->status.health.push_back({"ID-" + std::string(kind), 0, kind, "what happened"});
    client_->refresh();
    ASSERT_TRUE(spinUntil([&] { return client_->status().health.size() == std::size(kinds); }));
    SettingsView view(*client_);
    view.rebuild();
    QStringList shown;
    for (auto* title : view.findChildren<QLabel*>("health-title")) shown << title->text();
    ASSERT_EQ(shown.size(), qsizetype(std::size(kinds)));
    for (const char* kind : kinds) {
        EXPECT_TRUE(shown.contains(QString::fromStdString(SettingsWindowModel::healthTitle(kind)))) << kind;
        for (const auto& text : readableTexts(&view)) EXPECT_FALSE(text.contains(kind)) << kind;
    }
    EXPECT_EQ(find(view, "no-anomalies"), nullptr);
}

// The panel and Settings ask the permission store whether the volume keys
// may be watched: once the person allowed it, Settings stops asking.
TEST_F(AuxiliaryWindowsTest, SettingsAndThePanelAskThePermissionStoreForAccessibility)
{
    auto& store = PermissionStore::shared();
    const bool before = store.accessibilityTrusted();
    client_->mutableLocalConfig().superVolumeKeys = true;
    for (const bool trusted : {false, true}) {
        store.setAccessibilityTrusted(trusted);
        EXPECT_EQ(MixerPanelActions::shared().accessibilityTrusted(), trusted);
        SettingsView view(*client_);
        view.rebuild();
        EXPECT_EQ(find(view, "accessibility-warning") != nullptr, !trusted) << trusted;
    }
    store.setAccessibilityTrusted(before);
}

// The accent chosen in Settings tints the controls of the open windows at
// once; "System" gives the default tint back.
TEST_F(AuxiliaryWindowsTest, TheChosenAccentTintsTheSwitchesOnScreen)
{
    SettingsView view(*client_);
    view.resize(620, 620);
    view.show();
    client_->mutableLocalConfig().ui.compactWindow = true;
    const auto switchColour = [&] {
        view.refreshNow();
        auto* compact = find<QCheckBox>(view, "compact-window");
        EXPECT_NE(compact, nullptr);
        if (compact == nullptr) return QColor();
        const QImage image = compact->grab().toImage();
        return image.pixelColor(6, image.height() / 2);
    };
    find<QAbstractButton>(view, "accent:Stage Blue")->click();
    EXPECT_EQ(switchColour(), QColor(0x4F, 0x8E, 0xF7));
    find<QAbstractButton>(view, "accent:System")->click();
    EXPECT_EQ(switchColour(), qColor(Tokens::signal()));
}

TEST_F(AuxiliaryWindowsTest, SmartSwitchesShowTheirDetailsAndLeaveAloneEditsTheRecord)
{
    SmartSettings smart;
    smart.leaveAloneBundleIDs = {"com.example.music", "org.unknown"};
    client_->mutableLocalConfig().smart = smart;
    SmartView view(*client_);
    view.resize(380, 640);
    view.show();
    view.refreshNow();
    auto* followMe = find(view, "card:Follow-Me Audio");
    ASSERT_NE(followMe, nullptr);
    EXPECT_EQ(followMe->findChild<QWidget*>("slider:Background"), nullptr) << "details only while on";
    followMe->findChild<QCheckBox*>("switch")->click();
    EXPECT_TRUE(client_->localConfig().smart.followMe) << "the local copy changes at once";
    view.refreshNow();
    followMe = find(view, "card:Follow-Me Audio");
    ASSERT_NE(followMe->findChild<QWidget*>("slider:Background"), nullptr);
    EXPECT_EQ(followMe->findChild<QWidget*>("slider:Background")->findChild<QLabel*>("readout")->text().toStdString(),
              "Muted");
    ASSERT_TRUE(spinUntil([&] { return !service_->sent<R::SetSmartSettings>().empty(); }));
    EXPECT_TRUE(service_->sent<R::SetSmartSettings>().back().value.followMe);

    // Rows name the live app, else the identifier; removing drops the row at once.
    auto* unknown = find(view, "left-alone:org.unknown");
    ASSERT_NE(unknown, nullptr);
    EXPECT_NE(find(view, "left-alone:com.example.music"), nullptr);
    auto* remove = unknown->findChild<QToolButton*>("remove");
    EXPECT_EQ(remove->accessibleName().toStdString(), "Remove org.unknown from Leave Alone");
    remove->click();
    EXPECT_EQ(client_->localConfig().smart.leaveAloneBundleIDs, (std::vector<std::string>{"com.example.music"}));
    view.refreshNow();
    EXPECT_EQ(find(view, "left-alone:org.unknown"), nullptr);
}

TEST_F(AuxiliaryWindowsTest, AThemeChosenInSettingsRepaintsTheWindowsBackground)
{
    AppShared::client = client_.get();
    auto window = AuxiliaryWindowController::make(AuxiliaryDestination::settings);
    window->show();
    auto* view = dynamic_cast<SettingsView*>(window->findChild<QWidget*>("tolvan.settings-view"));
    ASSERT_NE(view, nullptr);
    view->model().selectTheme("theme:light");
    ASSERT_TRUE(Tokens::light);
    spinFor(0.05);
    EXPECT_EQ(window->palette().color(QPalette::Window), qColor(Tokens::bg()));
    view->model().selectTheme("theme:dark");
    spinFor(0.05);
    EXPECT_EQ(window->palette().color(QPalette::Window), qColor(Tokens::bg()));
    EXPECT_FALSE(Tokens::light);
    AppShared::client = nullptr;
}

// The windows show the panel's own service banners, and they follow the
// client by themselves: the service going away brings up the offline banner
// with its Repair button.
TEST_F(AuxiliaryWindowsTest, WindowsShowThePanelsServiceBannersAndFollowTheService)
{
    AppShared::client = client_.get();
    auto window = AuxiliaryWindowController::make(AuxiliaryDestination::devices);
    window->show();
    auto* banners = window->findChild<ServiceBannersView*>("service-banners");
    ASSERT_NE(banners, nullptr);
    EXPECT_EQ(window->findChild<QWidget*>("offline-banner"), nullptr);
    service_->online = false;
    client_->refresh();
    ASSERT_TRUE(spinUntil([&] { return !client_->connected(); }));
    ASSERT_TRUE(spinUntil([&] { return window->findChild<QWidget*>("offline-banner") != nullptr; }));
    EXPECT_NE(window->findChild<QPushButton*>("repair"), nullptr);
    service_->online = true;
    AppShared::client = nullptr;
}

} // namespace

namespace {

// The other platform's name, its settings, plug-in format, scripting
// language, menu bar and key names and glyphs.
const std::vector<QRegularExpression>& otherPlatformWords()
{
    static const std::vector<QRegularExpression> words = [] {
        std::vector<QRegularExpression> list;
        for (const char* pattern :
             {"macOS", "Mac OS", "\\bMac\\b", "System Settings", "System Preferences", "Audio Units?", "\\bAUs?\\b",
              "AppleScript", "menu bar", "LaunchAgent", "\\bOpt-", "\\bCmd\\b", "Option-click", "\u2318", "\u2325",
              "Privacy & Security", "Privacy Settings", "Accessibility access", "Finder", "/Applications",
              "to Applications",
              "\u2303", "\u21e7"})
            list.emplace_back(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
        return list;
    }();
    return words;
}

// Shows each window the application can show, in turn, over `client`, and
// runs `check` on it.
void forEachShowableWindow(TolvanClient& client, const std::function<void(const std::string&, QWidget&)>& check)
{
    AppShared::client = &client;
    for (const auto& name : showableWindowNames()) {
        auto window = makeShowableWindow(name);
        EXPECT_NE(window, nullptr) << name;
        if (window == nullptr) continue;
        window->show();
        spinFor(0.02);
        check(name, *window);
    }
    AppShared::client = nullptr;
}

// Every text a person can read or hear in a widget tree: labels, buttons,
// menus, tool tips and accessible names.
QStringList readableTexts(QWidget* root)
{
    QStringList texts;
    auto add = [&](QWidget* w) {
        texts << w->toolTip() << w->accessibleName() << w->accessibleDescription() << w->windowTitle();
        if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        for (auto* action : w->actions()) texts << action->text() << action->toolTip();
    };
    add(root);
    for (auto* w : root->findChildren<QWidget*>()) add(w);
    return texts;
}

} // namespace

// Linux users read this desktop's words: no window names the other
// platform or writes a shortcut in its key glyphs.
TEST_F(AuxiliaryWindowsTest, NoWindowNamesTheOtherPlatformOrItsKeyGlyphs)
{
    forEachShowableWindow(*client_, [](const std::string& name, QWidget& window) {
        QStringList texts = readableTexts(&window);
        // Help shows one topic at a time: read them all.
        if (auto* help = window.findChild<SupportCenterView*>()) {
            for (const HelpTopic topic : HelpTopics::all()) {
                help->selectTopic(topic);
                texts << readableTexts(&window);
            }
        }
        for (const auto& text : texts) {
            for (const auto& word : otherPlatformWords())
                EXPECT_FALSE(word.match(text).hasMatch()) << name << ": " << text.toStdString();
        }
    });
}

// Every control a person reaches with Tab has a name a screen reader can
// say, and every slider says its value.
TEST_F(AuxiliaryWindowsTest, EveryControlHasAnAccessibleNameAndEverySliderAValue)
{
    forEachShowableWindow(*client_, [](const std::string& name, QWidget& window) {
        for (auto* w : window.findChildren<QWidget*>()) {
            if (!w->isVisibleTo(&window) || !(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled()) continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
            const QString spoken = a->text(QAccessible::Name);
            EXPECT_FALSE(spoken.trimmed().isEmpty())
                << name << ": " << w->metaObject()->className() << " " << w->objectName().toStdString();
            if (qobject_cast<QAbstractSlider*>(w) || a->role() == QAccessible::Slider) {
                EXPECT_FALSE(a->text(QAccessible::Value).isEmpty() && !a->valueInterface())
                    << name << ": the slider " << spoken.toStdString() << " says no value";
            }
        }
    });
}

// A list with nothing in it says in one line what goes there and how to add
// one, readable in both palettes, drawn in the window that shows it as the
// application shows it: the Output Groups and Audio Devices windows and a
// new group's members were blank, the plug-in browser's line was too faint
// to read, and the apps lists said nothing of how to add an app.
TEST_F(AuxiliaryWindowsTest, AnEmptyListSaysWhatGoesThereAndHowToAddOneInBothPalettes)
{
    // A machine with no audio device and no application.
    service_->status.devices.clear();
    service_->status.apps.clear();
    service_->status.defaultOutputUID.clear();
    service_->status.soundEffectsUID.clear();
    client_->refresh();
    ASSERT_TRUE(spinUntil([&] { return client_->status().devices.empty() && client_->status().apps.empty(); }));
    AppShared::client = client_.get();

    // The mixer panel as the application first shows it, its list in `order`
    // ("live" or "custom"), or showing every application.
    const auto panel = [](const char* order, bool allApps) {
        auto window = makeShowableWindow("floating-panel");
        auto* view = window->findChild<MixerPanelView*>();
        if (view == nullptr) return window;
        view->setOrderMode(order);
        if (allApps) view->findChild<QPushButton*>("add-app")->click();
        view->refreshNow();
        return window;
    };
    struct Case {
        const char* list;
        const char* line;
        std::string text;
        // The top-level window the list is drawn in.
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const std::vector<Case> cases = {
        {"groups", "groups-empty", OutputGroupsModel::emptyText(),
            [] { return AuxiliaryWindowController::make(AuxiliaryDestination::groups); }},
        {"scenes", "scenes-empty", ScenesModel::emptyText(),
            [] { return AuxiliaryWindowController::make(AuxiliaryDestination::configs); }},
        {"devices", "devices-empty", AudioDevicesModel::emptyText(true),
            [] { return AuxiliaryWindowController::make(AuxiliaryDestination::devices); }},
        {"a new group's members", "members-empty", AudioDevicesModel::noOutputsText(),
            [&]() -> std::unique_ptr<QWidget> {
                auto sheet = std::make_shared<GroupEditorSheet>();
                sheet->open(OutputGroupsModel::newGroup());
                return std::make_unique<GroupEditor>(*client_, sheet, nullptr);
            }},
        {"plug-in browser", "browser-empty", AudioUnitBrowserModel::emptyText({}, ""),
            [&]() -> std::unique_ptr<QWidget> {
                // The popover as an effect's Add button opens it.
                auto anchor = std::make_unique<QWidget>();
                anchor->setGeometry(100, 100, 20, 20);
                anchor->show();
                std::unique_ptr<QWidget> popover(showAudioUnitBrowserPopover(anchor.get(), *client_, {}, {}));
                // Owned here: a popover that closed would delete itself.
                popover->setAttribute(Qt::WA_DeleteOnClose, false);
                return popover;
            }},
        {"live apps", "empty-list", emptyListText(true, AppOrderMode::live), [&] { return panel("live", false); }},
        {"my order", "empty-list", emptyListText(true, AppOrderMode::custom), [&] { return panel("custom", false); }},
        {"every app", "all-apps-note", allApps({}, {}, "", {}, false).emptyText.value_or(""),
            [&] { return panel("live", true); }},
    };
    const auto colour = [](const QColor& c) { return Color{c.redF(), c.greenF(), c.blueF(), 1}; };
    for (const bool light : {false, true}) {
        Tokens::light = light;
        // Each case on its own: one without its line leaves the others to run.
        for (const auto& c : cases) [&] {
            SCOPED_TRACE(std::string(c.list) + (light ? " light" : " dark"));
            const auto window = c.make();
            window->show();
            spinFor(0.05);
            auto* line = window->findChild<QLabel*>(c.line);
            ASSERT_NE(line, nullptr) << "an empty list shows no line saying what goes there";
            EXPECT_TRUE(line->isVisible());
            EXPECT_EQ(line->text().toStdString(), c.text);
            // Whole: inside the window, and as tall as its wrapped text needs.
            const QRect place(line->mapTo(window.get(), QPoint(0, 0)), line->size());
            EXPECT_TRUE(window->rect().contains(place)) << "the line is cut off by the window's edge";
            EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "the line's last words are cut off";
            // The line's text stands out from what is behind it as body text
            // must (4.5:1): the glyphs' strongest pixel against the colour
            // most of the line's box shows, which is the background.
            const QImage image = window->grab().toImage();
            const double scale = image.width() / double(window->width());
            const QRect box = QRect(place.topLeft() * scale, place.size() * scale).intersected(image.rect());
            std::map<QRgb, int> counts;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) ++counts[image.pixel(x, y)];
            ASSERT_FALSE(counts.empty());
            const auto background = std::max_element(counts.begin(), counts.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; })->first;
            double best = 1;
            for (const auto& [pixel, count] : counts)
                best = std::max(best, Tokens::contrast(colour(QColor(pixel)), colour(QColor(background))));
            EXPECT_GE(best, 4.5);
        }();
    }
    Tokens::light = false;
    AppShared::client = nullptr;
}

// A keyboard user walks each window with Tab, in both palettes: every stop
// shows, shows its focus ring and comes in reading order, and every control
// a pointer can use is among them. Two panes side by side are read left
// pane first, a graph's points by frequency whichever is raised, and a first
// Tab starts at the top whichever section was rebuilt last.
TEST_F(AuxiliaryWindowsTest, TabWalksEveryWindowsControlsInReadingOrderAndEachShowsItsFocus)
{
    // Windows that only show something: nothing in them takes the focus,
    // and nothing a pointer could use is left out of the walk.
    const std::map<std::string, std::string> nothingToDo = {
        {"update-badge", "the menu-bar icon drawn large: pictures only"},
        {"plugin-loading", "a plug-in's editor while it opens: a progress bar and a caption, closed by its frame"},
    };
    for (const bool light : {false, true}) {
        Tokens::light = light;
        forEachShowableWindow(*client_, [&](const std::string& name, QWidget& window) {
            SCOPED_TRACE(name + (light ? " light" : " dark"));
            const std::vector<TabStop> stops = walkTabChain(window);
            if (const auto quiet = nothingToDo.find(name); quiet != nothingToDo.end()) {
                EXPECT_TRUE(stops.empty()) << quiet->second;
                EXPECT_TRUE(pointerControls(window).empty()) << quiet->second;
                return;
            }
            expectKeyboardReachable(window, stops, Reading::rowsOrColumns);
        });
    }
    Tokens::light = false;
}
