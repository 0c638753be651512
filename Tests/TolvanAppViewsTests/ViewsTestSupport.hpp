#pragma once

// What the offscreen view tests share: waiting on Qt's event loop, and a
// client that talks only to the test's own stand-in for the service.

#include "TestSupport/SpinUntil.hpp"

#include "TolvanAppModel/TolvanClient.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QButtonGroup>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QString>
#include <QTest>
#include <QWidget>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The child of `root` called `name`, or null.
template <typename T = QWidget>
T* find(QWidget& root, const QString& name)
{
    return root.findChild<T*>(name);
}

// The text of the label called `name` under `root`, or "<missing>".
inline std::string text(QWidget& root, const char* name)
{
    auto* l = root.findChild<QLabel*>(name);
    return l ? l->text().toStdString() : std::string("<missing>");
}

// A client whose requests go to `send`, storing its files under `storeBase`:
// it polls only when a test asks, its clock stands still, the mixer is its
// only surface, no window is being resized and the appearance is the
// system's default.
inline std::unique_ptr<tolvan::TolvanClient> offscreenClient(
    const std::filesystem::path& storeBase, decltype(tolvan::TolvanClient::Environment::send) send,
    decltype(tolvan::TolvanClient::Environment::serviceRun) serviceRun = {})
{
    tolvan::TolvanClient::Environment environment;
    environment.storeBase = storeBase;
    environment.send = std::move(send);
    environment.now = [] { return 0.0; };
    environment.surfaces = [] { return tolvan::SurfaceRole::mixer; };
    environment.windowsInLiveResize = [] { return false; };
    environment.interfaceStyle = [] { return std::string(); };
    environment.pollsOnTimer = false;
    environment.serviceRun = std::move(serviceRun);
    return std::make_unique<tolvan::TolvanClient>(environment);
}

// One stop of a window's Tab chain, as it showed while it had the focus.
struct TabStop {
    QPointer<QWidget> widget;
    std::string name;
    // Where it lies in the window with every scrolling area scrolled to its start.
    QRect place;
    bool visible = false;
    // Drawn differently with the focus than without.
    bool ringed = false;
};

inline std::string describe(const QWidget* w)
{
    if (!w) return "<gone>";
    const QString name = w->objectName().isEmpty() ? w->accessibleName() : w->objectName();
    return fmt::format("{} \"{}\"", w->metaObject()->className(), name.toStdString());
}

// Where `w` lies in `window` with every scrolling area above it scrolled back.
inline QRect unscrolledPlace(QWidget& window, QWidget* w)
{
    QRect place(w->mapTo(&window, QPoint(0, 0)), w->size());
    for (QWidget* up = w->parentWidget(); up && up != &window; up = up->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up))
            place.translate(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    return place;
}

// Gives `w` the focus as the keyboard does: after a key, as by Tab. (A focus
// moved as by Tab with no key pressed, when the focused control goes away,
// shows no ring.)
inline void focusByKeyboard(QWidget* w)
{
    QTest::keyClick(w, Qt::Key_Shift);
    w->setFocus(Qt::TabFocusReason);
}

// Presses Tab in the active `window` from its first stop until the focus is
// back there, noting each stop: whether it shows, and whether the focus
// changes its pixels (its area grabbed with the focus, then without).
inline std::vector<TabStop> walkTabChain(QWidget& window, int limit = 300)
{
    window.show();
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    spinUntil([&] { return window.isActiveWindow(); }, 2);
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    std::vector<TabStop> stops;
    QWidget* first = nullptr;
    for (int i = 0; i < limit; ++i) {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from ? from : &window, Qt::Key_Tab);
        QApplication::processEvents();
        QWidget* w = QApplication::focusWidget();
        if (!w || w == first || !window.isAncestorOf(w)) break;
        if (!first) first = w;
        TabStop stop;
        stop.widget = w;
        stop.name = describe(w);
        stop.place = unscrolledPlace(window, w);
        const QRect shown(w->mapTo(&window, QPoint(0, 0)), w->size());
        stop.visible = w->isVisible() && w->width() >= 4 && w->height() >= 4 && !w->visibleRegion().isEmpty() &&
                       window.rect().contains(shown.center());
        const QImage focused = window.grab(shown).toImage();
        w->clearFocus();
        QApplication::processEvents();
        const QImage plain = window.grab(shown).toImage();
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        stop.ringed = focused != plain;
        stops.push_back(stop);
    }
    return stops;
}

// The controls of `window` a pointer can use: buttons, sliders, fields and
// whatever shows the pointing hand, shown and enabled.
inline std::vector<QWidget*> pointerControls(QWidget& window)
{
    std::vector<QWidget*> out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || w->width() < 4 || w->height() < 4) continue;
        // A scroll bar needs no stop: the list scrolls to the control Tab reaches.
        if (qobject_cast<QScrollBar*>(w)) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                             qobject_cast<QLineEdit*>(w) ||
                             (w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor);
        if (control) out.push_back(w);
    }
    return out;
}

// How a stop may follow the one before it in reading order.
enum class Reading {
    // Below it, or beside it to the right.
    rows,
    // As rows, or at the top of a column wholly to its right (a bank of
    // faders, each with its field above it).
    rowsOrColumns,
};

// Checks a walk of `window`'s Tab chain: every stop shows, is drawn with a
// focus ring, and comes after the one before in reading order; and every
// control a pointer can use is a stop.
inline void expectKeyboardReachable(QWidget& window, const std::vector<TabStop>& stops, Reading reading = Reading::rows)
{
    ASSERT_FALSE(stops.empty());
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const TabStop& stop = stops[i];
        EXPECT_TRUE(stop.visible) << "stop " << i << ", " << stop.name << ", cannot be seen";
        EXPECT_TRUE(stop.ringed) << "stop " << i << ", " << stop.name << ", shows no focus";
        if (i == 0) continue;
        const QRect a = stops[i - 1].place;
        const QRect b = stop.place;
        const int overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
        const bool sameLine = overlap * 2 >= std::min(a.height(), b.height());
        const bool nextColumn = reading == Reading::rowsOrColumns && b.left() > a.right();
        const bool after =
            nextColumn || (sameLine ? b.center().x() > a.center().x() : b.center().y() > a.center().y());
        EXPECT_TRUE(after) << "stop " << i << ", " << stop.name << " at (" << b.x() << "," << b.y() << " " << b.width()
                           << "x" << b.height() << "), comes after " << stops[i - 1].name << " at (" << a.x() << ","
                           << a.y() << " " << a.width() << "x" << a.height() << ")";
    }
    for (QWidget* control : pointerControls(window)) {
        // Tab meets a group of choices at its chosen one; the arrow keys move
        // within it.
        auto* button = qobject_cast<QAbstractButton*>(control);
        QButtonGroup* group = button && button->group() && button->group()->exclusive() ? button->group() : nullptr;
        const bool reached = std::any_of(stops.begin(), stops.end(), [&](const TabStop& s) {
            return s.widget == control || (s.widget && control->isAncestorOf(s.widget)) ||
                   (group && s.widget && s.widget == group->checkedButton());
        });
        EXPECT_TRUE(reached) << describe(control) << " cannot be reached with Tab";
    }
}
