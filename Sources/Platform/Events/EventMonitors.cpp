#include "Platform/Events/EventMonitors.hpp"

#include <algorithm>

namespace platform::events {

Event mediaKeyEvent(std::int64_t key, bool down, bool repeat)
{
    Event e;
    e.type = NSEventTypeSystemDefined;
    e.subtype = NSEventSubtypeAuxControlButtons;
    e.data1 = (key << 16) | ((down ? 0x0A : 0x0B) << 8) | (repeat ? 1 : 0);
    return e;
}

EventMonitors& EventMonitors::shared()
{
    static EventMonitors monitors;
    return monitors;
}

std::optional<MonitorToken> EventMonitors::addGlobalMonitor(std::uint64_t mask, GlobalHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!globalAvailable_) return std::nullopt;
    monitors_.push_back({next_, mask, std::move(handler), {}});
    return next_++;
}

std::optional<MonitorToken> EventMonitors::addLocalMonitor(std::uint64_t mask, LocalHandler handler)
{
    std::lock_guard lock(mutex_);
    monitors_.push_back({next_, mask, {}, std::move(handler)});
    return next_++;
}

void EventMonitors::removeMonitor(MonitorToken token)
{
    std::lock_guard lock(mutex_);
    monitors_.erase(std::remove_if(monitors_.begin(), monitors_.end(), [&](const Monitor& m) { return m.token == token; }),
        monitors_.end());
}

void EventMonitors::setGlobalMonitoringAvailable(bool available)
{
    std::lock_guard lock(mutex_);
    globalAvailable_ = available;
}

void EventMonitors::deliverGlobal(const Event& event)
{
    std::vector<Monitor> monitors;
    {
        std::lock_guard lock(mutex_);
        monitors = monitors_;
    }
    for (const auto& m : monitors)
        if (m.global && (m.mask & maskFor(event.type)) != 0) m.global(event);
}

std::optional<Event> EventMonitors::deliverLocal(const Event& event)
{
    std::vector<Monitor> monitors;
    {
        std::lock_guard lock(mutex_);
        monitors = monitors_;
    }
    std::optional<Event> current = event;
    for (const auto& m : monitors) {
        if (!m.local || (m.mask & maskFor(current->type)) == 0) continue;
        current = m.local(*current);
        if (!current) return std::nullopt;
    }
    return current;
}

std::size_t EventMonitors::monitorCount() const
{
    std::lock_guard lock(mutex_);
    return monitors_.size();
}

} // namespace platform::events
