#pragma once

// Keeps what the pointer rests on where it is while a scrolling list
// changes by itself. Cards, strips and rows that appear or go away above it
// (a sound onset's card, a new stream's row, a Solo banner, a service
// banner above the list) would move the control under the pointer just as
// the user clicks it: each such shift is undone by scrolling the list, and
// where it cannot scroll that far, by blank room held at the list's top or
// bottom until the pointer leaves. Scrolling itself, by the user or to show
// a row, is never undone; nor is what a choice from a menu changed (an
// effect added) or an effects strip opened or closed, which is laid out
// where it falls.

#include <QObject>
#include <QPointer>
#include <QScrollArea>

#include <vector>

class QBoxLayout;
class QWidget;

namespace tolvan {

// The panel's list. Tab scrolls it to the control reached; the focus passed
// on because its control was hidden (moved into a row laid out anew, or
// gone) lands wherever the window's chain goes next, often far off, and
// scrolls nothing.
class AnchoredScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override;
};

class PointerAnchor : public QObject {
public:
    // `contentLayout` lays out the area's widget; its top and bottom
    // margins carry the held room.
    PointerAnchor(QScrollArea* area, QBoxLayout* contentLayout, QObject* parent = nullptr);

    // Undoes how far the list's layout moved what the pointer was over
    // since it was last noted, then notes what it is over now. Runs before
    // each repaint of the window and after the panel redraws.
    void settle();

    // The user changed the list (opened or closed an effects strip): it is
    // laid out where it falls. The room held is given back, so a list that
    // got shorter ends where its content does, and what the pointer rests
    // on is noted again once it moves.
    void layOutAsAsked();

    // The blank room held now, above and below the list's content.
    int heldAbove() const { return heldAbove_; }
    int heldBelow() const { return heldBelow_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Mark {
        QPointer<QWidget> widget;
        // Its top in the content's own coordinates, scrolling aside.
        int contentY = 0;
    };

    bool pointerOverList() const;
    // Whether a menu is open; notes that one was.
    bool holdingPopup();
    // A menu that was open has closed, its choice made or not.
    void popupClosed();
    void capture();
    void release();
    // Scrolls, or holds room, until `w` stands at `wantedY` on the screen.
    void correct(QWidget* w, int wantedY);
    void applyRoom();
    void watchWindow();

    QPointer<QScrollArea> area_;
    QBoxLayout* layout_;
    int baseTop_ = 0;
    int baseBottom_ = 0;
    int heldAbove_ = 0;
    int heldBelow_ = 0;
    // What the pointer was over, innermost first, and where the list's
    // viewport stood on the screen then.
    std::vector<Mark> marks_;
    int viewportY_ = 0;
    int valueY_ = 0;
    bool settling_ = false;
    // A menu was open over the list, and what the pointer rests on has not
    // been noted since it closed.
    bool popupOpen_ = false;
    bool awaitingMove_ = false;
    QPointer<QWidget> window_;
};

} // namespace tolvan
