#pragma once

// Where the control plane leaves the objects it takes away from the
// real-time thread (effect chains, listening stages, hosted plug-ins).
//
// A render pass copies a shared reference to each object it runs, so an
// object replaced meanwhile may still be held by the audio thread; if that
// reference were the last, its memory would be freed there. An object handed
// to the queue keeps one more reference here: it is freed at once when no
// one else holds it, otherwise on the queue's own thread shortly after the
// holder lets go. The audio thread therefore never drops a last reference.
//
// Only objects no longer reachable by the audio thread may be handed in:
// nothing may take a new reference to them afterwards.

#include <cstddef>
#include <memory>

namespace tolvan {

class ReleaseQueue {
public:
    ReleaseQueue();
    // Drops every reference still kept; the owner makes sure no render pass
    // runs any more.
    ~ReleaseQueue();
    ReleaseQueue(const ReleaseQueue&) = delete;
    ReleaseQueue& operator=(const ReleaseQueue&) = delete;

    template <class T>
    void retire(std::shared_ptr<T> object)
    {
        if (object) retireErased(std::shared_ptr<const void>(std::move(object)));
    }

    // Frees every kept object that no one else holds; returns how many are
    // still held elsewhere.
    std::size_t collect();

private:
    struct State;
    void retireErased(std::shared_ptr<const void> object);

    std::shared_ptr<State> state_;
};

} // namespace tolvan
