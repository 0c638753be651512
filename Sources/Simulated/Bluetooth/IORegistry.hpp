#pragma once

// The device registry, shaped like the platform's I/O registry: services of
// a class are found through a matching dictionary and an iterator, each
// service's properties are read as one dictionary, and every object handed
// out is released by the caller.
//
// The registry's contents are scripted: `IORegistry::shared()` starts empty
// (a machine with no Bluetooth devices) and tests or a demo give it the
// services of a class, services whose properties cannot be read, or a
// failing match. It counts the objects that are handed out and not yet
// released.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::bluetooth {

using kern_return_t = std::int32_t;
using mach_port_t = std::uint32_t;
using io_object_t = std::uint32_t;
using io_service_t = io_object_t;
using io_registry_entry_t = io_object_t;
using io_iterator_t = io_object_t;

inline constexpr kern_return_t KERN_SUCCESS = 0;
// Failures of this layer (its own numbers).
inline constexpr kern_return_t kIOReturnError = -1;
inline constexpr kern_return_t kIOReturnBadArgument = -2;
inline constexpr kern_return_t kIOReturnNotReadable = -3;

inline constexpr mach_port_t kIOMainPortDefault = 0;

// One property value: text, raw bytes, a whole or a real number, a flag.
using RegistryData = std::vector<std::uint8_t>;
using RegistryValue = std::variant<std::string, RegistryData, std::int64_t, double, bool>;
using RegistryProperties = std::map<std::string, RegistryValue>;

// Which services to find: those of one class.
struct MatchingDictionary {
    std::string className;
};

class IORegistry {
public:
    // A service as scripted: its properties, or none when reading them fails.
    using ScriptedService = std::optional<RegistryProperties>;

    static IORegistry& shared();

    // The services of `className`, in the order given (replacing earlier ones).
    void setServices(const std::string& className, std::vector<ScriptedService> services);
    // While set, every match fails.
    void setMatchingFails(bool fails);
    // Back to an empty registry (outstanding objects stay counted).
    void reset();
    // Objects handed out and not released.
    std::size_t outstandingObjects() const;

    kern_return_t matchingServices(const MatchingDictionary& matching, io_iterator_t& iterator);
    io_object_t next(io_iterator_t iterator);
    kern_return_t properties(io_registry_entry_t entry, RegistryProperties& properties);
    kern_return_t release(io_object_t object);

private:
    struct Object {
        std::vector<io_object_t> members; // an iterator's services
        std::size_t position = 0;
        ScriptedService service;         // a service's properties
    };

    mutable std::mutex lock_;
    std::map<std::string, std::vector<ScriptedService>> classes_;
    bool matchingFails_ = false;
    io_object_t nextObject_ = 0x100;
    std::map<io_object_t, Object> objects_;
};

// ---- platform-shaped functions (on the shared registry) -----------------

MatchingDictionary IOServiceMatching(const char* name);
kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, const MatchingDictionary& matching,
    io_iterator_t& existing);
// 0 when the iterator is exhausted (or not an iterator).
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, RegistryProperties& properties);
kern_return_t IOObjectRelease(io_object_t object);

} // namespace platform::bluetooth
