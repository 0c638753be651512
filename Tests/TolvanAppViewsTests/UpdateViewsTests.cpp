#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/UpdateViews.hpp"

#include "TolvanAppModel/Color.hpp"
#include "TolvanAppModel/TolvanUpdater.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

using namespace tolvan;

struct StoredController : simulated::selfupdater::UpdaterController {
    bool automaticChecks = true;
    int writes = 0;
    int userChecks = 0;
    void startUpdater() override {}
    bool automaticallyDownloadsUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool on) override
    {
        automaticChecks = on;
        ++writes;
    }
    bool canCheckForUpdates() const override { return true; }
    void observeCanCheckForUpdates(std::function<void(std::optional<bool>)> observer) override { observer(true); }
    bool sessionInProgress() const override { return false; }
    void checkForUpdatesInBackground() override {}
    void checkForUpdates() override { ++userChecks; }
};

class UpdateViewsTest : public testing::Test {
protected:
    UpdateViewsTest()
    {
        TolvanUpdater::Ports ports;
        ports.uptime = [] { return 100.0; };
        updater = std::make_unique<TolvanUpdater>(
            [this](simulated::selfupdater::UpdaterDelegate&) {
                auto c = std::make_unique<StoredController>();
                controller = c.get();
                return c;
            },
            ports);
        QApplication::processEvents();
    }
    void offer(const std::string& version)
    {
        updater->standardUserDriverWillHandleShowingUpdate(false, {"Tolvan " + version, version, "2", "a.zip", 1, "s"});
    }

    StoredController* controller = nullptr;
    std::unique_ptr<TolvanUpdater> updater;
};

TEST_F(UpdateViewsTest, TheBarTakesNoSpaceUntilAnUpdateIsOfferedAndThenChecksOnClick)
{
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* above = new QWidget;
    above->setFixedHeight(40);
    column->addWidget(above);
    auto* bar = new UpdateAvailableBar(*updater);
    column->addWidget(bar);
    column->addStretch(1);
    panel.resize(480, 200);
    panel.show();
    QApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());

    offer("1.1.0");
    QApplication::processEvents();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), 480); // the panel's whole width
    EXPECT_GE(bar->height(), 7 + 13 + 7);
    EXPECT_EQ(bar->accessibleName(), "Update available, Tolvan 1.1.0");
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 5, bar->height() / 2));
    EXPECT_EQ(controller->userChecks, 1);

    updater->standardUserDriverWillFinishUpdateSession();
    QApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(UpdateViewsTest, TheSectionWritesTheSwitchAtOnceAndReadsTheStoredValueWhenShownAgain)
{
    UpdateSettingsSection section(*updater);
    section.show();
    QApplication::processEvents();
    // Until this copy starts the updater, the switch cannot act: it shows
    // off and says why, though the stored setting is on.
    auto* off = section.findChild<QCheckBox*>("automatically-check");
    ASSERT_NE(off, nullptr);
    EXPECT_FALSE(off->isChecked());
    EXPECT_FALSE(off->isEnabled());
    ASSERT_NE(section.findChild<QLabel*>("automatically-check-reason"), nullptr);
    EXPECT_EQ(section.findChild<QLabel*>("automatically-check-reason")->text(),
              "Updates are turned off in this copy of Tolvan.");
    TolvanUpdater::SessionClient session;
    session.setUpdateSafetyObserver = [](auto) {};
    session.refreshInFlight = [] { return true; };
    session.refresh = [] {};
    updater->observeSession(session);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(section.findChild<QLabel*>("automatically-check-reason"), nullptr);
    EXPECT_EQ(section.findChild<QPushButton*>("update-available"), nullptr);
    EXPECT_EQ(section.findChild<QLabel*>("update-ready"), nullptr);
    EXPECT_EQ(controller->writes, 0); // showing writes nothing

    auto* automatic = section.findChild<QCheckBox*>("automatically-check");
    ASSERT_NE(automatic, nullptr);
    EXPECT_TRUE(automatic->isChecked());
    automatic->click();
    EXPECT_EQ(controller->writes, 1);
    EXPECT_FALSE(controller->automaticChecks);

    section.hide();
    controller->automaticChecks = true; // changed elsewhere while hidden
    section.show();
    QApplication::processEvents();
    automatic = section.findChild<QCheckBox*>("automatically-check");
    ASSERT_NE(automatic, nullptr);
    EXPECT_TRUE(automatic->isChecked());
    EXPECT_EQ(controller->writes, 1);

    offer("1.1.0");
    ASSERT_TRUE(updater->shouldPostponeRelaunch({}, [] {}));
    QApplication::processEvents();
    auto* available = section.findChild<QPushButton*>("update-available");
    ASSERT_NE(available, nullptr);
    EXPECT_EQ(available->text(), "Update available \u2014 1.1.0");
    auto* ready = section.findChild<QLabel*>("update-ready");
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->text(), "Update ready. Waiting for audio status before restarting Tolvan.");
    available->click();
    EXPECT_EQ(controller->userChecks, 1);
}

TEST(MenuBarUpdateBadge, AnUnknownSymbolGivesOnlyTheDotOnA21By17Image)
{
    const QImage image = MenuBarUpdateBadge::image("no.such.symbol", Color{0, 0, 0, 1}, "Tolvan, update available");
    EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(21, 17));
    EXPECT_EQ(image.text("Description"), "Tolvan, update available");
    const double dpr = image.devicePixelRatio();
    auto at = [&](double x, double y) { return image.pixelColor(int(x * dpr), int(y * dpr)); };
    // The dot's centre is orange; the symbol's place stays empty.
    const QColor centre = at(21 - 8 + 3.5, 1 + 3.5);
    EXPECT_EQ(centre.red(), 255);
    EXPECT_NEAR(centre.green(), 149, 1);
    EXPECT_EQ(centre.blue(), 0);
    for (double y = 0; y < 17; y += 1)
        for (double x = 0; x < 12; x += 1) EXPECT_EQ(at(x, y).alpha(), 0) << x << "," << y;
}

TEST(MenuBarUpdateBadge, AKnownSymbolKeepsItsTintAndLosesARingAroundTheDot)
{
    installSymbolThemes(true);
    ASSERT_TRUE(hasSymbol("speaker.wave.2.fill"));
    const QImage image = MenuBarUpdateBadge::image("speaker.wave.2.fill", Color{0, 0, 1, 1}, "x");
    EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(19, 17));
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && c.blue() == 255 && c.red() == 0) ++tinted;
        }
    EXPECT_GT(tinted, 0);
    // Just outside the dot, inside the ring: cut clear.
    const double dpr = image.devicePixelRatio();
    EXPECT_EQ(image.pixelColor(int((19 - 8 - 1) * dpr), int((1 + 3.5) * dpr)).alpha(), 0);
}

TEST(TolvanUpdateWindow, OffersInstallAndLaterAndClosingIsLater)
{
    using Choice = simulated::selfupdater::UpdateUserDriver::Choice;
    struct Case {
        std::string how;
        std::optional<Choice> expected;
    };
    for (const Case& c : std::vector<Case>{{"Install", Choice::install}, {"Later", Choice::later}, {"close", Choice::later}}) {
        TolvanUpdateWindow window;
        std::vector<Choice> choices;
        window.showUpdateFound({"Tolvan 1.1.0", "1.1.0", "2", "a.zip", 1, "s"}, [&](Choice x) { choices.push_back(x); });
        QApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(QString(window.metaObject()->className()).contains("TolvanUpdateWindow"));
        if (c.how == "close") {
            window.close();
        } else {
            QPushButton* chosen = nullptr;
            for (auto* b : window.findChildren<QPushButton*>())
                if (b->text() == QString::fromStdString(c.how)) chosen = b;
            ASSERT_NE(chosen, nullptr) << c.how;
            chosen->click();
        }
        EXPECT_EQ(choices, std::vector<Choice>{*c.expected}) << c.how;
        // A later close after the answer changes nothing.
        window.close();
        EXPECT_EQ(choices.size(), 1u) << c.how;
    }
}

TEST(TolvanUpdateWindow, FloatsAboveOtherWindowsOnlyWhileItHasTheFocus)
{
    TolvanUpdateWindow window;
    window.showUpdateNotFound("Tolvan 1.0.0 (1) is the newest version available.");
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window.isVisible());
}

} // namespace
