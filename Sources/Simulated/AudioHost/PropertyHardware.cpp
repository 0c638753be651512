#include "Simulated/AudioHost/PropertyHardware.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"
#include "Support/JSONCoding.hpp"

#include <atomic>
#include <mutex>

namespace platform::audio {

namespace {

std::atomic<std::uint64_t> nextBlockID{1};

// What `call` answers of the current backend's tables; that the audio
// system is not running when it keeps none.
template <class Call>
OSStatus onTables(Call call)
{
    const auto tables = currentPropertyHardware();
    return tables ? call(*tables) : kAudioHardwareNotRunningError;
}

} // namespace

namespace {

std::mutex& currentMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PropertyHardware>& currentSlot()
{
    static std::shared_ptr<PropertyHardware> slot;
    return slot;
}

} // namespace

std::shared_ptr<PropertyHardware> currentPropertyHardware()
{
    std::lock_guard lock(currentMutex());
    return currentSlot();
}

std::shared_ptr<PropertyHardware> setCurrentPropertyHardware(std::shared_ptr<PropertyHardware> tables)
{
    std::lock_guard lock(currentMutex());
    auto previous = std::move(currentSlot());
    currentSlot() = std::move(tables);
    return previous;
}

AudioObjectPropertyListenerBlock::AudioObjectPropertyListenerBlock(Function function)
    : function_(function ? std::make_shared<const Function>(std::move(function)) : nullptr),
      id_(function_ ? nextBlockID.fetch_add(1) : 0)
{
}

void AudioObjectPropertyListenerBlock::operator()(std::span<const AudioObjectPropertyAddress> addresses) const
{
    if (function_) (*function_)(addresses);
}

bool AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    const auto tables = currentPropertyHardware();
    return tables && tables->hasProperty(object, address);
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool& settable)
{
    return onTables([&](PropertyHardware& tables) { return tables.isPropertySettable(object, address, settable); });
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::uint32_t& size)
{
    PropertyValue value;
    const OSStatus status = AudioObjectGetPropertyValue(object, address, value);
    if (status == kAudioHardwareNoError) size = propertyDataSize(value);
    return status;
}

OSStatus AudioObjectGetPropertyValue(AudioObjectID object, const AudioObjectPropertyAddress& address,
    PropertyValue& value)
{
    return onTables([&](PropertyHardware& tables) { return tables.getProperty(object, address, nullptr, value); });
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const std::string& qualifier, AudioObjectID& out)
{
    PropertyValue value;
    const OSStatus status
        = onTables([&](PropertyHardware& tables) { return tables.getProperty(object, address, &qualifier, value); });
    if (status != kAudioHardwareNoError) return status;
    return detail::extractValue(value, out) ? kAudioHardwareNoError : kAudioHardwareBadPropertySizeError;
}

OSStatus AudioObjectSetPropertyValue(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const PropertyValue& value)
{
    return onTables([&](PropertyHardware& tables) { return tables.setProperty(object, address, value); });
}

OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
    DispatchQueue queue, const AudioObjectPropertyListenerBlock& block)
{
    return onTables(
        [&](PropertyHardware& tables) { return tables.addPropertyListener(object, address, std::move(queue), block); });
}

OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block)
{
    return onTables([&](PropertyHardware& tables) { return tables.removePropertyListener(object, address, queue, block); });
}

OSStatus AudioHardwareCreateProcessTap(const CATapDescription& description, AudioObjectID& tap)
{
    tap = kAudioObjectUnknown;
    return onTables([&](PropertyHardware& tables) { return tables.createProcessTap(description, tap); });
}

OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap)
{
    return onTables([&](PropertyHardware& tables) { return tables.destroyProcessTap(tap); });
}

OSStatus AudioHardwareCreateAggregateDevice(const nlohmann::json& description, AudioObjectID& device)
{
    device = kAudioObjectUnknown;
    AggregateDeviceDescription parsed;
    try {
        parsed = AggregateDeviceDescription::fromDictionary(description);
    } catch (const kelmar::Error&) {
        return kAudioHardwareIllegalOperationError;
    }
    return onTables([&](PropertyHardware& tables) { return tables.createAggregateDevice(parsed, device); });
}

OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device)
{
    return onTables([&](PropertyHardware& tables) { return tables.destroyAggregateDevice(device); });
}

OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device, DispatchQueue queue,
    AudioDeviceIOBlock block)
{
    procID = {};
    return onTables([&](PropertyHardware& tables) {
        return tables.createIOProcIDWithBlock(procID, device, std::move(queue), std::move(block));
    });
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return onTables([&](PropertyHardware& tables) { return tables.destroyIOProcID(device, procID); });
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return onTables([&](PropertyHardware& tables) { return tables.start(device, procID); });
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return onTables([&](PropertyHardware& tables) { return tables.stop(device, procID); });
}

std::uint64_t AudioGetCurrentHostTime()
{
    const auto tables = currentPropertyHardware();
    return tables ? tables->currentHostTime() : UnavailableHardware().currentHostTime();
}

std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t hostTime) { return hostTime; }

} // namespace platform::audio
