#include "Simulated/Bluetooth/IORegistry.hpp"

namespace platform::bluetooth {

IORegistry& IORegistry::shared()
{
    static auto* registry = new IORegistry();
    return *registry;
}

void IORegistry::setServices(const std::string& className, std::vector<ScriptedService> services)
{
    std::lock_guard guard(lock_);
    classes_[className] = std::move(services);
}

void IORegistry::setMatchingFails(bool fails)
{
    std::lock_guard guard(lock_);
    matchingFails_ = fails;
}

void IORegistry::reset()
{
    std::lock_guard guard(lock_);
    classes_.clear();
    matchingFails_ = false;
}

std::size_t IORegistry::outstandingObjects() const
{
    std::lock_guard guard(lock_);
    return objects_.size();
}

kern_return_t IORegistry::matchingServices(const MatchingDictionary& matching, io_iterator_t& iterator)
{
    std::lock_guard guard(lock_);
    if (matchingFails_) return kIOReturnError;
    Object it;
    if (auto found = classes_.find(matching.className); found != classes_.end()) {
        for (const auto& service : found->second) {
            const io_object_t id = nextObject_++;
            Object entry;
            entry.service = service;
            objects_[id] = std::move(entry);
            it.members.push_back(id);
        }
    }
    iterator = nextObject_++;
    objects_[iterator] = std::move(it);
    return KERN_SUCCESS;
}

io_object_t IORegistry::next(io_iterator_t iterator)
{
    std::lock_guard guard(lock_);
    auto it = objects_.find(iterator);
    if (it == objects_.end() || it->second.position >= it->second.members.size()) return 0;
    // The caller owns what it takes; the iterator hands each service once.
    return it->second.members[it->second.position++];
}

kern_return_t IORegistry::properties(io_registry_entry_t entry, RegistryProperties& properties)
{
    std::lock_guard guard(lock_);
    auto it = objects_.find(entry);
    if (it == objects_.end()) return kIOReturnBadArgument;
    if (!it->second.service) return kIOReturnNotReadable;
    properties = *it->second.service;
    return KERN_SUCCESS;
}

kern_return_t IORegistry::release(io_object_t object)
{
    std::lock_guard guard(lock_);
    auto it = objects_.find(object);
    if (it == objects_.end()) return kIOReturnBadArgument;
    // Services the iterator never handed out go with it.
    for (std::size_t i = it->second.position; i < it->second.members.size(); ++i)
        objects_.erase(it->second.members[i]);
    objects_.erase(object);
    return KERN_SUCCESS;
}

MatchingDictionary IOServiceMatching(const char* name) { return MatchingDictionary{name ? name : ""}; }

kern_return_t IOServiceGetMatchingServices(mach_port_t, const MatchingDictionary& matching, io_iterator_t& existing)
{
    return IORegistry::shared().matchingServices(matching, existing);
}

io_object_t IOIteratorNext(io_iterator_t iterator) { return IORegistry::shared().next(iterator); }

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, RegistryProperties& properties)
{
    return IORegistry::shared().properties(entry, properties);
}

kern_return_t IOObjectRelease(io_object_t object) { return IORegistry::shared().release(object); }

} // namespace platform::bluetooth
