#pragma once

// The ordinary windows besides the mixer (Audio Devices, Scenes, Output
// Groups, Settings): each made once, then reused, its frame kept under
// "Tolvan." + its destination, its content under the service's banners.

#include "TolvanAppModel/AuxiliaryDestination.hpp"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

namespace tolvan {

class AuxiliaryWindow : public QWidget {
    Q_OBJECT
public:
    explicit AuxiliaryWindow(AuxiliaryDestination destination);
    AuxiliaryDestination destination() const { return destination_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The frame is kept as it changes: a window still open when Tolvan
    // quits is never hidden, and reopens where it was.
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveFrame();
    AuxiliaryDestination destination_;
};

class AuxiliaryWindowController {
public:
    static AuxiliaryWindowController& shared();

    void show(AuxiliaryDestination destination);
    // The window, when made already.
    AuxiliaryWindow* window(AuxiliaryDestination destination) const;
    // A window as `show` makes it, not kept (screenshots).
    static std::unique_ptr<AuxiliaryWindow> make(AuxiliaryDestination destination);

private:
    std::map<AuxiliaryDestination, QPointer<AuxiliaryWindow>> controllers_;
};

} // namespace tolvan
