#pragma once

// Where every control request enters the service's state queue. Output
// selection and scene recall start on the queue and answer when they
// complete; a status asked for before the service has read the machine once
// waits for that read, a bounded time, so a client that polls once at start
// never takes an empty machine for the real one; every other request runs its body synchronously on the queue and
// is answered before `handleAsync` returns (a Solo once the applications it
// silences are silent, waited for off the queue). The router also keeps, per
// client, the newest ordered output selection it accepted, so selections
// that overtake each other on their way in take effect in the client's order.

#include "TolvanService/ControlRequestHandling.hpp"

#include "TolvanCore/OutputSelectionOrder.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

class RequestRouter : public ControlRequestHandling, public std::enable_shared_from_this<RequestRouter> {
    struct PrivateTag {};

public:
    static constexpr const char* supersededMessage = "superseded by a newer output selection";
    static constexpr const char* notReadyMessage =
        "the service is starting: the audio devices have not been read yet";
    // How long a status waits for the service's first reads of the machine.
    static constexpr double firstReadsWait = 3.0;

    // The bodies the router runs, each on the state queue.
    struct Paths {
        // The request dispatcher: one request, one reply.
        std::function<TolvanReply(const TolvanRequest&)> handleLocked;
        // What the request just handled waits for before its reply, taken
        // right after `handleLocked` and called off the state queue; unset
        // or none: the reply goes at once.
        std::function<std::function<void()>()> takeReplyWait;
        // Handles requests that queued up behind one another in one turn of
        // the queue, in their order, each as `handleLocked` would, and
        // answers each reply with what it waits for; unset: one request a
        // turn, through `handleLocked` and `takeReplyWait`.
        std::function<std::vector<std::pair<TolvanReply, std::function<void()>>>(const std::vector<TolvanRequest>&)>
            handleBatchLocked;
        // Switches the default output; completes later on the state queue.
        std::function<void(const std::string& uid, bool rememberPreference, Completion completion)> selectOutputAsync;
        // Recalls a saved scene; completes later on the state queue.
        std::function<void(const std::string& name, Completion completion)> loadSceneAsync;
        // Accepts or refuses an ordered selection against the order the
        // dispatcher also reads; unset: the router's own order.
        std::function<bool(const std::string& clientID, std::uint64_t generation)> acceptOrderedSelection;
        // Calls back on the state queue once the machine has been read since
        // the start (true) or after `bound` seconds without (false); unset: a
        // status is answered at once.
        std::function<void(double bound, std::function<void(bool done)> then)> whenFirstReadsDone;
    };

    static std::shared_ptr<RequestRouter> make(std::shared_ptr<platform::dispatch::SerialQueue> queue, Paths paths);
    RequestRouter(PrivateTag, std::shared_ptr<platform::dispatch::SerialQueue> queue, Paths paths);

    // Calls `completion` exactly once on every path while the router exists.
    // Never on the state queue itself: the synchronous path waits for it.
    void handleAsync(const TolvanRequest& request, Completion completion) override;
    // Runs the dispatcher on the state queue and answers its reply, once
    // what the request waits for (see Paths::takeReplyWait) is done: waited
    // for on the caller's thread, so the queue serves others meanwhile.
    // Requests that arrive while the queue is busy are handled together in
    // its next turn (see Paths::handleBatchLocked).
    TolvanReply handle(const TolvanRequest& request);

    // State queue only.
    const OutputSelectionOrder& outputSelectionOrder() const { return outputSelectionOrder_; }
    // How many requests wait for a turn of the queue (see handle).
    std::size_t waitingCount() const;

private:
    // A request waiting for its turn, and then its answer.
    struct Waiting {
        explicit Waiting(TolvanRequest request) : request(std::move(request)) {}
        TolvanRequest request;
        TolvanReply reply;
        std::function<void()> inForce;
        std::exception_ptr failure;
    };
    // Handles every request waiting so far (state queue).
    void handleWaitingLocked();

    const std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    const Paths paths_;
    mutable std::mutex waitingLock_;
    std::vector<std::shared_ptr<Waiting>> waiting_; // under waitingLock_
    OutputSelectionOrder outputSelectionOrder_; // state queue only
};

} // namespace tolvan
