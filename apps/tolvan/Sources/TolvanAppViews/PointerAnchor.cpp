#include "TolvanAppViews/PointerAnchor.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace tolvan {

namespace {

int screenY(const QWidget* w) { return w->mapToGlobal(QPoint(0, 0)).y(); }

// Lays out now what the latest changes asked for (nested layouts ask their
// parents in turn), so what is measured is what the next repaint draws.
void layOutNow()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

} // namespace

bool AnchoredScrollArea::focusNextPrevChild(bool next)
{
    const QWidget* focused = QApplication::focusWidget();
    if (focused && !focused->isVisible()) return QWidget::focusNextPrevChild(next);
    return QScrollArea::focusNextPrevChild(next);
}

PointerAnchor::PointerAnchor(QScrollArea* area, QBoxLayout* contentLayout, QObject* parent)
    : QObject(parent), area_(area), layout_(contentLayout)
{
    const QMargins margins = contentLayout->contentsMargins();
    baseTop_ = margins.top();
    baseBottom_ = margins.bottom();
    area->viewport()->installEventFilter(this);
    // Shown, or moved into another window: watch that window's repaints.
    area->installEventFilter(this);
    // Menus opening over the list, and the pointer's moves after one closed.
    qApp->installEventFilter(this);
}

bool PointerAnchor::pointerOverList() const
{
    if (!area_ || !area_->isVisible()) return false;
    const QWidget* viewport = area_->viewport();
    return QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()).contains(QCursor::pos());
}

void PointerAnchor::watchWindow()
{
    QWidget* window = area_ ? area_->window() : nullptr;
    if (window == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
}

void PointerAnchor::capture()
{
    marks_.clear();
    QWidget* content = area_ ? area_->widget() : nullptr;
    if (!content || !pointerOverList()) return;
    viewportY_ = screenY(area_->viewport());
    valueY_ = area_->verticalScrollBar()->value();
    const QPoint at = content->mapFromGlobal(QCursor::pos());
    for (QWidget* w = content->childAt(at); w && w != content; w = w->parentWidget())
        marks_.push_back({w, w->mapTo(content, QPoint(0, 0)).y()});
    if (!marks_.empty()) return;
    // Over blank room between or below the parts: the part just above stands in.
    QWidget* above = nullptr;
    for (QWidget* part : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (part->isVisible() && part->y() <= at.y() && (!above || part->y() > above->y())) above = part;
    if (above) marks_.push_back({above, above->y()});
}

void PointerAnchor::settle()
{
    if (settling_ || !area_ || !area_->widget()) return;
    settling_ = true;
    if (popupOpen_ && QApplication::activePopupWidget() == nullptr) popupClosed();
    watchWindow();
    layOutNow();
    const bool over = pointerOverList();
    // A menu popped from the list, or a button held down: what was under
    // the pointer is still what the user means to come back to.
    const bool holding = QApplication::activePopupWidget() != nullptr || QApplication::mouseButtons() != Qt::NoButton;
    if (over || holding) {
        QWidget* content = area_->widget();
        for (const Mark& mark : marks_) {
            QWidget* w = mark.widget;
            if (!w || !w->isVisible() || !content->isAncestorOf(w)) continue;
            // How far the layout moved it on the screen, leaving out any
            // scrolling since: a scroll the list took because it got
            // shorter (clamped to its new end) is the layout's doing.
            const QScrollBar* bar = area_->verticalScrollBar();
            const bool clamped = bar->value() < valueY_ && bar->value() == bar->maximum();
            const int drift = (w->mapTo(content, QPoint(0, 0)).y() - mark.contentY) +
                              (screenY(area_->viewport()) - viewportY_) + (clamped ? valueY_ - bar->value() : 0);
            if (drift != 0) correct(w, screenY(w) - drift);
            break;
        }
    } else {
        release();
    }
    // Under an open menu the pointer is over the menu, not over what lies
    // beneath it in the list.
    if (over && !holdingPopup() && !awaitingMove_) capture();
    settling_ = false;
}

bool PointerAnchor::holdingPopup()
{
    if (QApplication::activePopupWidget() == nullptr) return false;
    popupOpen_ = true;
    return true;
}

void PointerAnchor::popupClosed()
{
    // What was chosen in the menu changes the list as the user asked (an
    // effect added to a strip): that is laid out where it falls, nothing
    // scrolled to undo it. What the pointer rests on is noted again once it
    // moves.
    popupOpen_ = false;
    marks_.clear();
    awaitingMove_ = true;
}

void PointerAnchor::layOutAsAsked()
{
    marks_.clear();
    awaitingMove_ = true;
    release();
    // Now, not at the next repaint, which would otherwise show the list at
    // its old length once more.
    applyRoom();
}

void PointerAnchor::correct(QWidget* w, int wantedY)
{
    QScrollBar* bar = area_->verticalScrollBar();
    // A few rounds: each change of the held room lays the list out anew,
    // which can move its scroll range under the value.
    for (int round = 0; round < 4; ++round) {
        const int shift = screenY(w) - wantedY;
        if (shift == 0) return;
        // Room held at the top gives way first to what grew above.
        if (shift > 0 && heldAbove_ > 0) {
            heldAbove_ -= std::min(heldAbove_, shift);
            applyRoom();
            continue;
        }
        const int target = bar->value() + shift;
        if (target < 0) {
            // Above the list's start: hold blank room there instead.
            bar->setValue(0);
            heldAbove_ += -target;
            applyRoom();
            continue;
        }
        if (target > bar->maximum()) {
            // Past its end: hold blank room below so it can scroll that far
            // (the content then reaches `target` past the viewport's height).
            const int needed = target + area_->viewport()->height() - area_->widget()->sizeHint().height();
            heldBelow_ += std::max(needed, target - bar->maximum());
            applyRoom();
        }
        bar->setValue(target);
    }
}

void PointerAnchor::release()
{
    if (heldAbove_ == 0 && heldBelow_ == 0) return;
    QScrollBar* bar = area_->verticalScrollBar();
    const int value = bar->value();
    const int above = heldAbove_;
    heldAbove_ = 0;
    heldBelow_ = 0;
    applyRoom();
    // What shows stays where it was, as far as the list can scroll.
    bar->setValue(std::max(0, value - above));
}

void PointerAnchor::applyRoom()
{
    QMargins margins = layout_->contentsMargins();
    margins.setTop(baseTop_ + heldAbove_);
    margins.setBottom(baseBottom_ + heldBelow_);
    layout_->setContentsMargins(margins);
    layOutNow();
    // The area fits its widget to the new size and sets its scroll range now.
    area_->setWidgetResizable(area_->widgetResizable());
}

bool PointerAnchor::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::UpdateRequest:
        // Before the window repaints: anything laid out since is put back.
        if (watched == window_) settle();
        break;
    case QEvent::Show:
        if (watched == area_) watchWindow();
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->windowType() == Qt::Popup && pointerOverList())
            popupOpen_ = true;
        break;
    case QEvent::ParentChange:
        if (watched == area_) watchWindow();
        break;
    case QEvent::Enter:
        if (!area_ || watched != area_->viewport() || settling_) break;
        if (popupOpen_ && QApplication::activePopupWidget() == nullptr) {
            popupClosed();
            break;
        }
        if (!awaitingMove_) capture();
        break;
    case QEvent::Leave:
        if (!area_ || watched != area_->viewport()) break;
        holdingPopup();
        settle();
        break;
    case QEvent::MouseMove:
        // The pointer moved by the user's hand, not a move made up for a
        // widget appearing under it.
        if (!awaitingMove_ || !event->spontaneous()) break;
        awaitingMove_ = false;
        if (!settling_) capture();
        break;
    default: break;
    }
    return false;
}

} // namespace tolvan
