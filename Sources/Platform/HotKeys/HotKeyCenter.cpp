#include "Platform/HotKeys/HotKeyCenter.hpp"

#include <algorithm>
#include <optional>

namespace platform::hotkeys {

HotKeyCenter& HotKeyCenter::shared()
{
    static HotKeyCenter center;
    return center;
}

HotKeyCenter::HotKeyCenter() = default;
HotKeyCenter::~HotKeyCenter() = default;

void HotKeyCenter::addHandler(HotKeyHandler handler)
{
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
}

Registration HotKeyCenter::registerHotKey(keys::Key key, std::uint32_t modifiers, HotKeyID id, HotKeyToken* token)
{
    if (token != nullptr) *token = 0;
    const auto taken = [&] {
        return std::any_of(registrations_.begin(), registrations_.end(),
                           [&](const auto& r) { return r.key == key && r.modifiers == modifiers; });
    };
    std::shared_ptr<HotKeyBackend> backend;
    {
        std::lock_guard lock(mutex_);
        if (!available_) return Registration::refused;
        if (taken()) return Registration::taken;
        backend = backend_;
    }
    // Outside the lock: the backend's presses come in through `press`.
    if (backend) {
        if (const Registration grabbed = backend->grab(key, modifiers); grabbed != Registration::made)
            return grabbed;
    }
    std::lock_guard lock(mutex_);
    if (taken()) return Registration::taken; // registered meanwhile; the grab stays with that one
    registrations_.push_back(Registered{nextToken_++, key, modifiers, id, backend});
    if (token != nullptr) *token = registrations_.back().token;
    return Registration::made;
}

bool HotKeyCenter::unregisterHotKey(HotKeyToken token)
{
    std::optional<Registered> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& r) { return r.token == token; });
        if (it == registrations_.end()) return false;
        removed = std::move(*it);
        registrations_.erase(it);
    }
    if (removed->backend) removed->backend->release(removed->key, removed->modifiers);
    return true;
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

bool HotKeyCenter::press(keys::Key key, std::uint32_t modifiers)
{
    std::optional<HotKeyID> id;
    std::vector<HotKeyHandler> handlers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& r : registrations_)
            if (r.key == key && r.modifiers == modifiers) id = r.id;
        handlers = handlers_;
    }
    if (!id) return false;
    // Outside the lock: a handler may register or press again.
    for (const auto& handler : handlers) handler(*id);
    return true;
}

std::size_t HotKeyCenter::registrationCount() const
{
    std::lock_guard lock(mutex_);
    return registrations_.size();
}

} // namespace platform::hotkeys
