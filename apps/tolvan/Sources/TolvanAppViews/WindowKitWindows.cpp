// Windows and what keeps them current: the service repair behind banners,
// views rebuilt on change, bringing a window forward, its palette and the
// keys that close it.

#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppViews/MixerPanelView.hpp"

#include "TolvanAppModel/TolvanClient.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace tolvan::kit {

// ---- Banners

void repairServiceInBackground(QObject* context, std::function<void(RepairOutcome)> done)
{
    QPointer<QObject> guard(context);
    auto work = MixerPanelActions::shared().repairService;
    std::thread([guard, work, done = std::move(done)] {
        const RepairOutcome outcome = work ? work() : RepairOutcome::noAnswer;
        QMetaObject::invokeMethod(
            qApp,
            [guard, done, outcome] {
                if (guard) done(outcome);
            },
            Qt::QueuedConnection);
    }).detach();
}

// ---- Rebuilding view

RebuildingView::RebuildingView(TolvanClient& client, QWidget* parent) : QWidget(parent), client_(client)
{
    layout_ = vbox(this, 0);
    QObject::connect(&client_, &TolvanClient::changed, this, [this] { scheduleRefresh(); });
}

void RebuildingView::scheduleRefresh()
{
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] { refreshNow(); });
}

void RebuildingView::release()
{
    holding_ = false;
    scheduleRefresh();
}

void RebuildingView::refreshNow()
{
    queued_ = false;
    if (holding_) return;
    // A new palette or accent redraws every view.
    const auto sig = signature() + "|" + paletteMark();
    if (built_ && sig == signature_) return;
    signature_ = sig;
    rebuild();
}

void RebuildingView::rebuild()
{
    built_ = true;
    holding_ = false;
    // Keep typing where it was: the focused field of the old content, found
    // again by its name in the new one.
    QString focusName;
    int cursor = -1;
    if (QWidget* focused = QApplication::focusWidget(); focused && content_ && content_->isAncestorOf(focused)) {
        focusName = focused->objectName();
        if (auto* edit = qobject_cast<QLineEdit*>(focused)) cursor = edit->cursorPosition();
    }
    QWidget* fresh = build();
    if (content_) {
        layout_->replaceWidget(content_, fresh);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    } else {
        layout_->addWidget(fresh);
    }
    // Shown at once, not when the layout's queued show comes round: a Tab
    // pressed (or a picture taken) in between would find the old content
    // gone and the new one not yet there.
    fresh->show();
    content_ = fresh;
    if (!focusName.isEmpty()) {
        if (auto* again = fresh->findChild<QWidget*>(focusName)) {
            again->setFocus();
            if (auto* edit = qobject_cast<QLineEdit*>(again); edit && cursor >= 0) edit->setCursorPosition(cursor);
        }
    }
}

void present(QWidget* window)
{
    if (window == nullptr) return;
    // The floating panel and the plug-ins' windows float above ordinary
    // windows, and the desktop keeps transients only of dialogs and tools
    // above their owner: while one of them shows, a window asked for floats
    // too, so it comes in front of them. Windows that float by themselves
    // keep their level.
    constexpr const char* floatsAboveOthers = "tolvan.floatsAboveOthers";
    const bool floating = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (!floating || window->property(floatsAboveOthers).toBool()) {
        const auto topLevels = QApplication::topLevelWidgets();
        const bool above = std::any_of(topLevels.begin(), topLevels.end(), [&](QWidget* other) {
            const Qt::WindowType type = other->windowType();
            return other != window && other->isVisible() && (type == Qt::Window || type == Qt::Tool) &&
                   other->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
                   !other->property(floatsAboveOthers).toBool();
        });
        if (above != floating) {
            const QRect frame = window->geometry();
            window->setWindowFlag(Qt::WindowStaysOnTopHint, above);
            window->setGeometry(frame);
        }
        window->setProperty(floatsAboveOthers, above);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void followPalette(QWidget* owner, TolvanClient& client, std::function<void()> repaint)
{
    QObject::connect(&client, &TolvanClient::changed, owner,
                     [seen = paletteMark(), repaint = std::move(repaint)]() mutable {
                         if (paletteMark() == seen) return;
                         seen = paletteMark();
                         repaint();
                     });
}

namespace {

// Sees the keys a window's contents left to the window.
class CloseKeys : public QObject {
public:
    CloseKeys(QWidget* window, std::vector<QKeySequence> keys) : QObject(window), window_(window), keys_(std::move(keys))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_ || event->type() != QEvent::KeyPress) return false;
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        if (std::find(keys_.begin(), keys_.end(), pressed) == keys_.end()) return false;
        window_->close();
        return true;
    }

private:
    QWidget* window_;
    std::vector<QKeySequence> keys_;
};

} // namespace

void closeOnKeys(QWidget* window, std::vector<QKeySequence> keys)
{
    window->installEventFilter(new CloseKeys(window, std::move(keys)));
}

} // namespace tolvan::kit
