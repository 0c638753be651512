#pragma once

// Turns a matched MIDI control change into one ordinary control request, so
// a controller changes only what the application could change, by the same
// path. Continuous targets (application, device and output volume,
// application mute) send a request for every message; scene loading and
// stage mode act once per press: a control counts as pressed above the
// midpoint (value > 0.5) and must return to 0.5 or below before it can
// press again. Each mapping (channel, controller and target) keeps its own
// press state.
//
// Runs on the main thread only; it keeps no lock.

#include "TolvanCore/MIDIMapping.hpp"

#include <functional>
#include <map>
#include <string>

namespace tolvan {

struct TolvanRequest;
struct TolvanReply;

class MIDIActions {
public:
    // The request side of the service.
    struct Handlers {
        // Runs a request to its end and answers its reply.
        std::function<TolvanReply(const TolvanRequest& request)> handle;
        // Starts a request whose work finishes later.
        std::function<void(const TolvanRequest& request, std::function<void(const TolvanReply& reply)> completion)>
            handleAsync;
        // Whether stage mode (Bypass All) is on now.
        std::function<bool()> stageMode;
    };

    explicit MIDIActions(Handlers handlers);

    // One trigger of the mapper; replies are discarded.
    void handleMIDI(const MIDIMapping& mapping, double value);

    // Channel, "-", controller, "-", the target with its argument.
    static std::string pressKey(const MIDIMapping& mapping);

    const std::map<std::string, bool>& midiPressed() const { return midiPressed_; }

private:
    // Records the new state and answers whether this message is a press.
    bool pressed(const MIDIMapping& mapping, double value);

    Handlers handlers_;
    std::map<std::string, bool> midiPressed_;
};

} // namespace tolvan
