#include "Platform/HotKeys/HotKeyCenter.hpp"

#include <algorithm>

namespace platform::hotkeys {

struct HotKeyRegistration {
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    EventHotKeyID id;
    std::shared_ptr<HotKeyBackend> backend; // where it was grabbed; none: scripted only
};

Status getEventParameter(const Event& event, std::uint32_t name, std::uint32_t type, EventHotKeyID& out)
{
    if (name != kEventParamDirectObject || type != typeEventHotKeyID || !event.directObject)
        return eventParameterNotFoundErr;
    out = *event.directObject;
    return noErr;
}

HotKeyCenter& HotKeyCenter::shared()
{
    static HotKeyCenter center;
    return center;
}

HotKeyCenter::HotKeyCenter() = default;
HotKeyCenter::~HotKeyCenter() = default;

Status HotKeyCenter::installApplicationEventHandler(EventHandler handler, std::vector<EventTypeSpec> types, void* userData)
{
    std::lock_guard lock(mutex_);
    handlers_.push_back({std::move(handler), std::move(types), userData});
    return noErr;
}

Status HotKeyCenter::registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id, EventHotKeyRef* out)
{
    if (out != nullptr) *out = nullptr;
    const auto taken = [&] {
        return std::any_of(registrations_.begin(), registrations_.end(),
                           [&](const auto& r) { return r->keyCode == keyCode && r->modifiers == modifiers; });
    };
    std::shared_ptr<HotKeyBackend> backend;
    {
        std::lock_guard lock(mutex_);
        if (!available_) return eventHotKeyInvalidErr;
        if (taken()) return eventHotKeyExistsErr;
        backend = backend_;
    }
    // Outside the lock: the backend's presses come in through `press`.
    if (backend) {
        if (const Status status = backend->grab(keyCode, modifiers); status != noErr) return status;
    }
    std::lock_guard lock(mutex_);
    if (taken()) return eventHotKeyExistsErr; // registered meanwhile; the grab stays with that one
    registrations_.push_back(std::make_unique<HotKeyRegistration>(HotKeyRegistration{keyCode, modifiers, id, backend}));
    if (out != nullptr) *out = registrations_.back().get();
    return noErr;
}

Status HotKeyCenter::unregisterEventHotKey(EventHotKeyRef ref)
{
    std::unique_ptr<HotKeyRegistration> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& r) { return r.get() == ref; });
        if (it == registrations_.end()) return eventHotKeyInvalidErr;
        removed = std::move(*it);
        registrations_.erase(it);
    }
    if (removed->backend) removed->backend->release(removed->keyCode, removed->modifiers);
    return noErr;
}

void HotKeyCenter::setBackend(std::shared_ptr<HotKeyBackend> backend)
{
    std::lock_guard lock(mutex_);
    backend_ = std::move(backend);
}

void HotKeyCenter::setAvailable(bool available)
{
    std::lock_guard lock(mutex_);
    available_ = available;
}

bool HotKeyCenter::press(std::uint32_t keyCode, std::uint32_t modifiers)
{
    std::optional<EventHotKeyID> id;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : registrations_)
            if (r->keyCode == keyCode && r->modifiers == modifiers) id = r->id;
    }
    if (!id) return false;
    dispatch(Event{kEventClassKeyboard, kEventHotKeyPressed, id});
    return true;
}

Status HotKeyCenter::dispatch(const Event& event)
{
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        handlers = handlers_;
    }
    for (const auto& h : handlers) {
        const bool wanted = std::any_of(h.types.begin(), h.types.end(),
            [&](const EventTypeSpec& t) { return t.eventClass == event.eventClass && t.eventKind == event.eventKind; });
        if (!wanted) continue;
        const Status status = h.handler(&event, h.userData);
        if (status != eventNotHandledErr) return status;
    }
    return eventNotHandledErr;
}

std::size_t HotKeyCenter::registrationCount() const
{
    std::lock_guard lock(mutex_);
    return registrations_.size();
}

} // namespace platform::hotkeys
