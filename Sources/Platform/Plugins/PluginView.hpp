#pragma once

// A plug-in's own editor, without any user interface: what a host needs to
// know to place it (its preferred content size, which it may change at any
// time), the width its view was laid out at, and what the editor edits (the
// plug-in's name and its parameters, which the editor sets directly, as a
// plug-in's own view does). The application's widget layer draws it, or,
// for a plug-in that draws its own window, embeds that window.
//
// Sizes are read and written from any thread; observers are called on the
// thread that changed the size, with no lock held.

#include "Platform/Plugins/AUParameterTree.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::plugins {

struct ViewSize {
    double width = 0;
    double height = 0;
    bool operator==(const ViewSize&) const = default;
};

// A window the plug-in draws itself, shown inside a window of the host: the
// plug-in makes its window as a child of an X11 window the host names. The
// window talks to the host only through parameter values: what the user
// sets in it goes to the host, which sets the parameters; values set
// elsewhere come back to it. Every call comes from the host's interface
// thread.
class PluginWindow {
public:
    struct Callbacks {
        // A value the user set in the plug-in's window.
        std::function<void(AUParameterAddress address, float value)> edit;
        // The size, in pixels, the plug-in's window asks for.
        std::function<void(ViewSize size)> resize;
    };

    virtual ~PluginWindow() = default;
    // Makes the plug-in's window inside the X11 window `parent`, showing the
    // parameters' current values, and returns it (an X11 window). A window
    // opened before is closed first. Throws PluginError saying why the
    // window cannot be shown.
    virtual std::uint64_t open(std::uint64_t parent, Callbacks callbacks) = 0;
    // Closes the window opened in `parent`; one opened elsewhere since stays.
    virtual void close(std::uint64_t parent) = 0;
    // A value set elsewhere, for the window to show.
    virtual void parameterChanged(AUParameterAddress address, float value) = 0;
    // Lets the open window do its work (events, drawing); false once it asks
    // to be closed.
    virtual bool idle() = 0;
};

class PluginView {
public:
    using ObserverToken = std::uint64_t;
    using SizeObserver = std::function<void(ViewSize preferredContentSize)>;

    explicit PluginView(ViewSize preferredContentSize) : preferred_(preferredContentSize) {}
    PluginView(ViewSize preferredContentSize, std::string pluginName, std::shared_ptr<AUParameterTree> parameters,
        std::shared_ptr<PluginWindow> pluginWindow = nullptr)
        : preferred_(preferredContentSize), pluginName_(std::move(pluginName)), parameters_(std::move(parameters)),
          pluginWindow_(std::move(pluginWindow))
    {
    }
    PluginView(const PluginView&) = delete;
    PluginView& operator=(const PluginView&) = delete;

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
    // The window the plug-in draws itself; none for an editor the host draws.
    const std::shared_ptr<PluginWindow>& pluginWindow() const { return pluginWindow_; }

private:
    mutable std::mutex lock_;
    ViewSize preferred_;
    const std::string pluginName_;
    const std::shared_ptr<AUParameterTree> parameters_;
    const std::shared_ptr<PluginWindow> pluginWindow_;
    double viewWidth_ = 0;
    ObserverToken nextToken_ = 1;
    std::map<ObserverToken, SizeObserver> observers_;
};

// How a unit answers a request for its view controller, so that hosts can be
// exercised with plug-ins that behave as real ones do.
struct PluginViewScript {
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

} // namespace platform::plugins
