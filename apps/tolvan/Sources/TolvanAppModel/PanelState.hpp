#pragma once

// Panel state that several views and the client share: the selected row,
// the row to scroll to, open effects strips, and whether a fader is being
// dragged, a panel is being resized live or the floating panel fills the
// screen. One instance for the application.

#include <QObject>

#include <optional>
#include <set>
#include <string>

namespace tolvan {

class PanelState : public QObject {
    Q_OBJECT
public:
    static PanelState& shared();

    const std::optional<std::string>& selectedAppID() const { return selectedAppID_; }
    void setSelectedAppID(std::optional<std::string> value);
    const std::optional<std::string>& scrollTargetID() const { return scrollTargetID_; }
    void setScrollTargetID(std::optional<std::string> value);
    const std::set<std::string>& fxOpen() const { return fxOpen_; }
    void setFxOpen(std::set<std::string> value);
    // Opens or closes an application's effects strip, as the row's FX
    // button, its menu and the keyboard do. The strip opens under its row,
    // which may stand at the panel's foot: the row becomes the scroll
    // target on the next turn of the event loop, once it has grown.
    void setEffectsStripOpen(const std::string& appID, bool open);
    bool faderDragging() const { return faderDragging_; }
    void setFaderDragging(bool value);
    bool liveResizing() const { return liveResizing_; }
    void setLiveResizing(bool value);
    bool fullScreen() const { return fullScreen_; }
    void setFullScreen(bool value);

Q_SIGNALS:
    // Any field was assigned.
    void changed();

private:
    std::optional<std::string> selectedAppID_;
    std::optional<std::string> scrollTargetID_;
    std::set<std::string> fxOpen_;
    bool faderDragging_ = false;
    bool liveResizing_ = false;
    bool fullScreen_ = false;
};

} // namespace tolvan
