#pragma once

// Where every control request enters the service's state queue. Output
// selection and scene recall start on the queue and answer when they
// complete; every other request runs its body synchronously on the queue and
// is answered before `handleAsync` returns. The router also keeps, per
// client, the newest ordered output selection it accepted, so selections
// that overtake each other on their way in take effect in the client's order.

#include "TolvanService/ControlRequestHandling.hpp"

#include "TolvanCore/OutputSelectionOrder.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

class RequestRouter : public ControlRequestHandling, public std::enable_shared_from_this<RequestRouter> {
    struct PrivateTag {};

public:
    static constexpr const char* supersededMessage = "superseded by a newer output selection";

    // The bodies the router runs, each on the state queue.
    struct Paths {
        // The request dispatcher: one request, one reply.
        std::function<TolvanReply(const TolvanRequest&)> handleLocked;
        // Switches the default output; completes later on the state queue.
        std::function<void(const std::string& uid, bool rememberPreference, Completion completion)> selectOutputAsync;
        // Recalls a saved scene; completes later on the state queue.
        std::function<void(const std::string& name, Completion completion)> loadSceneAsync;
        // Accepts or refuses an ordered selection against the order the
        // dispatcher also reads; unset: the router's own order.
        std::function<bool(const std::string& clientID, std::uint64_t generation)> acceptOrderedSelection;
    };

    static std::shared_ptr<RequestRouter> make(std::shared_ptr<platform::dispatch::SerialQueue> queue, Paths paths);
    RequestRouter(PrivateTag, std::shared_ptr<platform::dispatch::SerialQueue> queue, Paths paths);

    // Calls `completion` exactly once on every path while the router exists.
    // Never on the state queue itself: the synchronous path waits for it.
    void handleAsync(const TolvanRequest& request, Completion completion) override;
    // Runs the dispatcher on the state queue and answers its reply.
    TolvanReply handle(const TolvanRequest& request);

    // State queue only.
    const OutputSelectionOrder& outputSelectionOrder() const { return outputSelectionOrder_; }

private:
    const std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    const Paths paths_;
    OutputSelectionOrder outputSelectionOrder_; // state queue only
};

} // namespace tolvan
