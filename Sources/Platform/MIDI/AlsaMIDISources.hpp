#pragma once

// The ALSA sequencer's MIDI controllers, mirrored into this process's MIDI
// system: every readable port of another client appears as a source of the
// port's name and disappears when the port (or its client) goes; control
// changes from it arrive as MIDI 1.0 event lists, as from any source. So the
// service's MIDI client reads real controllers on a Linux desktop.

#include <memory>

namespace platform::midi {

class MIDISystem;

class AlsaMIDISources {
public:
    // Opens the sequencer and follows its ports into `system`; none when
    // there is no sequencer to open (no /dev/snd/seq, or no access to it).
    static std::shared_ptr<AlsaMIDISources> follow(std::shared_ptr<MIDISystem> system);

    // Stops following and removes the mirrored sources.
    ~AlsaMIDISources();
    AlsaMIDISources(const AlsaMIDISources&) = delete;
    AlsaMIDISources& operator=(const AlsaMIDISources&) = delete;

    struct State;

private:
    explicit AlsaMIDISources(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform::midi
