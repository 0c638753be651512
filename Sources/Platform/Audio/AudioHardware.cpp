#include "Platform/Audio/AudioHardware.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"

#include "Support/JSONCoding.hpp"

#include <mutex>

namespace platform::audio {

namespace {

std::atomic<std::uint64_t> nextBlockID{1};

std::mutex& currentMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<AudioHardware>& currentSlot()
{
    static std::shared_ptr<AudioHardware> slot;
    return slot;
}

} // namespace

// Defined by the remote backend: the backend the environment asks for.
std::shared_ptr<AudioHardware> makeHardwareFromEnvironment();

AudioObjectPropertyListenerBlock::AudioObjectPropertyListenerBlock(Function function)
    : function_(function ? std::make_shared<const Function>(std::move(function)) : nullptr),
      id_(function_ ? nextBlockID.fetch_add(1) : 0)
{
}

void AudioObjectPropertyListenerBlock::operator()(std::span<const AudioObjectPropertyAddress> addresses) const
{
    if (function_) (*function_)(addresses);
}

AudioHardware::~AudioHardware() = default;

std::shared_ptr<AudioHardware> AudioHardware::current()
{
    std::lock_guard lock(currentMutex());
    auto& slot = currentSlot();
    if (!slot) slot = makeHardwareFromEnvironment();
    return slot;
}

std::shared_ptr<AudioHardware> AudioHardware::setCurrent(std::shared_ptr<AudioHardware> hardware)
{
    std::lock_guard lock(currentMutex());
    auto previous = std::move(currentSlot());
    currentSlot() = std::move(hardware);
    return previous;
}

bool AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    return AudioHardware::current()->hasProperty(object, address);
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool& settable)
{
    return AudioHardware::current()->isPropertySettable(object, address, settable);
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
    return AudioHardware::current()->getProperty(object, address, nullptr, value);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const std::string& qualifier, AudioObjectID& out)
{
    PropertyValue value;
    const OSStatus status = AudioHardware::current()->getProperty(object, address, &qualifier, value);
    if (status != kAudioHardwareNoError) return status;
    return detail::extractValue(value, out) ? kAudioHardwareNoError : kAudioHardwareBadPropertySizeError;
}

OSStatus AudioObjectSetPropertyValue(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const PropertyValue& value)
{
    return AudioHardware::current()->setProperty(object, address, value);
}

OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
    DispatchQueue queue, const AudioObjectPropertyListenerBlock& block)
{
    return AudioHardware::current()->addPropertyListener(object, address, std::move(queue), block);
}

OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block)
{
    return AudioHardware::current()->removePropertyListener(object, address, queue, block);
}

OSStatus AudioHardwareCreateProcessTap(const CATapDescription& description, AudioObjectID& tap)
{
    tap = kAudioObjectUnknown;
    return AudioHardware::current()->createProcessTap(description, tap);
}

OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap) { return AudioHardware::current()->destroyProcessTap(tap); }

OSStatus AudioHardwareCreateAggregateDevice(const nlohmann::json& description, AudioObjectID& device)
{
    device = kAudioObjectUnknown;
    AggregateDeviceDescription parsed;
    try {
        parsed = AggregateDeviceDescription::fromDictionary(description);
    } catch (const kelmar::Error&) {
        return kAudioHardwareIllegalOperationError;
    }
    return AudioHardware::current()->createAggregateDevice(parsed, device);
}

OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device)
{
    return AudioHardware::current()->destroyAggregateDevice(device);
}

OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device, DispatchQueue queue,
    AudioDeviceIOBlock block)
{
    procID = {};
    return AudioHardware::current()->createIOProcIDWithBlock(procID, device, std::move(queue), std::move(block));
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return AudioHardware::current()->destroyIOProcID(device, procID);
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return AudioHardware::current()->start(device, procID);
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return AudioHardware::current()->stop(device, procID);
}

std::uint64_t AudioGetCurrentHostTime() { return AudioHardware::current()->currentHostTime(); }

std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t hostTime) { return hostTime; }

std::uint64_t cycleHostTime(const AudioTimeStamp& now)
{
    return (now.mFlags & kAudioTimeStampHostTimeValid) != 0 ? now.mHostTime : AudioGetCurrentHostTime();
}

} // namespace platform::audio
