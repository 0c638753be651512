#include "TolvanService/MetricsWatch.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <utility>

namespace tolvan {

struct MetricsWatch::State : std::enable_shared_from_this<MetricsWatch::State> {
    platform::dispatch::SerialQueue& queue;
    std::function<double()> uptime;
    std::function<void(bool)> watch;
    double window;
    bool watching = false;
    double until = 0; // uptime

    State(platform::dispatch::SerialQueue& q, std::function<double()> clock, std::function<void(bool)> tell, double w)
        : queue(q), uptime(std::move(clock)), watch(std::move(tell)), window(w)
    {
    }

    // Looked at once the window may have passed: one timer at a time, and
    // none while nobody watches.
    void lapseAfter(double seconds)
    {
        queue.after(seconds, [weak = weak_from_this()] {
            const auto self = weak.lock();
            if (!self || !self->watching) return;
            const double left = self->until - self->uptime();
            if (left > 0) return self->lapseAfter(left);
            self->watching = false;
            self->watch(false);
        });
    }
};

MetricsWatch::MetricsWatch(platform::dispatch::SerialQueue& queue, std::function<double()> uptime,
    std::function<void(bool)> watch, double windowSeconds)
    : state_(std::make_shared<State>(queue, std::move(uptime), std::move(watch), windowSeconds))
{
}

MetricsWatch::~MetricsWatch() = default;

void MetricsWatch::asked()
{
    state_->until = state_->uptime() + state_->window;
    if (state_->watching) return;
    state_->watching = true;
    state_->watch(true);
    state_->lapseAfter(state_->window);
}

bool MetricsWatch::watching() const { return state_->watching; }

} // namespace tolvan
