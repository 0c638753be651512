#include "TolvanCore/MixerCommandDispatcher.hpp"

#include "TolvanCore/MixerCommandBuffer.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <cstdio>
#include <exception>
#include <mutex>

namespace tolvan {

// Shared with the scheduled drain, which keeps it alive until it has run.
struct MixerCommandDispatcher::State {
    std::mutex lock;
    MixerCommandBuffer<Command> pending;
    bool draining = false;

    void drain()
    {
        std::unique_lock guard(lock);
        while (auto command = pending.popFirst()) {
            guard.unlock();
            run(*command);
            guard.lock();
        }
        draining = false;
    }

    // A command handles its own request's errors; one that throws anyway
    // must not stop the commands behind it.
    static void run(const Command& command)
    {
        try {
            command();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Tolvan: mixer command failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Tolvan: mixer command failed\n");
        }
    }
};

MixerCommandDispatcher::MixerCommandDispatcher()
    : state_(std::make_shared<State>()),
      queue_(std::make_unique<platform::dispatch::SerialQueue>("tolvan.mixer-commands"))
{
}

MixerCommandDispatcher::~MixerCommandDispatcher() = default;

void MixerCommandDispatcher::submit(std::optional<std::string> coalescing, Command command)
{
    bool wasDraining;
    {
        std::lock_guard guard(state_->lock);
        state_->pending.append(std::move(command), std::move(coalescing));
        wasDraining = state_->draining;
        state_->draining = true;
    }
    if (!wasDraining) queue_->async([state = state_] { state->drain(); });
}

} // namespace tolvan
