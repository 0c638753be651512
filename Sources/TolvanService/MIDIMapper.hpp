#pragma once

// Lets hardware MIDI controllers drive the mixer. The mapper listens to every
// MIDI source through one client ("Tolvan") and one MIDI 1.0 input port
// ("TolvanIn"), picks the control changes out of what arrives, matches each
// against the user's mappings and, for every match, hands the mapping and
// the controller value scaled to 0...1 (value / 127) to `onTrigger` on the
// main queue. It does not interpret targets: that is the owner's work.
//
// `start` is called once; nothing stops it. The MIDI layer's blocks hold the
// mapper's state weakly, so they do nothing once the mapper is gone.

#include "TolvanCore/MIDIMapping.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

class MIDIMapper {
public:
    using Trigger = std::function<void(const MIDIMapping& mapping, double value)>;

    // Triggers are delivered on `mainQueue`, in the order the words arrived.
    explicit MIDIMapper(std::shared_ptr<platform::dispatch::SerialQueue> mainQueue);
    ~MIDIMapper();
    MIDIMapper(const MIDIMapper&) = delete;
    MIDIMapper& operator=(const MIDIMapper&) = delete;

    // Replaces the mappings in force, from any thread; the next message
    // received is matched against the new list.
    void setMappings(std::vector<MIDIMapping> mappings);

    // Set by the owner before `start`.
    void setOnTrigger(Trigger trigger);

    // Creates the client and the input port and connects every source. When
    // the client cannot be created the mapper logs it and stays silent for
    // the rest of the process.
    void start();

    // 0 until `start` made them.
    std::uint32_t client() const;
    std::uint32_t inputPort() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace tolvan
