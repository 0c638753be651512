#include "Platform/Events/EventMonitors.hpp"

#include <algorithm>

namespace platform::events {

Event keyDownEvent(keys::Key key, std::uint32_t modifiers)
{
    Event e;
    e.kind = EventKind::keyDown;
    e.key = key;
    e.modifiers = modifiers;
    return e;
}

Event mediaKeyEvent(MediaKey key, bool down, bool repeat)
{
    Event e;
    e.kind = EventKind::mediaKey;
    e.mediaKey = key;
    e.down = down;
    e.repeat = repeat;
    return e;
}

EventMonitors& EventMonitors::shared()
{
    static EventMonitors monitors;
    return monitors;
}

std::optional<MonitorToken> EventMonitors::addGlobalMonitor(std::uint32_t kinds, GlobalHandler handler)
{
    std::lock_guard lock(mutex_);
    if (!globalAvailable_) return std::nullopt;
    monitors_.push_back({next_, kinds, std::move(handler), {}});
    return next_++;
}

std::optional<MonitorToken> EventMonitors::addLocalMonitor(std::uint32_t kinds, LocalHandler handler)
{
    std::lock_guard lock(mutex_);
    monitors_.push_back({next_, kinds, {}, std::move(handler)});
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
        if (m.global && (m.kinds & maskFor(event.kind)) != 0) m.global(event);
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
        if (!m.local || (m.kinds & maskFor(current->kind)) == 0) continue;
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
