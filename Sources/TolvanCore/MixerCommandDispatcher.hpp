#pragma once

// Sends the application's mixer commands one at a time, in order, off the
// main thread, on the serial queue "tolvan.mixer-commands". A command
// submitted under a key replaces the one still waiting under that key, so a
// fader drag sends the value in flight and then only the latest one.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

class MixerCommandDispatcher {
public:
    using Command = std::function<void()>;

    MixerCommandDispatcher();
    // Runs the commands already queued, then stops the queue. Must not be
    // called from inside a command.
    ~MixerCommandDispatcher();
    MixerCommandDispatcher(const MixerCommandDispatcher&) = delete;
    MixerCommandDispatcher& operator=(const MixerCommandDispatcher&) = delete;

    // Queues one command; callable from any thread, including from inside a
    // running command. Never runs the command itself and never waits for one.
    void submit(std::optional<std::string> coalescing, Command command);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
};

} // namespace tolvan
