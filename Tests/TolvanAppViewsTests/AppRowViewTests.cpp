#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/TapPress.hpp"

#include "ViewsTestSupport.hpp"

#include "TolvanAppModel/AppIconModel.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/StableMenuEntry.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace tolvan;

namespace {

// A client whose service answers every request with ok and records it.
struct RecordingClient {
    QTemporaryDir home;
    std::mutex lock;
    std::vector<TolvanRequest> sent;
    std::unique_ptr<TolvanClient> client;

    RecordingClient()
    {
        TolvanClient::Environment environment;
        environment.storeBase = home.path().toStdString();
        environment.pollsOnTimer = false;
        environment.send = [this](const TolvanRequest& request, double) {
            std::lock_guard<std::mutex> guard(lock);
            sent.push_back(request);
            return TolvanReply{true, "", std::nullopt, std::nullopt};
        };
        client = std::make_unique<TolvanClient>(environment);
    }

    // The client's status lists `app` alone, as if the service had said so.
    void listsOnly(const AppLiveStatus& app)
    {
        TolvanStatus status;
        status.apps = {app};
        client->setStatus(status);
    }

    // Everything sent of `Case` once at least `atLeast` of them have been
    // (the event loop turning until then), and the loop then turned 50 ms
    // more: a check that no more come (one sent twice, or one that must not
    // be sent at all) is given that long.
    template <class Case>
    std::vector<Case> sentOf(std::size_t atLeast = 1)
    {
        spinUntil([&] { return sentNow<Case>().size() >= atLeast; });
        spinFor(0.05);
        return sentNow<Case>();
    }
    // Everything sent of `Case` so far.
    template <class Case>
    std::vector<Case> sentNow()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Case> out;
        for (const auto& r : sent)
            if (const Case* c = r.get<Case>()) out.push_back(*c);
        return out;
    }
};

AppLiveStatus player()
{
    AppLiveStatus a;
    a.id = "com.example.player";
    a.displayName = "Player & Co";
    a.isRunning = a.isPlayingAudio = true;
    a.volume = 0.5;
    return a;
}

TEST(AppRowView, ShowsTheStateAndSendsFaderMuteBoostAndRedirectThroughTheClient)
{
    RecordingClient rc;
    AppLiveStatus app = player();
    rc.listsOnly(app);
    AppRowInputs in;
    in.app = app;
    std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
    row->resize(900, 60);
    row->show();

    EXPECT_EQ(row->findChild<QLabel*>("row-name")->text(), "Player & Co");
    EXPECT_EQ(row->findChild<QLabel*>("readout")->text(), "-12.0 dB");
    auto* fader = row->findChild<MixerFaderView*>("fader");
    ASSERT_NE(fader, nullptr);
    EXPECT_DOUBLE_EQ(fader->value(), 0.5);

    // A drag: intermediate values, then one final value the client keeps.
    const int y = fader->height() / 2;
    QTest::mousePress(fader, Qt::LeftButton, {}, QPoint(fader->width() / 2, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(fader->width() - 2, y), fader->mapToGlobal(QPointF(fader->width() - 2, y)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(fader, &move);
    QTest::mouseRelease(fader, Qt::LeftButton, {}, QPoint(fader->width() - 2, y));
    // The values go out coalesced, the last once the drag ends.
    std::vector<TolvanRequest::SetAppVolume> volumes;
    EXPECT_TRUE(spinUntil([&] {
        volumes = rc.sentNow<TolvanRequest::SetAppVolume>();
        return !volumes.empty() && volumes.back().volume == fader->value();
    })) << "the fader's last value was not sent";
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.back().bundleID, app.id);
    EXPECT_DOUBLE_EQ(volumes.back().volume, fader->value());
    EXPECT_DOUBLE_EQ(rc.client->status().apps[0].volume, fader->value());

    row->findChild<QAbstractButton*>("mute")->click();
    const auto mutes = rc.sentOf<TolvanRequest::SetAppMuted>();
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_TRUE(mutes[0].muted);

    // The boost goes out as a chain edit carrying the new overdrive.
    auto* boost = row->findChild<StableMenuButton*>("boost");
    ASSERT_NE(boost, nullptr);
    boost->menu()->actions().at(2)->trigger();
    // The local chain holds it at once, so the next effects edit keeps it.
    // (Read before waiting: once the service confirms, the client reloads
    // the configuration file, which this test's service never writes.)
    EXPECT_DOUBLE_EQ(rc.client->appConfig(app.id).chain.overdrive.multiplier, 3.0);
    const auto chains = rc.sentOf<TolvanRequest::SetAppChain>();
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_DOUBLE_EQ(chains[0].chain.overdrive.multiplier, 3.0);
    EXPECT_TRUE(rc.sentOf<TolvanRequest::SetAppBoost>(0).empty());

    auto* redirect = row->findChild<StableMenuButton*>("redirect");
    ASSERT_NE(redirect, nullptr);
    EXPECT_EQ(redirect->width(), 140);
    redirect->menu()->actions().at(0)->trigger(); // "Default output"
    const auto redirects = rc.sentOf<TolvanRequest::SetAppRedirect>();
    ASSERT_EQ(redirects.size(), 1u);
    EXPECT_EQ(redirects[0].deviceUID, "");
}

QAction* findAction(QMenu* menu, const QString& id)
{
    for (QAction* a : menu->actions()) {
        if (a->objectName() == id) return a;
        if (a->menu())
            if (QAction* inner = findAction(a->menu(), id)) return inner;
    }
    return nullptr;
}

TEST(AppRowView, TheRowMenuOrdersThroughThePanelAndGreysWhatCannotMove)
{
    RecordingClient rc;
    AppLiveStatus app = player();
    rc.listsOnly(app);
    std::vector<std::string> calls;
    AppRowInputs in;
    in.app = app;
    in.canMoveToTop = in.canMoveUp = true;
    in.canMoveDown = false;
    in.onMoveToTop = [&] { calls.push_back("top"); };
    in.onMoveUp = [&] { calls.push_back("up"); };
    in.onMoveDown = [&] { calls.push_back("down"); };
    std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
    std::unique_ptr<QMenu> menu(appRowContextMenu(row.get()));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(appRowContextMenu(menu.get()), nullptr);

    struct Case {
        const char* id;
        bool enabled;
        const char* call;
    };
    for (const Case& c : {Case{"order:top", true, "top"}, Case{"order:up", true, "up"}, Case{"order:down", false, ""}}) {
        QAction* a = findAction(menu.get(), c.id);
        ASSERT_NE(a, nullptr) << c.id;
        EXPECT_EQ(a->isEnabled(), c.enabled) << c.id;
        calls.clear();
        a->trigger(); // a greyed entry does nothing
        EXPECT_EQ(calls, c.enabled ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.id;
    }
    // Without a Solo list there is no Solo entry; the toggle sends what it shows.
    EXPECT_EQ(findAction(menu.get(), "solo"), nullptr);
    findAction(menu.get(), "mute")->trigger();
    const auto mutes = rc.sentOf<TolvanRequest::SetAppMuted>();
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_TRUE(mutes[0].muted);
    findAction(menu.get(), "add-plugin")->trigger();
    EXPECT_EQ(PanelState::shared().fxOpen().count(app.id), 1u);
    PanelState::shared().setFxOpen({});
}

TEST(AppRowView, TheCompactLayoutPutsTheFaderOnASecondLineWithTheSameControls)
{
    RecordingClient rc;
    AppLiveStatus app = player();
    TolvanStatus status;
    status.apps = {app};
    status.soloAppIDs = std::vector<std::string>{};
    rc.client->setStatus(status);
    const QStringList controls{"favorite", "drag-handle", "mute", "fader", "readout", "boost",
                               "redirect", "solo", "bypass", "fx", "remove"};
    struct Case {
        bool panelCompact;
        bool windowCompact;
        bool twoLines;
    };
    for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
        rc.client->mutableLocalConfig().ui.compactWindow = c.windowCompact;
        AppRowInputs in;
        in.app = app;
        in.compact = c.panelCompact;
        std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
        row->resize(c.twoLines ? 560 : 900, row->sizeHint().height());
        row->show();
        QCoreApplication::processEvents();
        for (const auto& name : controls) {
            auto* w = row->findChild<QWidget*>(name);
            ASSERT_NE(w, nullptr) << name.toStdString();
            EXPECT_TRUE(w->isVisibleTo(row.get())) << name.toStdString();
        }
        const auto top = [&](const char* name) {
            auto* w = row->findChild<QWidget*>(name);
            return w->mapTo(row.get(), QPoint(0, 0)).y();
        };
        const auto left = [&](const char* name) {
            auto* w = row->findChild<QWidget*>(name);
            return w->mapTo(row.get(), QPoint(0, 0)).x();
        };
        EXPECT_EQ(top("fader") > top("row-name") + 20, c.twoLines) << c.panelCompact << c.windowCompact;
        // The output picker is a column of 140 on one line; on two it
        // takes the second line's spare room, so a long name shows whole.
        const int redirect = row->findChild<QWidget*>("redirect")->width();
        if (c.twoLines) EXPECT_GT(redirect, 140);
        else EXPECT_EQ(redirect, 140);
        if (c.twoLines) {
            // Star and handle move to the right of the name; the second line is indented.
            EXPECT_GT(left("favorite"), left("row-name"));
            EXPECT_GE(left("mute"), 12 + 38);
            const int volume = row->findChild<QWidget*>("volume")->width();
            EXPECT_GE(volume, 150);
            EXPECT_LE(volume, 220);
        } else {
            EXPECT_LT(left("favorite"), left("row-name"));
            EXPECT_EQ(row->findChild<QWidget*>("volume")->width(), 190);
        }
    }
}

TEST(AppRowView, AClickOnTheHandleDoesNothingAndTheEffectsStripShowsWhileOpen)
{
    RecordingClient rc;
    AppLiveStatus app = player();
    rc.listsOnly(app);
    int arranged = 0;
    AppRowInputs in;
    in.app = app;
    in.onArrange = [&] { ++arranged; };
    std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
    row->resize(900, 60);
    row->show();
    auto* handle = row->findChild<QAbstractButton*>("drag-handle");
    QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(11, 11));
    EXPECT_EQ(arranged, 0) << "Arrange has its own button; the handle only drags";
    EXPECT_EQ(row->findChild<QWidget*>("effects-strip"), nullptr);

    effectsStripFactory() = [](const AppLiveStatus& a, TolvanClient&, QWidget* parent) {
        auto* strip = new QLabel(QString::fromStdString("strip of " + a.id), parent);
        strip->setObjectName("strip");
        return strip;
    };
    PanelState::shared().setFxOpen({app.id});
    std::unique_ptr<QWidget> open(makeAppRow(in, *rc.client, nullptr));
    auto* strip = open->findChild<QLabel*>("strip");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->text().toStdString(), "strip of " + app.id);
    // The effects button closes it again.
    open->findChild<QAbstractButton*>("fx")->click();
    EXPECT_EQ(PanelState::shared().fxOpen().count(app.id), 0u);
    effectsStripFactory() = nullptr;
}

TEST(AppRowView, TheTileShowsTheApplicationsIconOnceFound)
{
    QTemporaryDir folder;
    const QString png = folder.path() + "/player.png";
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 255));
    ASSERT_TRUE(image.save(png));
    std::optional<std::string> found;
    AppIconCache::reset();
    AppIconCache::configure([&](const std::string&) { return found; }, [] { return 0.0; }, true);

    RecordingClient rc;
    AppLiveStatus app = player();
    AppRowInputs in;
    in.app = app;
    const auto centre = [&] {
        std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
        row->resize(900, 60);
        row->show();
        QCoreApplication::processEvents();
        auto* tile = row->findChild<QWidget*>("icon-tile");
        return tile->grab().toImage().pixelColor(16, 17);
    };
    EXPECT_NE(centre(), QColor(255, 0, 255)); // the placeholder until found
    found = png.toStdString();
    // The retry comes 30 s after the first lookup began; a new model asks now.
    AppIconCache::reset();
    AppIconCache::configure([&](const std::string&) { return found; }, [] { return 0.0; }, true);
    EXPECT_EQ(centre(), QColor(255, 0, 255));
    AppIconCache::reset();
}

TEST(AppRowView, ButtonsSinkWhilePressedAndWellsShadeUnderThePointer)
{
    RecordingClient rc;
    AppLiveStatus app = player();
    AppRowInputs in;
    in.app = app;
    std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
    row->resize(900, 60);
    row->show();
    QCoreApplication::processEvents();
    // What the control itself draws, on a transparent ground.
    const auto draw = [](QWidget* w) {
        QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const auto settle = [] {
        for (int i = 0; i < 40; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    };

    // The effects button shrinks while held and springs back when let go.
    auto* fx = row->findChild<QAbstractButton*>("fx");
    const QImage idle = draw(fx);
    fx->setDown(true);
    Q_EMIT fx->pressed();
    settle();
    const QImage held = draw(fx);
    EXPECT_NE(held, idle);
    // Shrunk about its centre: the corner of its rounded box is left empty.
    EXPECT_GT(idle.pixelColor(0, 11).alpha(), 0);
    EXPECT_EQ(held.pixelColor(0, 11).alpha(), 0);
    fx->setDown(false);
    Q_EMIT fx->released();
    settle();
    EXPECT_GT(draw(fx).pixelColor(0, 11).alpha(), 0); // full size again

    // An inactive well is clear until the pointer rests on it. (The pointer
    // is set as Qt sets it on entering; where the offscreen pointer really
    // is depends on the windows other tests left.)
    auto* star = row->findChild<QAbstractButton*>("favorite");
    const QPoint corner(2, 2);
    star->setAttribute(Qt::WA_UnderMouse, false);
    EXPECT_EQ(draw(star).pixelColor(corner).alpha(), 0);
    star->setAttribute(Qt::WA_UnderMouse, true);
    EXPECT_GT(draw(star).pixelColor(corner).alpha(), 0);
    star->setAttribute(Qt::WA_UnderMouse, false);
}

// The panel's own buttons move with their press as the rows' buttons do: an
// icon glyph fades to 88 % and shrinks to 92 %, pill, segment and text
// buttons shrink to 97 %, all sink half a point; a spring carries them back.
TEST(PanelButtons, MoveWithTheirPressAsTheRowsButtonsDo)
{
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    ButtonLook look;
    look.text = "Smart";
    look.fill = Tokens::node();
    look.foreground = Tokens::text();
    auto* pill = panel::pill(look, Tokens::sans(11, FontWeight::medium), 8, 5, 6);
    auto* segment = panel::segment("Live Apps", true);
    segment->setMinimumWidth(120);
    auto* undo = panel::textButton("Undo", Tokens::tint(), Tokens::sans(12));
    auto* glyph = panel::glyph("pin", 14, Tokens::dim(), true);
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{pill, segment, undo, glyph}) layout->addWidget(b);
    host.show();
    QCoreApplication::processEvents();

    // What a button draws, as its parent shows it, on a transparent ground.
    const auto draw = [&host](QAbstractButton* b) {
        QImage image(host.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.copy(b->geometry());
    };
    // The box its opaque pixels fill, and the strongest alpha in it.
    const auto inked = [](const QImage& image) {
        QRect box;
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const int a = image.pixelColor(x, y).alpha(); a > 8) {
                    box |= QRect(x, y, 1, 1);
                    strongest = std::max(strongest, a);
                }
        return std::pair{box, strongest};
    };
    const auto springOf = [](QAbstractButton* b) { return b->findChild<TapSpring*>(); };
    const auto spring = [&](QAbstractButton* b, bool down) {
        if (down)
            Q_EMIT b->pressed();
        else
            Q_EMIT b->released();
        EXPECT_TRUE(spinUntil([&] { return springOf(b)->resting(); })) << "the spring comes to rest";
    };

    struct Case {
        QAbstractButton* button;
        double scale;
        double opacity;
    };
    for (const Case& c : {Case{pill, 0.97, 1}, Case{segment, 0.97, 1}, Case{glyph, 0.92, 0.88}}) {
        const std::string name = c.button->metaObject()->className();
        ASSERT_NE(springOf(c.button), nullptr) << name;
        const QImage idle = draw(c.button);
        // Held down it is shaded deeper; the press then moves that.
        c.button->setDown(true);
        const auto [downBox, downAlpha] = inked(draw(c.button));
        spring(c.button, true);
        const auto [heldBox, heldAlpha] = inked(draw(c.button));
        // Shrunk about its centre and half a point lower.
        EXPECT_NEAR(heldBox.width(), downBox.width() * c.scale, 1.5) << name;
        EXPECT_NEAR(heldBox.height(), downBox.height() * c.scale, 1.5) << name;
        EXPECT_NEAR(heldBox.center().x(), downBox.center().x(), 1) << name;
        EXPECT_GE(heldBox.center().y(), downBox.center().y()) << name;
        EXPECT_NEAR(heldAlpha, downAlpha * c.opacity, 6) << name;
        c.button->setDown(false);
        spring(c.button, false);
        EXPECT_EQ(c.button->graphicsEffect(), nullptr) << name << ": nothing laid over it at rest";
        EXPECT_EQ(draw(c.button), idle) << name << ": back as it was";
    }
    // A text button has no fill to measure: its label moves all the same.
    const QImage idle = draw(undo);
    undo->setDown(true);
    const QImage down = draw(undo);
    spring(undo, true);
    EXPECT_NE(draw(undo), down);
    undo->setDown(false);
    spring(undo, false);
    EXPECT_EQ(draw(undo), idle);
}

TEST(StableMenuButton, KeepsItsMenuWhileTheEntriesStayEqual)
{
    using K = StableMenuEntry::Kind;
    StableMenuButton button;
    std::vector<std::string> chosen;
    button.setOnSelect([&](const std::string& id) { chosen.push_back("first:" + id); });
    const std::vector<StableMenuEntry> entries{{"a", "A & B", K::action, true, true},
                                               {"sep", "ignored", K::separator, false, true},
                                               {"head", "Heading", K::heading, false, true},
                                               {"off", "Off", K::action, false, false},
                                               {"a", "Again", K::action, false, true}};
    button.setEntries(entries);
    QMenu* menu = button.menu();
    button.setEntries(entries);
    EXPECT_EQ(button.menu(), menu); // equal entries: the very same menu
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), "A && B");
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[2]->isEnabled()); // a heading is never choosable
    EXPECT_FALSE(actions[3]->isEnabled());
    actions[3]->trigger();
    EXPECT_TRUE(chosen.empty());
    actions[4]->trigger(); // two entries with one id report that id
    EXPECT_EQ(chosen, std::vector<std::string>{"first:a"});

    // A changed checkmark rebuilds; a choice goes to the newest callback.
    auto changed = entries;
    changed[0].selected = false;
    button.setEntries(changed);
    EXPECT_NE(button.menu(), nullptr);
    EXPECT_FALSE(button.menu()->actions()[0]->isChecked());
    button.setOnSelect([&](const std::string& id) { chosen.push_back("newest:" + id); });
    button.menu()->actions()[0]->trigger();
    EXPECT_EQ(chosen.back(), "newest:a");

    // An open menu stays as it popped until it closes, whatever comes in.
    QPointer<QMenu> shown = button.menu();
    button.showMenu();
    ASSERT_TRUE(shown->isVisible());
    button.setEntries(entries);
    EXPECT_NE(button.menu(), shown.data());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->actions()[4]->text(), "Again");
    shown->actions()[4]->trigger();
    EXPECT_EQ(chosen.back(), "newest:a");
    shown->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());

    button.setHelpText(std::string("Help <b>"));
    EXPECT_FALSE(button.toolTip().isEmpty());
    button.setHelpText(std::nullopt);
    EXPECT_TRUE(button.toolTip().isEmpty());
    button.setEntries({});
    EXPECT_TRUE(button.menu()->actions().isEmpty());
}

} // namespace

// A controlled application's latency badge ("+21 ms") stands beside its
// level meter, never over it, however narrow the row: in either layout, at
// the row's smallest width and at a roomy one.
TEST(AppRowView, TheLatencyBadgeNeverCoversTheMeter)
{
    RecordingClient rc;
    AppLiveStatus app = player();
    app.engaged = true;
    app.addedLatencyMS = 21;
    app.addedLatencySamples = 1008;
    TolvanStatus status;
    status.apps = {app};
    rc.client->setStatus(status);
    for (const bool compact : {false, true}) {
        AppRowInputs in;
        in.app = app;
        in.compact = compact;
        std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
        for (const int width : {row->minimumSizeHint().width(), 400, 900}) {
            row->resize(width, row->sizeHint().height());
            row->show();
            QCoreApplication::processEvents();
            auto* meter = row->findChild<QWidget*>("meter");
            auto* badge = row->findChild<QLabel*>("latency");
            ASSERT_NE(meter, nullptr);
            ASSERT_NE(badge, nullptr);
            EXPECT_EQ(badge->text().toStdString(), "+21 ms");
            const QRect meterBox(meter->mapTo(row.get(), QPoint(0, 0)), meter->size());
            const QRect badgeBox(badge->mapTo(row.get(), QPoint(0, 0)), badge->size());
            EXPECT_FALSE(meterBox.intersects(badgeBox)) << (compact ? "two lines" : "one line") << " at " << width;
            EXPECT_GE(badge->width(), badge->sizeHint().width()) << "the badge shows whole at " << width;
        }
    }
}

// The badge takes no height of its own: the meter's line is as tall with
// "+21 ms" beside the meter, once the application is controlled, as without
// it, in either layout, so nothing below it moves when a badge appears.
// (The lines above the meter differ between the two states; from the
// meter's top down to the row's end is what its line takes.)
TEST(AppRowView, TheLatencyBadgeLeavesTheRowsHeightAsItWas)
{
    RecordingClient rc;
    AppLiveStatus playing = player();
    AppLiveStatus controlled = playing;
    controlled.engaged = true;
    controlled.addedLatencyMS = 21;
    controlled.addedLatencySamples = 1008;
    for (const bool compact : {false, true}) {
        int belowMeter[2] = {0, 0};
        for (const bool engaged : {false, true}) {
            const AppLiveStatus& app = engaged ? controlled : playing;
            rc.listsOnly(app);
            AppRowInputs in;
            in.app = app;
            in.compact = compact;
            std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
            row->resize(600, row->sizeHint().height());
            row->show();
            QCoreApplication::processEvents();
            EXPECT_EQ(row->findChild<QLabel*>("latency") != nullptr, engaged);
            auto* meter = row->findChild<QWidget*>("meter");
            ASSERT_NE(meter, nullptr);
            belowMeter[engaged] = row->height() - meter->mapTo(row.get(), QPoint(0, 0)).y();
        }
        EXPECT_EQ(belowMeter[1], belowMeter[0]) << (compact ? "two lines" : "one line");
    }
}

namespace {

// The most a pixel of `image` inside `box` stands out from `fill` (WCAG's
// contrast ratio): the strongest pixel of a text drawn there.
double strongestContrast(const QImage& image, const QRect& box, const QColor& fill)
{
    const auto colour = [](const QColor& c) { return Color{c.redF(), c.greenF(), c.blueF(), 1}; };
    double best = 1;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            best = std::max(best, Tokens::contrast(colour(image.pixelColor(x, y)), colour(fill)));
    return best;
}

} // namespace

// The output a row is sent to reads in either palette: in the light one the
// signal orange on the near-white menu measured 2:1.
TEST(AppRowView, TheOutputMenusDeviceNameIsReadableInBothPalettes)
{
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        RecordingClient rc;
        // After the client, which takes the system's palette as it starts.
        Tokens::light = light;
        AppLiveStatus app = player();
        app.redirectUID = "HP";
        TolvanStatus status;
        DeviceLiveStatus phones;
        phones.id = "HP";
        phones.name = "Headphones";
        phones.isOutput = true;
        status.devices = {phones};
        status.apps = {app};
        rc.client->setStatus(status);
        AppRowInputs in;
        in.app = app;
        std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
        row->resize(900, 60);
        row->show();
        spinFor(0.02);
        auto* menu = row->findChild<QWidget*>("redirect");
        ASSERT_NE(menu, nullptr);
        const QImage image = menu->grab().toImage();
        const double scale = image.width() / double(menu->width());
        // Inside the rounded box, clear of its edge: the menu's own fill.
        const QColor fill = image.pixelColor(int(9 * scale), int(3 * scale));
        // The device's glyph and name, short of the chevron.
        const QRect text(int(7 * scale), int(6 * scale), int((menu->width() - 26) * scale),
                         int((menu->height() - 12) * scale));
        EXPECT_GE(strongestContrast(image, text, fill), 4.5);
    }
    Tokens::light = false;
}
