#pragma once

// The targets of held streams as others write them: another tool that
// sends a stream nobody holds to a hold sink, a send-back this process did
// not hear, the session manager's following of the default output, and
// the targets an earlier version wrote. The keeper's (see StreamHolds),
// once a pass; read and changed with the loop lock held.

#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/StreamOwners.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace platform::pipewire {

class HeldTargets {
public:
    // What it asks of the rest of the holds.
    class Host {
    public:
        virtual void log(const std::string& line) const = 0;
        // Whether this process keeps the hold sink of that name.
        virtual bool keepsHold(const std::string& hold) const = 0;
        // Sends a held stream to its hold sink by `target` (its serial).
        virtual void resendToHold(std::uint32_t stream, const std::string& target) = 0;

    protected:
        ~Host() = default;
    };

    HeldTargets(GraphMirror& graph, const StreamOwners& owners, Host& host);
    HeldTargets(const HeldTargets&) = delete;
    HeldTargets& operator=(const HeldTargets&) = delete;

    // Sends a stream another tool sent to a hold sink, unmarked, back.
    void sendBackStrayStreams();
    // Reads the metadata again when a held stream is linked anew to its
    // hold sink while what this process heard of its target names none (see
    // the source).
    void hearMissedSendBacks();
    // Has each held stream that asked for the device that is the default
    // output now follow the default output from then on, as the session
    // manager has an unheld one do (see the source).
    void followTheDefaultAskedFor();
    // Sends each held stream whose target names a hold sink of ours by
    // anything but its serial (its name, as an earlier version wrote it, or
    // the serial of one that went and was made again) to it by its serial.
    void retarget();

    // The mirror's news (see StreamHolds).
    void forget(std::uint32_t id);
    void connectionLost();

private:
    // Whether `target` names a hold sink that a tap of ours reads and the
    // stream is one that tap takes.
    bool readByItsTap(std::uint32_t stream, const std::optional<std::string>& target) const;

    GraphMirror& graph_;
    const StreamOwners& owners_;
    Host& host_;
    // The links to hold sinks looked at (see hearMissedSendBacks), each
    // until it is removed (its id may come back on a new link in the same
    // batch).
    std::set<std::uint32_t> holdLinks_;
    // The "target.object" and "target.node" of each stream nobody holds, as
    // the keeper last saw them (see sendBackStrayStreams).
    std::map<std::uint32_t, std::array<std::optional<std::string>, 2>> unheldTargets_;
    // Each stream found on a hold sink without a mark this process heard,
    // and the reading of the metadata done for it (see
    // GraphMirror::rereadDefaults); the streams whose mark it heard while
    // they were on a hold sink; those it saw sent to one, until they have
    // left it.
    std::map<std::uint32_t, std::uint64_t> rereadFor_;
    std::set<std::uint32_t> markHeard_, sentToHold_;
};

} // namespace platform::pipewire
