#pragma once

// The client's faders: each value shows at once as pending, goes to the
// service coalesced under its key, and its answer confirms it or, when it
// is the newest still pending, rolls it back.

#include "TolvanAppModel/TolvanClientCommands.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tolvan {

class TolvanClientPending;

class TolvanClientLiveVolume {
public:
    // What the faders reach of the client.
    class Port {
    public:
        virtual ~Port() = default;
        virtual std::uint64_t nextGeneration() = 0;
        // A change went out or came back: a status asked for before it no
        // longer shows what is true.
        virtual void advanceControlRevision() = 0;
        virtual double now() const = 0;
        virtual TolvanClientPending& pending() = 0;
        virtual TolvanClientCommands::Send sender() const = 0;
        virtual TolvanClientCommands::Back back() = 0;
        // Runs the work on the mixer command dispatcher under the key.
        virtual void submit(const std::string& key, std::function<void()> work) = 0;
        virtual void setConnected(bool value) = 0;
        virtual void reportTimedOut() = 0;
        virtual void reportControlFailure(const std::optional<std::string>& detail, bool reverted) = 0;
        virtual const TolvanStatus& confirmedStatus() const = 0;
        // Takes a status a reply carried as the confirmed one, without
        // publishing it.
        virtual void takeConfirmed(const TolvanStatus& status) = 0;
        virtual void acceptReply(const TolvanReply& reply) = 0;
        // Asks for a status at once, or right after the one in flight.
        virtual void refreshAfterChange() = 0;
    };

    explicit TolvanClientLiveVolume(Port& port) : port_(port) {}

    // One fader value: pending at once, sent coalesced under `key` ("app:"
    // plus a bundle id, "output", "device:" plus a device UID).
    void set(const std::string& key, double value, bool final, const std::function<TolvanRequest(double)>& make);

private:
    void finish(const std::optional<TolvanReply>& reply, bool timedOut, const std::string& key,
                std::uint64_t generation);
    // Whether an accepted step without a status (of `generation`, under
    // `key`) wants the status that shows its application taken under control.
    bool takesUnderControl(const std::string& key, std::uint64_t generation) const;
    // Whether the pending value of `generation` was still there to drop.
    bool rollback(const std::string& key, std::uint64_t generation);

    Port& port_;
    std::map<std::string, std::uint64_t> latestReplyGeneration_;
};

} // namespace tolvan
