#include "TolvanCore/ReleaseQueue.hpp"

#include "TolvanCore/Housekeeping.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace tolvan {

namespace {

// A render pass holds its references for one buffer: a few milliseconds.
constexpr double retrySeconds = 0.02;

} // namespace

struct ReleaseQueue::State : std::enable_shared_from_this<State> {
    std::mutex lock;
    std::vector<std::shared_ptr<const void>> kept;
    bool retryScheduled = false;

    // Takes out every object only this queue still holds. No reference to a
    // kept object can be taken any more, so a count of one stays one.
    std::vector<std::shared_ptr<const void>> takeFreeLocked()
    {
        std::vector<std::shared_ptr<const void>> free;
        std::size_t stay = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].use_count() == 1) {
                free.push_back(std::move(kept[i]));
            } else {
                if (stay != i) kept[stay] = std::move(kept[i]);
                ++stay;
            }
        }
        kept.resize(stay);
        return free;
    }

    void scheduleRetryLocked()
    {
        if (kept.empty() || retryScheduled) return;
        retryScheduled = true;
        housekeepingQueue().after(retrySeconds, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->retry();
        });
    }

    void retry()
    {
        std::vector<std::shared_ptr<const void>> free;
        {
            std::lock_guard guard(lock);
            retryScheduled = false;
            free = takeFreeLocked();
            scheduleRetryLocked();
        }
        // Destructors run without the lock: one may retire objects of its own.
    }
};

ReleaseQueue::ReleaseQueue() : state_(std::make_shared<State>()) {}

ReleaseQueue::~ReleaseQueue()
{
    std::vector<std::shared_ptr<const void>> kept;
    {
        std::lock_guard guard(state_->lock);
        kept.swap(state_->kept);
    }
}

void ReleaseQueue::retireErased(std::shared_ptr<const void> object)
{
    std::vector<std::shared_ptr<const void>> free;
    {
        std::lock_guard guard(state_->lock);
        state_->kept.push_back(std::move(object));
        free = state_->takeFreeLocked();
        state_->scheduleRetryLocked();
    }
}

std::size_t ReleaseQueue::collect()
{
    std::vector<std::shared_ptr<const void>> free;
    std::size_t held = 0;
    {
        std::lock_guard guard(state_->lock);
        free = state_->takeFreeLocked();
        held = state_->kept.size();
    }
    return held;
}

} // namespace tolvan
