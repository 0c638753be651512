#pragma once

// Whether a client of the service watches the workers' figures (the
// status's meters): one asked for a status within the last `window`
// seconds. The desktop asks every quarter of a second while its mixer
// shows and every few seconds while it is hidden; a service nobody asks
// has its workers tell it no levels. `watch` is told each change: at once
// when a status is asked for, and once the window has passed since the
// last one. Used on one serial queue, which it is handed at its start.

#include <functional>
#include <memory>

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

class MetricsWatch {
public:
    static constexpr double window = 4.0;

    // `uptime`: a steady clock in seconds.
    MetricsWatch(platform::dispatch::SerialQueue& queue, std::function<double()> uptime,
        std::function<void(bool watched)> watch, double windowSeconds = window);
    ~MetricsWatch();
    MetricsWatch(const MetricsWatch&) = delete;
    MetricsWatch& operator=(const MetricsWatch&) = delete;

    // A client asked for a status.
    void asked();
    bool watching() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tolvan
