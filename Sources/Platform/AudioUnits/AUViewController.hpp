#pragma once

// A plug-in's own editor, without any user interface: what a host needs to
// know to place it (its preferred content size, which it may change at any
// time), the width its view was laid out at, and what the editor edits (the
// plug-in's name and its parameters, which the editor sets directly, as a
// plug-in's own view does). The application's widget layer draws it.
//
// Sizes are read and written from any thread; observers are called on the
// thread that changed the size, with no lock held.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::audiounits {

class AUParameterTree;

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
    AUViewController(ViewSize preferredContentSize, std::string pluginName, std::shared_ptr<AUParameterTree> parameters)
        : preferred_(preferredContentSize), pluginName_(std::move(pluginName)), parameters_(std::move(parameters))
    {
    }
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

    const std::string& pluginName() const { return pluginName_; }
    // The parameters the editor sets; none for a unit without any. They
    // stay valid as long as the controller, even once the unit is gone.
    const std::shared_ptr<AUParameterTree>& parameters() const { return parameters_; }

private:
    mutable std::mutex lock_;
    ViewSize preferred_;
    const std::string pluginName_;
    const std::shared_ptr<AUParameterTree> parameters_;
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
