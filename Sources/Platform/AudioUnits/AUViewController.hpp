#pragma once

// A plug-in's own editor, without any user interface: what a host needs to
// know to place it (its preferred content size, which it may change at any
// time) and the width its view was laid out at. The application's widget
// layer draws it; the unit's parameters stay reachable through the unit.
//
// Sizes are read and written from any thread; observers are called on the
// thread that changed the size, with no lock held.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace platform::audiounits {

struct ViewSize {
    double width = 0;
    double height = 0;
    bool operator==(const ViewSize&) const = default;
};

class AUViewController {
public:
    using ObserverToken = std::uint64_t;
    using SizeObserver = std::function<void(ViewSize preferredContentSize)>;

    explicit AUViewController(ViewSize preferredContentSize) : preferred_(preferredContentSize) {}
    AUViewController(const AUViewController&) = delete;
    AUViewController& operator=(const AUViewController&) = delete;

    ViewSize preferredContentSize() const;
    // Observers hear of every call that changes the size.
    void setPreferredContentSize(ViewSize size);

    ObserverToken observePreferredContentSize(SizeObserver observer);
    // Unknown tokens are ignored.
    void removeObserver(ObserverToken token);

    // The width the view was laid out at by whoever shows it (0 before).
    double viewWidth() const;
    void setViewWidth(double width);

private:
    mutable std::mutex lock_;
    ViewSize preferred_;
    double viewWidth_ = 0;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, SizeObserver> observers_;
};

// How a unit answers a request for its view controller, so that hosts can be
// exercised with plug-ins that behave as real ones do.
struct ViewControllerScript {
    enum class Outcome {
        none,          // completes at once without a controller (no custom view)
        immediate,     // completes at once with a controller of `preferredSize`
        late,          // completes with a controller after `delaySeconds`
        tinyThenValid, // completes at once with a 0 x 0 controller that takes
                       // `preferredSize` after `delaySeconds`
        never,         // never completes
    };
    Outcome outcome = Outcome::none;
    ViewSize preferredSize{520, 360};
    double delaySeconds = 0;
};

} // namespace platform::audiounits
