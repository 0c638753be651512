// The mixer panel drawn offscreen: its geometry at narrow, wide and full-screen
// sizes, its colours and tool tips, and a few pixels.

#include "MixerPanelViewFixture.hpp"

#include "TolvanAppViews/EffectsStripView.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QTextDocument>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// A name too long for its room ends in "…" (rows, arrange rows), a
// device's is shortened in the middle, and a tap on an arrange row selects it.
TEST_F(MixerPanelViewTest, LongNamesEndInAnEllipsisAndATapSelectsAnArrangeRow)
{
    service_->status.apps[0].displayName = "A Music Player With A Name Far Too Long For Any Row Of The Panel";
    DeviceLiveStatus device;
    device.id = "ext";
    device.name = "External Headphones With A Very Long Product Name Indeed";
    device.isOutput = true;
    device.isDefaultOutput = true;
    device.hasVolume = true;
    service_->status.devices = {device};
    service_->status.defaultOutputUID = "ext";
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(660, 650);
    panel.setAdaptiveCompact(true);
    panel.setOrderMode("custom");
    panel.show();
    panel.refreshNow();
    QApplication::processEvents();
    const auto endsInEllipsis = [](QLabel* label) {
        return label && label->text().endsWith(QChar(0x2026)) && label->text().size() > 3;
    };
    auto* row = find(panel, "app-row-com.example.music");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(endsInEllipsis(row->findChild<QLabel*>("row-name"))) << row->findChild<QLabel*>("row-name")->text().toStdString();
    auto* menu = find(panel, "output-device-menu");
    ASSERT_NE(menu, nullptr);
    auto* deviceName = menu->findChild<QLabel*>("device-name");
    ASSERT_NE(deviceName, nullptr);
    EXPECT_TRUE(deviceName->text().startsWith("Ext") && deviceName->text().endsWith("Indeed") &&
                deviceName->text().contains(QChar(0x2026)))
        << deviceName->text().toStdString();
    // The elided name fills the room it has: no unused space after it.
    EXPECT_GE(deviceName->fontMetrics().horizontalAdvance(deviceName->text()), deviceName->width() - 20);

    panel.setArranging(true);
    panel.refreshNow();
    QApplication::processEvents();
    EXPECT_TRUE(endsInEllipsis(find(panel, "arrange-com.example.music")->findChild<QLabel*>("arrange-name")));
    QTest::mouseClick(find(panel, "arrange-com.example.browser"), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(PanelState::shared().selectedAppID(), "com.example.browser");
}

// Every column title stands over its column of the rows, and the output
// row's level cell over the rows' level cells.
TEST_F(MixerPanelViewTest, TheColumnHeaderAndTheOutputLevelLineUpWithTheRows)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(1000, 700);
    panel.setOrderMode("custom");
    panel.show();
    panel.refreshNow();
    QApplication::processEvents();
    auto* row = find(panel, "app-row-com.example.music");
    ASSERT_NE(row, nullptr);
    const auto x = [&](QWidget* w) { return w ? w->mapTo(&panel, QPoint(0, 0)).x() : -1000; };
    const std::pair<const char*, const char*> columns[] = {
        {"column-LEVEL", "volume"}, {"column-BOOST", "boost"},        {"column-OUTPUT", "redirect"},
        {"column-SOLO", "solo-slot"}, {"column-BYPASS", "bypass-slot"}, {"column-FX", "fx"},
    };
    for (const auto& [title, cell] : columns) {
        auto* header = find(panel, title);
        ASSERT_NE(header, nullptr) << title;
        EXPECT_EQ(x(header), x(row->findChild<QWidget*>(cell))) << title;
    }
    EXPECT_EQ(x(find(panel, "column-APP")), x(row->findChild<QWidget*>("identity")));
    EXPECT_EQ(x(find(panel, "output-level")), x(row->findChild<QWidget*>("volume")));
}

// Many playing applications: the "PLAYING" strip scrolls sideways on its
// own, and the panel's body never grows wider than the panel, so every
// row's controls stay in reach, narrow and wide.
TEST_F(MixerPanelViewTest, ManyPlayingAppsScrollInTheirStripAndTheBodyKeepsThePanelsWidth)
{
    service_->status.apps.clear();
    for (int i = 0; i < 8; ++i)
        service_->status.apps.push_back(
            app("com.example.app" + std::to_string(i), "Playing Application Number " + std::to_string(i), true, i + 1));
    auto client = makeClient();
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return client->connected() && client->status().apps.size() == 8; }));
    for (const auto& [width, compact] : {std::pair{620, true}, std::pair{1000, false}}) {
        MixerPanelView panel(*client);
        panel.resize(width, 700);
        panel.setAdaptiveCompact(compact);
        panel.setOrderMode("custom");
        panel.show();
        panel.refreshNow();
        QApplication::processEvents();
        auto* scroll = find<QScrollArea>(panel, "panel-body");
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << width;
        auto* playing = find(panel, "playing");
        ASSERT_NE(playing, nullptr) << width;
        auto* chips = playing->findChild<QScrollArea*>("chip-scroller");
        ASSERT_NE(chips, nullptr) << width;
        EXPECT_GT(chips->widget()->width(), chips->viewport()->width()) << "the chips overflow and scroll, " << width;
        const int right = panel.width();
        for (int i = 0; i < 8; ++i) {
            auto* row = find(panel, QString::fromStdString("app-row-com.example.app" + std::to_string(i)));
            ASSERT_NE(row, nullptr);
            for (const char* control : {"remove", "fx", "redirect", "fader"}) {
                auto* w = row->findChild<QWidget*>(control);
                ASSERT_NE(w, nullptr) << control;
                EXPECT_LE(w->mapTo(&panel, QPoint(w->width(), 0)).x(), right) << control << " at " << width;
            }
        }
    }
}

// An effects strip opening in a short panel makes the list scroll; the rows
// under and above it keep their height rather than being squeezed. Both with
// a plain strip of a fixed height and with the application's own strip, whose
// chain and boost lines wrap to the row's width.
TEST_F(MixerPanelViewTest, AnOpenEffectsStripScrollsTheListAndEveryRowKeepsItsHeight)
{
    const EffectsStripFactory fixedStrip = [](const AppLiveStatus&, TolvanClient&, QWidget* parent) {
        auto* strip = new QWidget(parent);
        strip->setFixedHeight(260);
        return strip;
    };
    const EffectsStripFactory applicationStrip = [](const AppLiveStatus& app, TolvanClient& client, QWidget*) {
        return new EffectsStripView(client, app.id, app.displayName);
    };
    const std::pair<const char*, EffectsStripFactory> strips[] = {{"a fixed strip", fixedStrip},
                                                                  {"the application's strip", applicationStrip}};
    for (const auto& [name, factory] : strips) {
        SCOPED_TRACE(name);
        effectsStripFactory() = [factory](const AppLiveStatus& app, TolvanClient& c, QWidget* parent) {
            QWidget* strip = factory(app, c, parent);
            strip->setObjectName("strip");
            return strip;
        };
        PanelState::shared().setFxOpen({});
        auto client = connectedClient();
        MixerPanelView panel(*client);
        panel.resize(900, 560);
        panel.setOrderMode("custom");
        panel.show();
        panel.refreshNow();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        auto* scroll = find<QScrollArea>(panel, "panel-body");
        ASSERT_NE(scroll, nullptr);
        const char* ids[] = {"row-com.example.music", "row-com.example.browser", "row-com.example.call"};
        const auto heights = [&] {
            std::vector<int> out;
            for (const char* id : ids) {
                auto* row = find(panel, id);
                out.push_back(row ? row->height() : -1);
            }
            return out;
        };
        const std::vector<int> regular = heights();
        for (int h : regular) {
            EXPECT_GT(h, 40);
        }
        const int rangeClosed = scroll->verticalScrollBar()->maximum();

        PanelState::shared().setFxOpen({"com.example.browser"});
        panel.refreshNow();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        auto* strip = find(panel, "strip");
        ASSERT_NE(strip, nullptr);
        EXPECT_GE(strip->height(), std::max(strip->sizeHint().height(), 60));
        const std::vector<int> open = heights();
        EXPECT_EQ(open[0], regular[0]);
        EXPECT_GE(open[1], regular[1] + strip->height());
        EXPECT_EQ(open[2], regular[2]);
        // Each row's icon tile is shown whole.
        for (const char* id : ids) {
            auto* identity = find(panel, id)->findChild<QWidget*>("identity");
            ASSERT_NE(identity, nullptr) << id;
            EXPECT_GE(identity->height(), 32) << id;
        }
        // The list scrolls over the whole of what it holds.
        auto* content = scroll->widget();
        EXPECT_GE(content->height(), content->sizeHint().height());
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), rangeClosed);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), content->height() - scroll->viewport()->height());
    }
}

// The update strip the application plugs in sits across the panel's whole
// width, between the header's divider and the removal notice.
TEST_F(MixerPanelViewTest, TheUpdateStripSitsAcrossThePanelUnderTheHeader)
{
    auto& actions = MixerPanelActions::shared();
    const auto saved = actions.updateBar;
    actions.updateBar = [](QWidget* parent) -> QWidget* {
        auto* strip = new QWidget(parent);
        strip->setObjectName("update-strip");
        strip->setFixedHeight(28);
        return strip;
    };
    auto client = connectedClient();
    {
        MixerPanelView panel(*client);
        panel.resize(660, 650);
        panel.show();
        panel.refreshNow();
        QApplication::processEvents();
        client->setAppVisible("com.example.call", "Video Call", false);
        ASSERT_TRUE(spinUntil([&] { return client->removedApp().has_value(); }));
        panel.refreshNow();
        QApplication::processEvents();
        auto* strip = find(panel, "update-strip");
        auto* header = find(panel, "header");
        auto* notice = find(panel, "removal-notice");
        ASSERT_NE(strip, nullptr);
        ASSERT_NE(header, nullptr);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(strip->width(), panel.width());
        const int headerBottom = header->mapTo(&panel, QPoint(0, header->height())).y();
        const int stripTop = strip->mapTo(&panel, QPoint(0, 0)).y();
        const int stripBottom = strip->mapTo(&panel, QPoint(0, strip->height())).y();
        EXPECT_GE(stripTop, headerBottom);
        EXPECT_LE(stripTop, headerBottom + 2); // only the divider between them
        EXPECT_LE(stripBottom, notice->mapTo(&panel, QPoint(0, 0)).y());
    }
    actions.updateBar = saved;
}

TEST_F(MixerPanelViewTest, FullScreenKeepsACentredColumnAndTheBackgroundIsTheToken)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(1600, 800);
    PanelState::shared().setFullScreen(true);
    panel.refreshNow();
    panel.grab(); // lays out
    auto* header = find(panel, "header");
    ASSERT_NE(header, nullptr);
    EXPECT_LE(header->width(), 1280);
    EXPECT_NEAR(header->mapTo(&panel, QPoint(0, 0)).x(), (1600 - 1280) / 2, 1);
    const QImage image = panel.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 400).rgb(), qColor(Tokens::bg()).rgb());
    PanelState::shared().setFullScreen(false);

    // The offline banner's amber wash sits at the top.
    service_->online = false;
    auto offline = makeClient();
    MixerPanelView offlinePanel(*offline);
    offlinePanel.resize(660, 650);
    offlinePanel.refreshNow();
    const QImage top = offlinePanel.grab().toImage();
    const QColor wash = top.pixelColor(330, 3);
    EXPECT_GT(wash.red(), wash.blue()) << "amber, not the plain background";
}

// The header's and footer's buttons take the rows' control looks: shaded
// under the pointer, deeper and lower while held.
TEST_F(MixerPanelViewTest, HeaderAndFooterButtonsShadeUnderThePointerAndSinkWhileHeld)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(900, 700);
    panel.show();
    panel.refreshNow();
    QApplication::processEvents();
    for (const char* name : {"mute-all", "bypass-all", "smart", "add-app", "settings", "devices", "mode-custom"}) {
        auto* button = find<QAbstractButton>(panel, name);
        ASSERT_NE(button, nullptr) << name;
        const QImage rest = button->grab().toImage();
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), button->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(button, &enter);
        const QImage hover = button->grab().toImage();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        EXPECT_EQ(button->grab().toImage(), rest) << name << " after the pointer left";
        button->setDown(true);
        const QImage held = button->grab().toImage();
        button->setDown(false);
        EXPECT_NE(hover, rest) << name << " under the pointer";
        EXPECT_NE(held, rest) << name << " held";
        EXPECT_NE(held, hover) << name << " held, under the pointer";
        // Reached with Tab, it shows the keyboard focus.
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus) << name;
        QApplication::setActiveWindow(&panel);
        focusByKeyboard(button);
        ASSERT_TRUE(button->hasFocus()) << name;
        EXPECT_NE(button->grab().toImage(), rest) << name << " with the focus";
        button->clearFocus();
    }
}

// The accent chosen in Settings tints the panel's controls as it does the
// other windows': the footer's Add App and a soloed row's S follow it, and
// the system accent gives the signal colour back.
TEST_F(MixerPanelViewTest, TheChosenAccentTintsThePanelsControls)
{
    service_->status.soloAppIDs = std::vector<std::string>{"com.example.music"};
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    panel.show();
    const auto tinted = [&](Color colour) {
        panel.refreshNow();
        auto* add = find<QPushButton>(panel, "add-app");
        auto* row = find(panel, "app-row-com.example.music");
        EXPECT_NE(add, nullptr);
        EXPECT_NE(row, nullptr);
        if (add == nullptr || row == nullptr) return false;
        auto* solo = row->findChild<QWidget*>("solo-slot");
        EXPECT_NE(solo, nullptr);
        if (solo == nullptr) return false;
        const QColor want = qColor(colour);
        const auto shows = [&](const QImage& image) {
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (std::abs(pixel.red() - want.red()) < 4 && std::abs(pixel.green() - want.green()) < 4 &&
                        std::abs(pixel.blue() - want.blue()) < 4)
                        return true;
                }
            return false;
        };
        const bool filled = shows(solo->grab().toImage());
        EXPECT_TRUE(filled) << "the soloed row's S is filled with " << want.name().toStdString();
        // The keyboard focus rings a control in the accent.
        QApplication::setActiveWindow(&panel);
        focusByKeyboard(add);
        const bool ringed = add->hasFocus() && shows(add->grab().toImage());
        add->clearFocus();
        EXPECT_TRUE(ringed) << "the focused Add App is ringed in " << want.name().toStdString();
        return ringed && filled;
    };
    EXPECT_TRUE(tinted(Tokens::signal()));
    client->mutableLocalConfig().ui.accentHex = "4F8EF7";
    client->applyTheme();
    EXPECT_TRUE(tinted(Color::fromHex(0x4F8EF7)));
    client->mutableLocalConfig().ui.accentHex = "";
    client->applyTheme();
    EXPECT_TRUE(tinted(Tokens::signal()));
}

// On the light palette the panel's coloured words stand out from it: the
// PLAYING heading and the footer's Add App are darkened until they read.
TEST_F(MixerPanelViewTest, ColouredWordsReadOnTheLightPalette)
{
    Tokens::light = true;
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    panel.show();
    panel.refreshNow();
    const auto colourOf = [](QWidget* w) {
        const QRegularExpression colour("(?:^|[ ;{])color: rgba\\((\\d+),(\\d+),(\\d+),");
        const auto match = colour.match(w->styleSheet());
        if (!match.hasMatch()) return QColor();
        return QColor(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    };
    QLabel* playing = nullptr;
    for (auto* l : panel.findChildren<QLabel*>())
        if (l->text() == "PLAYING") playing = l;
    ASSERT_NE(playing, nullptr);
    auto* add = find<QPushButton>(panel, "add-app");
    ASSERT_NE(add, nullptr);
    // Each on what it sits on: the heading on the window, Add App on its own fill.
    const std::pair<QWidget*, Color> words[] = {{playing, Tokens::bg()}, {add, Tokens::node()}};
    for (const auto& [w, background] : words) {
        const QColor c = colourOf(w);
        ASSERT_TRUE(c.isValid()) << w->styleSheet().toStdString();
        EXPECT_GE(Tokens::contrast(Color{c.redF(), c.greenF(), c.blueF(), 1}, background), 4.5)
            << w->objectName().toStdString() << " " << c.name().toStdString();
    }
    Tokens::light = false;
}

// What a tool tip shows a person: rich text rendered, plain text as it is.
QString shownToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Names with "&" or "<" show in tool tips exactly as written.
TEST_F(MixerPanelViewTest, ToolTipsShowNamesWithAmpersandsAndAngleBracketsAsWritten)
{
    for (const char* name : {"Tom & Jerry", "Web <b>Browser</b> & Co", "a < b", "Plain"})
        EXPECT_EQ(shownToolTip(kit::toolTip(std::string(name))).toStdString(), name);
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    auto* row = find(panel, "app-row-com.example.browser");
    ASSERT_NE(row, nullptr);
    auto* name = row->findChild<QLabel*>("row-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(shownToolTip(name->toolTip()).toStdString(), "Web <b>Browser</b> & Co");
    auto* mute = find(panel, "chip-mute");
    ASSERT_NE(mute, nullptr);
    EXPECT_TRUE(shownToolTip(mute->toolTip()).startsWith("Mute ")) << mute->toolTip().toStdString();
}

} // namespace
