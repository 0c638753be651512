#pragma once

// The client's general sender: a change goes to the service as one request,
// on the mixer command dispatcher (coalesced under its key, or as a barrier)
// or on the client's request threads, and its outcome settles it or rolls
// it back. It stamps each output selection so that only the newest one
// settles, and it words what a failure shows in the banner.

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvan {

class MixerCommandDispatcher;

class TolvanClientCommands {
public:
    using Action = std::function<void()>;
    // Undoes what a change assumed and says whether it put anything back.
    using Rollback = std::function<bool()>;
    // One framed exchange with the service; throws when none happened.
    using Send = std::function<TolvanReply(const TolvanRequest&, double timeout)>;
    // Runs a step on the main thread, or drops it once the client is gone;
    // callable from any thread.
    using Back = std::function<void(std::function<void()>)>;

    // The time-out of a request that is not given a longer one.
    static constexpr double timeout = 5.0;

    // What one exchange came to: the reply, or none. None after the time-out
    // is not a refusal: the service may yet have acted on the request.
    struct Answer {
        std::optional<TolvanReply> reply;
        bool timedOut = false;
    };
    static Answer exchange(const Send& send, const TolvanRequest& request, double timeout);
    // The detail a refused reply reports.
    static std::string refusalDetail(const TolvanReply& reply);
    // A detail as one sentence: trimmed, a full stop added unless it ends in
    // ".", "!" or "?"; none when only blanks remain.
    static std::optional<std::string> sentence(const std::string& text);

    // What the sender reaches of the client.
    class Port {
    public:
        virtual ~Port() = default;
        virtual Send sender() const = 0;
        virtual Back back() = 0;
        // Runs the work on the client's request threads; `refused` runs
        // instead, at once, when too much work already waits.
        virtual void detached(std::function<void()> work, const std::function<void()>& refused) = 0;
        virtual void changed() = 0;
        // A change went out or came back: a status asked for before it no
        // longer shows what is true.
        virtual void advanceControlRevision() = 0;
        virtual void setConnected(bool value) = 0;
        // Takes a status a reply carried as the confirmed one.
        virtual void confirm(const TolvanStatus& status) = 0;
        // An accepted reply: clears the last error, or shows its warning.
        virtual void acceptReply(const TolvanReply& reply) = 0;
        virtual void setLastError(const std::string& text) = 0;
        virtual void refresh() = 0;
    };

    explicit TolvanClientCommands(Port& port);
    ~TolvanClientCommands();
    TolvanClientCommands(const TolvanClientCommands&) = delete;
    TolvanClientCommands& operator=(const TolvanClientCommands&) = delete;

    void send(const TolvanRequest& request, Action onSuccess, Rollback rollback);
    // Runs the work on the mixer command dispatcher, in turn with the
    // commands, replacing what still waits under the same key.
    void submit(const std::string& key, std::function<void()> work);
    // Ends the dispatcher, once no request of the client runs any more.
    void stop();

    const std::optional<std::string>& pendingOutputUID() const { return pendingOutputUID_; }
    const std::string& outputSelectionClientID() const { return outputSelectionClientID_; }

    void reportControlFailure(const std::optional<std::string>& detail, bool reverted);
    // A command the service did not answer in time may still have been
    // applied: the banner says so and the next status shows what is true.
    void reportTimedOut();
    void reportRequestFailure(const std::optional<std::string>& detail);

private:
    void finish(const std::optional<TolvanReply>& reply, bool timedOut, bool isOutputSelection,
                std::uint64_t outputGeneration, const Action& onSuccess, const Rollback& rollback);

    Port& port_;
    std::string outputSelectionClientID_;
    std::uint64_t outputSelectionGeneration_ = 0;
    std::optional<std::string> pendingOutputUID_;
    std::unique_ptr<MixerCommandDispatcher> mixerCommands_;
};

} // namespace tolvan
