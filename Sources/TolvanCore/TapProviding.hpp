#pragma once

// How the engagement engine gets per-application taps without knowing what a
// tap is: a worker process in the service, an in-process capture inside a
// worker, or a mere placeholder.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tolvan {

// What a provider hands out for one tap. The engine never looks inside a
// handle: it stores it and compares it with others by identity only.
// Providers derive their own tap types from this.
class TapObject {
public:
    virtual ~TapObject();
};

using TapHandle = std::shared_ptr<TapObject>;

// Implemented by objects that the engine holds strongly for its whole life.
// The engine calls every operation with its own lock released.
class TapProviding {
public:
    virtual ~TapProviding();

    // A new tap for the application, or nullptr when none could be made.
    // May block as long as the provider needs. The engine has no back-off of
    // its own: a provider that must not be asked too often throttles itself.
    virtual TapHandle createTap(const std::string& bundleID) = 0;

    // How many createTap calls the engine may make at once (1: one at a
    // time). A provider whose taps are made independently of each other (a
    // process each) lets many applications come up together.
    virtual std::size_t concurrentCreations() const { return 1; }

    // Ends the tap; the engine never uses the handle again.
    virtual void destroyTap(const TapHandle& handle) = 0;

    // Called after a refresh has put a newer tap for the same application in
    // use. By default the old tap is destroyed.
    virtual void retireReplacedTap(const TapHandle& handle);

    // Ends many taps at once (stage mode, shutdown); the list may be empty.
    // By default destroys each in list order.
    virtual void destroyTaps(const std::vector<TapHandle>& handles);

    // The engine shuts down for good: the taps being made end (each
    // createTap under way answers nullptr once its tap has ended, or
    // answers a tap it made before this), and none is made from now on.
    // Returns once they have ended. By default nothing: a provider whose
    // taps are whole when made has none to end.
    virtual void endCreations() {}

    // The program is stopping, with or without a quit: from now on no tap
    // starts (a start waiting its turn answers nullptr) and none is retried
    // later, and a tap that ends has ended with the stop, not failed.
    // Returns at once, on any thread. By default nothing.
    virtual void stopStarting() {}
};

} // namespace tolvan
