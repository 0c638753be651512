#pragma once

// The listening equaliser's response graph: the grid, the 0 dB line and the
// combined response curve on a rounded groove, and one round handle per
// band that a drag moves in frequency and (for bells and shelves) gain.
// It edits nothing of its own: every drag movement hands the changed bands
// and selection to `onEdited`, and the holder decides what to keep.
//
// Handles take keyboard focus; the arrow keys (or an accessibility
// increment or decrement) move a band's frequency a tenth up or down.

#include "KelmarCore/ListeningEQSettings.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace tolvan {

class ListeningGraphHandle;

class ListeningGraphView : public QWidget {
    Q_OBJECT
public:
    explicit ListeningGraphView(QWidget* parent = nullptr);
    ~ListeningGraphView() override;

    void setInputs(const kelmar::ListeningEQSettings& settings, const std::string& selectedID, bool active);
    const kelmar::ListeningEQSettings& settings() const { return settings_; }
    const std::string& selectedID() const { return selectedID_; }
    bool active() const { return active_; }

    // The plot area inside the 12 pt inset, in the widget's coordinates.
    QRectF plotRect() const;
    // The handle widget of band `index`; null when there is none.
    QWidget* handle(std::size_t index) const;

    std::function<void(const kelmar::ListeningEQSettings& settings, const std::string& selectedID)> onEdited;
    std::function<void(bool editing)> onEditingChanged;
    std::function<void()> onCommit;

    QSize sizeHint() const override { return {576, 228}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ListeningGraphHandle;
    void layoutHandles();
    // A drag movement of band `index` to `plotPoint`, in plot coordinates.
    void dragTo(std::size_t index, QPointF plotPoint);
    void endDrag();
    void adjust(std::size_t index, bool increment);

    kelmar::ListeningEQSettings settings_;
    std::string selectedID_;
    bool active_ = false;
    std::vector<ListeningGraphHandle*> handles_;
};

} // namespace tolvan
