#include "TolvanAppViews/EffectsWidgets.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/SettingsView.hpp"
#include "TolvanAppViews/SetupAssistant.hpp"
#include "TolvanAppViews/SupportActions.hpp"
#include "TolvanAppViews/SupportCenter.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "ViewsTestSupport.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/PermissionStore.hpp"
#include "TolvanAppModel/StableMenuEntry.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/TolvanUninstaller.hpp"
#include "TolvanAppModel/TolvanUpdater.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace tolvan;

namespace {

// A client without a service, and setup ports whose facts the test sets.
class SupportWindowsTest : public ::testing::Test {
protected:
    SupportWindowsTest()
    {
        TolvanClient::Environment environment;
        environment.storeBase = home.path().toStdString();
        environment.pollsOnTimer = false;
        environment.interfaceStyle = [] { return std::string(); };
        environment.send = [](const TolvanRequest&, double) -> TolvanReply { throw std::runtime_error("no service"); };
        client = std::make_unique<TolvanClient>(environment);
        savedMark = SetupAssistant::markCompleted();
        savedPorts = SetupAssistant::ports();
        SetupAssistant::markCompleted() = [this] { ++completions; };
        SetupAssistant::ports() = [this] { return ports(); };
    }
    ~SupportWindowsTest() override
    {
        if (auto* w = SetupAssistant::window()) w->close();
        QCoreApplication::processEvents();
        SetupAssistant::markCompleted() = savedMark;
        SetupAssistant::ports() = savedPorts;
    }

    SetupStatusModel::Ports ports()
    {
        SetupStatusModel::Ports p;
        p.systemAudioGranted = [] { return true; };
        p.primeSystemAudio = [](std::function<void()> done) { done(); };
        p.microphoneStatus = [] { return 0; };
        p.requestMicrophoneAccess = [this](std::function<void(bool)> answer) {
            ++microphoneRequests;
            answer(false);
        };
        p.accessibilityTrusted = [](bool) { return false; };
        p.loginItemEnabled = [] { return false; };
        p.setLoginItem = [](bool) { return true; };
        p.serviceAgentInstalled = [] { return true; };
        p.repairService = [] { return RepairOutcome::started; };
        p.soundSourceAppCount = [this] { return appsFound; };
        p.openURL = [](const std::string&) {};
        p.runInBackground = [](std::function<void()> work) { work(); };
        p.runOnMainAfter = [](double, std::function<void()> work) { work(); };
        p.refreshesOnTimer = false;
        return p;
    }

    static std::vector<std::string> rowTitles(QWidget& window)
    {
        std::vector<std::string> titles;
        for (auto* w : window.findChildren<QWidget*>()) {
            const auto name = w->objectName().toStdString();
            if (name.rfind("setup-row:", 0) == 0 && w->isVisibleTo(&window)) titles.push_back(name.substr(10));
        }
        return titles;
    }

    QTemporaryDir home;
    std::unique_ptr<TolvanClient> client;
    std::function<void()> savedMark;
    std::function<SetupStatusModel::Ports()> savedPorts;
    int completions = 0, microphoneRequests = 0;
    std::int64_t appsFound = 0;
};

} // namespace

TEST_F(SupportWindowsTest, TheSetupAssistantIsOneWindowAndClosingItCompletesSetup)
{
    SetupAssistant::show(*client);
    QPointer<SetupAssistantWindow> first = SetupAssistant::window();
    ASSERT_TRUE(first);
    SetupAssistant::show(*client);
    EXPECT_EQ(SetupAssistant::window(), first.data()) << "a second call only brings it forward";
    EXPECT_EQ(first->windowTitle(), "Set up Tolvan");
    EXPECT_EQ(first->size(), QSize(720, 500));
    QCoreApplication::processEvents();
    EXPECT_EQ(rowTitles(*first), (std::vector<std::string>{"System audio control", "Microphone awareness",
                                     "Hot keys and volume keys", "Audio service", "Start at login"}));

    first->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1) << "the close button completes setup";
    EXPECT_EQ(SetupAssistant::window(), nullptr);

    appsFound = 2;
    SetupAssistant::show(*client);
    auto* second = SetupAssistant::window();
    ASSERT_NE(second, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowTitles(*second), (std::vector<std::string>{"System audio control", "Microphone awareness",
                                      "Hot keys and volume keys", "Audio service", "Bring over SoundSource", "Start at login"}))
        << "a new window shows the current facts from its first frame";
}

TEST_F(SupportWindowsTest, FooterButtonsAndReturnFinishAndRowButtonsAct)
{
    for (const char* how : {"finish-later", "continue", "return"}) {
        completions = 0;
        SetupAssistant::show(*client);
        QPointer<SetupAssistantWindow> window = SetupAssistant::window();
        ASSERT_TRUE(window);
        window->show();
        QCoreApplication::processEvents();
        if (std::string(how) == "return") {
            window->activateWindow();
            QTest::keyClick(window.data(), Qt::Key_Return);
        } else {
            window->findChild<QPushButton*>(how)->click();
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_GE(completions, 1) << how;
        EXPECT_EQ(SetupAssistant::window(), nullptr) << how << ": the window closes";
    }

    // Continue, and only Continue, goes on to show where the mixer is.
    int shownTheWay = 0;
    SetupAssistant::afterContinue() = [&] { ++shownTheWay; };
    for (const char* how : {"finish-later", "continue"}) {
        SetupAssistant::show(*client);
        QCoreApplication::processEvents();
        SetupAssistant::window()->findChild<QPushButton*>(how)->click();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(shownTheWay, 1);
    SetupAssistant::afterContinue() = nullptr;

    SetupAssistant::show(*client);
    auto* window = SetupAssistant::window();
    QCoreApplication::processEvents();
    // Rows with nothing to do offer no button: no grant is drawn for the
    // microphone or the keys, and the taps the audio system allowed need no
    // review.
    for (const char* title : {"Microphone awareness", "Hot keys and volume keys", "System audio control"}) {
        QWidget* row = window->findChild<QWidget*>(QString("setup-row:") + title);
        ASSERT_NE(row, nullptr) << title;
        EXPECT_FALSE(row->findChild<QPushButton*>("row-button")->isVisibleTo(window)) << title;
    }
    EXPECT_EQ(microphoneRequests, 0);
    QWidget* service = window->findChild<QWidget*>("setup-row:Audio service");
    EXPECT_EQ(service->findChild<QLabel*>("badge-text")->text(), "Starting");
}

// What a Repair did is read whole where it is written, without scrolling:
// with the service's banner over the window and the report under its row,
// the window grows down to show every row.
TEST_F(SupportWindowsTest, TheRepairReportShowsWholeWithoutScrolling)
{
    SetupAssistant::ports() = [this] {
        auto p = ports();
        p.serviceAgentInstalled = [] { return false; };
        p.repairService = [] { return RepairOutcome::notPackaged; };
        return p;
    };
    SetupAssistant::show(*client);
    QPointer<SetupAssistantWindow> window = SetupAssistant::window();
    ASSERT_TRUE(window);
    window->move(100, 60);
    QWidget* service = window->findChild<QWidget*>("setup-row:Audio service");
    ASSERT_NE(service, nullptr);
    auto* repair = service->findChild<QPushButton*>("row-button");
    ASSERT_TRUE(repair->isEnabled());
    window->show();
    QCoreApplication::processEvents();
    const QPoint clickedAt = repair->mapToGlobal(QPoint(0, 0));
    repair->click();
    const std::string report = repairReport(RepairOutcome::notPackaged);
    QLabel* detail = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        service = window->findChild<QWidget*>("setup-row:Audio service");
        detail = service ? service->findChild<QLabel*>("detail") : nullptr;
        return detail && detail->text().toStdString() == report;
    }));
    auto* list = window->findChild<QScrollArea*>("setup-checklist");
    ASSERT_NE(list, nullptr);
    const QRect seen = list->viewport()->rect();
    const auto wholeInSight = [&](QWidget* w) {
        return seen.contains(QRect(w->mapTo(list->viewport(), QPoint(0, 0)), w->size()));
    };
    EXPECT_TRUE(spinUntil([&] { return wholeInSight(detail); }, 2)) << "the report is cut off";
    for (const char* title : {"System audio control", "Start at login"}) {
        QWidget* row = window->findChild<QWidget*>(QString("setup-row:") + title);
        ASSERT_NE(row, nullptr) << title;
        EXPECT_TRUE(wholeInSight(row)) << title;
    }
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(window->pos(), QPoint(100, 60)) << "it grows downwards";
    EXPECT_EQ(service->findChild<QPushButton*>("row-button")->mapToGlobal(QPoint(0, 0)), clickedAt)
        << "the Repair button stays under the pointer";
}

TEST_F(SupportWindowsTest, TheSupportCentreKeepsItsWindowSearchAndSelection)
{
    std::vector<std::string> opened;
    auto& actions = SupportCenterActions::shared();
    const auto saved = actions;
    actions.openURL = [&](const std::string& url) { opened.push_back(url); };

    SupportCenter::show(*client);
    QPointer<SupportCenterWindow> window = SupportCenter::window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Tolvan Help and Support");
    EXPECT_EQ(window->minimumSize(), QSize(720, 480));
    auto* list = window->findChild<QListWidget*>("topics");
    ASSERT_EQ(list->count(), 8);
    EXPECT_EQ(list->currentItem()->text(), "Getting Started");
    // Every topic's title shows whole at the window's first size.
    window->show();
    QCoreApplication::processEvents();
    for (int i = 0; i < list->count(); ++i)
        EXPECT_LE(list->visualItemRect(list->item(i)).left() + list->fontMetrics().horizontalAdvance(list->item(i)->text()) +
                      list->iconSize().width(),
                  list->viewport()->width())
            << list->item(i)->text().toStdString();
    EXPECT_NE(window->findChild<QWidget*>("article:start"), nullptr);
    EXPECT_NE(window->findChild<QPushButton*>("article-button:Open Setup Assistant"), nullptr);
    EXPECT_EQ(window->findChild<QPushButton*>("article-button:Uninstall Tolvan…"), nullptr);

    auto* search = window->findChild<QLineEdit*>("search");
    EXPECT_EQ(search->placeholderText(), "Search Help");
    search->setText("zzqx nothing like this");
    QCoreApplication::processEvents();
    EXPECT_EQ(list->count(), 0);
    ASSERT_NE(window->findChild<QWidget*>("no-topic"), nullptr);

    search->setText("Uninstall");
    QCoreApplication::processEvents();
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(), "Uninstall Tolvan");
    EXPECT_NE(window->findChild<QWidget*>("article:remove"), nullptr);
    EXPECT_NE(window->findChild<QPushButton*>("article-button:Uninstall Tolvan…"), nullptr);

    window->close();
    SupportCenter::show(*client);
    EXPECT_EQ(SupportCenter::window(), window.data()) << "closing only hides it";
    EXPECT_EQ(search->text(), "Uninstall");
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(), "Uninstall Tolvan");

    window->findChild<QAbstractButton*>("toolbar-email")->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "mailto:support@quorvanetlabs.com?subject=Tolvan%20" + SupportCenter::appVersion() + "%20support");
    window->close();
    actions = saved;

    // It speaks to its client and never outlives it: the next client gets a window of its own.
    client.reset();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(SupportCenter::window(), nullptr);
}

// A theme chosen while Help or the setup assistant is open reaches them at
// once: Help on the same search and topic, setup on the same checklist,
// whose Return key still continues.
TEST_F(SupportWindowsTest, HelpAndSetupFollowAThemeChosenWhileTheyAreOpen)
{
    Tokens::light = false;
    SupportCenter::show(*client);
    QPointer<SupportCenterWindow> window = SupportCenter::window();
    ASSERT_TRUE(window);
    window->view().setSearch("Uninstall");
    SetupAssistant::show(*client);
    QPointer<SetupAssistantWindow> setup = SetupAssistant::window();
    ASSERT_TRUE(setup);
    QCoreApplication::processEvents();
    const auto* checklist = &setup->view().model();
    const auto background = [](QWidget& w) { return w.palette().color(QPalette::Window); };
    const auto titleStyle = [&] {
        for (auto* l : setup->findChildren<QLabel*>())
            if (l->text() == SetupTexts::windowTitle) return l->styleSheet();
        return QString();
    };
    EXPECT_EQ(background(window->view()), qColor(Tokens::bg()));
    EXPECT_EQ(background(setup->view()), qColor(Tokens::bg()));
    EXPECT_TRUE(titleStyle().contains(kit::css(Tokens::text())));

    client->mutableLocalConfig().ui.theme = "light";
    client->saveAppOwnedSettings();
    ASSERT_TRUE(Tokens::light);
    QCoreApplication::processEvents();
    EXPECT_EQ(background(window->view()), qColor(Tokens::bg())) << "the light palette";
    EXPECT_EQ(window->view().model().search(), "Uninstall");
    EXPECT_EQ(background(setup->view()), qColor(Tokens::bg())) << "the light palette";
    EXPECT_TRUE(titleStyle().contains(kit::css(Tokens::text()))) << titleStyle().toStdString();
    EXPECT_EQ(&setup->view().model(), checklist);
    EXPECT_EQ(rowTitles(*setup), (std::vector<std::string>{"System audio control", "Microphone awareness",
                                     "Hot keys and volume keys", "Audio service", "Start at login"}));

    client->mutableLocalConfig().ui.theme = "dark";
    client->saveAppOwnedSettings();
    QCoreApplication::processEvents();
    EXPECT_TRUE(titleStyle().contains(kit::css(Tokens::text())));
    window->close();
    int continued = 0;
    const auto savedNext = SetupAssistant::afterContinue();
    SetupAssistant::afterContinue() = [&] { ++continued; };
    setup->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(setup.data()));
    QTest::keyClick(setup.data(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(continued, 1) << "Return continues, once";
    EXPECT_EQ(SetupAssistant::window(), nullptr);
    SetupAssistant::afterContinue() = savedNext;
}

// This desktop has no permission panes, and none is drawn: the other
// platform's privacy-pane addresses open the setup assistant, whose keys row
// says how far the keys reach here.
TEST_F(SupportWindowsTest, APrivacyPaneAddressOpensTheSetupAssistantAndNoPretendPane)
{
    auto& panel = MixerPanelActions::shared();
    const auto savedShowSetup = panel.showSetup;
    const auto savedClient = AppShared::client;
    AppShared::client = client.get();
    SupportActions::install();
    for (const char* anchor : {"Privacy_Accessibility", "Privacy_Microphone", "Privacy_ScreenCapture"}) {
        SupportActions::openURL(std::string("x-apple.systempreferences:com.apple.preference.security?") + anchor);
        QCoreApplication::processEvents();
        ASSERT_NE(SetupAssistant::window(), nullptr) << anchor;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            EXPECT_NE(w->windowTitle(), "Privacy & Security") << anchor;
            for (auto* box : w->findChildren<QAbstractButton*>()) EXPECT_NE(box->text(), "Allow Tolvan") << anchor;
        }
        SetupAssistant::window()->close();
        QCoreApplication::processEvents();
    }
    panel.showSetup = savedShowSetup;
    AppShared::client = savedClient;
}

TEST_F(SupportWindowsTest, TheUninstallSheetStartsWithSettingsRemovedAndOffersUninstallOnlyWhenPackaged)
{
    auto savedAvailability = UninstallConfirmationView::availability();
    auto savedAction = UninstallConfirmationView::uninstallAction();
    std::vector<bool> calls;
    UninstallConfirmationView::uninstallAction() = [&](bool keep, TolvanClient&) { calls.push_back(keep); };

    for (bool available : {false, true}) {
        UninstallConfirmationView::availability() = [available]() -> std::optional<std::string> {
            if (available) return std::nullopt;
            return std::string("The uninstaller won't remove this copy of Tolvan: the folder is not Tolvan.");
        };
        QPointer<UninstallConfirmationView> sheet = new UninstallConfirmationView(*client);
        sheet->show();
        auto* keep = sheet->findChild<QCheckBox*>("keep-settings");
        ASSERT_NE(keep, nullptr);
        EXPECT_FALSE(keep->isChecked());
        EXPECT_EQ(sheet->findChild<QWidget*>("uninstall-warning") != nullptr, !available);
        if (!available) {
            EXPECT_EQ(sheet->findChild<QLabel*>("uninstall-warning-text")->text().toStdString(),
                      "The uninstaller won't remove this copy of Tolvan: the folder is not Tolvan.")
                << "the script's refusal is shown";
        }
        auto* uninstall = sheet->findChild<QPushButton*>("uninstall");
        EXPECT_EQ(uninstall->isEnabled(), available);
        keep->setChecked(true);
        uninstall->click();
        EXPECT_TRUE(sheet) << "the sheet stays open";
        sheet->findChild<QPushButton*>("cancel")->click();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(sheet) << "Cancel closes it";
    }
    EXPECT_EQ(calls, std::vector<bool>{true});
    UninstallConfirmationView::availability() = savedAvailability;
    UninstallConfirmationView::uninstallAction() = savedAction;
}

// A copy the package manager installed is removed there: the sheet says so
// and promises no removal of its own.
TEST_F(SupportWindowsTest, TheUninstallSheetOfAnInstalledPackageOnlySaysWhereItIsRemoved)
{
    auto savedAvailability = UninstallConfirmationView::availability();
    UninstallConfirmationView::availability() = []() -> std::optional<std::string> {
        return std::string(TolvanUninstaller::packageManagedMessage);
    };
    QPointer<UninstallConfirmationView> sheet = new UninstallConfirmationView(*client);
    sheet->show();
    EXPECT_EQ(sheet->findChild<QLabel*>("uninstall-explanation")->text().toStdString(),
        TolvanUninstaller::packageManagedMessage);
    EXPECT_EQ(sheet->findChild<QCheckBox*>("keep-settings"), nullptr);
    EXPECT_EQ(sheet->findChild<QPushButton*>("uninstall"), nullptr);
    auto* close = sheet->findChild<QPushButton*>("cancel");
    EXPECT_EQ(close->text(), "Close");
    close->click();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);
    UninstallConfirmationView::availability() = savedAvailability;
}

namespace {

// Settings, the More menu, the feedback mail and Help name the version the
// updater reads from the bundle's information; a copy run from the build
// folder names what the build wrote into its bundle.
TEST(RunningVersion, EveryPlaceReadsTheBundlesInformation)
{
    const auto shortVersion = tolvan::TolvanUpdater::bundleInformation("CFBundleShortVersionString");
    const auto build = tolvan::TolvanUpdater::bundleInformation("CFBundleVersion");
    ASSERT_TRUE(shortVersion.has_value());
    ASSERT_TRUE(build.has_value());
    EXPECT_FALSE(shortVersion->empty());
    EXPECT_EQ(tolvan::TolvanUpdater::versionLabel(), "Tolvan " + *shortVersion + " (" + *build + ")");
    EXPECT_EQ(tolvan::SettingsViewActions::shared().version(), *shortVersion);
    EXPECT_EQ(tolvan::SupportCenter::appVersion(), *shortVersion);
    EXPECT_FALSE(tolvan::TolvanUpdater::bundleInformation("NoSuchKey").has_value());
}

} // namespace

namespace {

// The support bundle's save panel opens in the documents folder, else the
// home folder, never in the folder Tolvan was started from.
TEST(SupportBundleExport, TheSavePanelOpensInTheDocumentsOrHomeFolder)
{
    QTemporaryDir home;
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    EXPECT_EQ(tolvan::SupportActions::supportBundleFolder(), home.path().toStdString());
    QDir(home.path()).mkdir("Documents");
    EXPECT_EQ(tolvan::SupportActions::supportBundleFolder(), (home.path() + "/Documents").toStdString());

    QTemporaryDir store;
    auto client = offscreenClient(std::filesystem::path(store.path().toStdString()),
                                  [](const tolvan::TolvanRequest&, double) -> tolvan::TolvanReply {
                                      throw std::runtime_error("no service");
                                  });
    QString opened;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                opened = dialog->directory().absolutePath();
                dialog->reject();
            }
    });
    tolvan::SupportActions::exportSupportBundle(*client);
    EXPECT_EQ(opened, home.path() + "/Documents");
    qputenv("HOME", previousHome);
}

} // namespace

// A window's buttons show where the keyboard is: a focused button has a
// ring in the tint, and a button filled with the tint a ring in its text
// colour.
TEST(WindowButtons, ShowTheKeyboardFocusAsARing)
{
    QWidget window;
    auto* row = kit::hbox(&window, 8, {10, 10, 10, 10});
    auto* field = kit::textField("", "");
    auto* plain = kit::button("Finish Later");
    auto* main = kit::button("Continue", "default");
    row->addWidget(field);
    row->addWidget(plain);
    row->addWidget(main);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const std::pair<QPushButton*, Color> buttons[] = {{plain, Tokens::tint()}, {main, Tokens::textOn(Tokens::tint())}};
    for (const auto& [button, ring] : buttons) {
        const auto edge = [button = button] {
            QCoreApplication::processEvents();
            const QImage image = button->grab().toImage();
            return image.pixelColor(1, image.height() / 2);
        };
        focusByKeyboard(field);
        EXPECT_NE(edge(), qColor(ring)) << button->text().toStdString();
        focusByKeyboard(button);
        EXPECT_EQ(edge(), qColor(ring)) << button->text().toStdString();
    }
}

// Switches and value menus show the keyboard focus too: a switch draws a
// ring inside its track, a menu a ring in the tint.
TEST(WindowControls, SwitchesAndMenusShowTheKeyboardFocus)
{
    QWidget window;
    auto* row = kit::hbox(&window, 8, {10, 10, 10, 10});
    auto* field = kit::textField("", "");
    auto* toggle = kit::toggle("", true);
    auto* menu = kit::menuButton("Match system", "Theme", "", [] { return std::vector<StableMenuEntry>{}; },
                                 [](const std::string&) {}, 160);
    row->addWidget(field);
    row->addWidget(toggle);
    row->addWidget(menu);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto look = [](QWidget* w) {
        QCoreApplication::processEvents();
        return w->grab().toImage();
    };
    for (QWidget* control : {static_cast<QWidget*>(toggle), static_cast<QWidget*>(menu)}) {
        focusByKeyboard(field);
        const QImage idle = look(control);
        focusByKeyboard(control);
        EXPECT_NE(look(control), idle) << control->metaObject()->className();
    }
    focusByKeyboard(field);
    EXPECT_NE(look(menu).pixelColor(1, menu->height() / 2), qColor(Tokens::tint()));
    focusByKeyboard(menu);
    EXPECT_EQ(look(menu).pixelColor(1, menu->height() / 2), qColor(Tokens::tint()));
}

// A switch that is off shows where it is on a card of either palette, the
// settings' and the effects slots' alike: in the light one a white knob on a
// pale track stood out from the card by about 1.2:1, less than a control
// needs (3:1).
TEST(Switch, AnOffSwitchStandsOutFromItsCardInBothPalettes)
{
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> switches = {
        {"settings", [] { return kit::toggle("", false); }},
        {"effects slot", [] { return new effects::MiniSwitch(Tokens::tint()); }},
    };
    for (const bool light : {false, true}) {
        for (const auto& [kind, make] : switches) {
            SCOPED_TRACE(std::string(kind) + (light ? " light" : " dark"));
            Tokens::light = light;
            QWidget card;
            card.setAutoFillBackground(true);
            QPalette palette = card.palette();
            palette.setColor(QPalette::Window, qColor(Tokens::panel()));
            card.setPalette(palette);
            auto* row = kit::hbox(&card, 0, {10, 10, 10, 10});
            QWidget* toggle = make();
            row->addWidget(toggle);
            card.show();
            card.layout()->activate();
            QCoreApplication::processEvents();
            const QImage image = card.grab().toImage();
            const double scale = image.width() / double(card.width());
            const auto colour = [](const QColor& c) { return Color{c.redF(), c.greenF(), c.blueF(), 1}; };
            const QRect track =
                QRectF(QPointF(toggle->mapTo(&card, QPoint(0, 0))) * scale, QSizeF(toggle->size()) * scale).toRect();
            double strongest = 1;
            for (int y = track.top(); y <= track.bottom(); ++y)
                for (int x = track.left(); x <= track.right(); ++x)
                    strongest = std::max(strongest, Tokens::contrast(colour(image.pixelColor(x, y)), Tokens::panel()));
            EXPECT_GE(strongest, 3.0);
        }
    }
    Tokens::light = false;
}
