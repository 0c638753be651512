#pragma once

// The simulated host's side of the audio interface: its backends (the world
// in this process, and the client of the host's server) keep their objects
// as the host's property tables, with listeners, process taps, aggregate
// devices and IOProcs, and this class answers the interface's questions
// from those tables (see PropertyTranslation.cpp). Its tests and its tools
// read the tables directly through the functions below, on the current
// backend; on a backend that keeps no such tables (PipeWire's) they answer
// kAudioHardwareNotRunningError.

#include "Platform/Audio/AudioHardware.hpp"
#include "Simulated/AudioHost/AggregateDeviceDescription.hpp"
#include "Simulated/AudioHost/AudioTypes.hpp"
#include "Simulated/AudioHost/CATapDescription.hpp"
#include "Simulated/AudioHost/WorkspaceTypes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::audio {

// A listener block with an identity: copies are the same block, so a caller
// that keeps the block it registered can remove exactly that registration.
class AudioObjectPropertyListenerBlock {
public:
    using Function = std::function<void(std::span<const AudioObjectPropertyAddress> addresses)>;

    AudioObjectPropertyListenerBlock() = default;
    AudioObjectPropertyListenerBlock(Function function); // NOLINT: a lambda becomes a new block

    std::uint64_t id() const { return id_; }
    explicit operator bool() const { return function_ != nullptr; }
    void operator()(std::span<const AudioObjectPropertyAddress> addresses) const;

    friend bool operator==(const AudioObjectPropertyListenerBlock& a, const AudioObjectPropertyListenerBlock& b)
    {
        return a.id_ == b.id_;
    }

private:
    std::shared_ptr<const Function> function_;
    std::uint64_t id_ = 0;
};

class PropertyHardware : public AudioHardware, public desktop::Workspace {
public:
    // ---- the interface's questions, answered from the property tables
    std::optional<std::vector<DeviceID>> devices() override;
    std::optional<std::string> deviceUID(DeviceID device) override;
    std::optional<std::string> deviceName(DeviceID device) override;
    std::optional<DeviceTransport> deviceTransport(DeviceID device) override;
    std::optional<std::int64_t> deviceChannels(DeviceID device, Direction direction) override;
    std::optional<double> deviceSampleRate(DeviceID device) override;
    bool setDeviceSampleRate(DeviceID device, double rate) override;
    std::optional<bool> deviceAlive(DeviceID device) override;
    std::optional<std::vector<DeviceID>> relatedDevices(DeviceID device) override;
    bool hasVolume(DeviceID device) override;
    std::optional<double> deviceVolume(DeviceID device) override;
    bool setDeviceVolume(DeviceID device, float volume) override;
    std::optional<bool> deviceMuted(DeviceID device) override;
    bool setDeviceMuted(DeviceID device, bool muted) override;
    std::optional<DeviceID> defaultDevice(Direction direction) override;
    bool setDefaultDevice(DeviceID device, Direction direction) override;
    std::optional<DeviceID> alertDevice() override;
    bool setAlertDevice(DeviceID device) override;
    std::optional<bool> alertSounding() override;
    std::optional<DeviceID> deviceWithUID(const std::string& uid) override;
    std::optional<std::vector<ProcessID>> processes() override;
    std::optional<std::int32_t> processPID(ProcessID process) override;
    std::optional<std::string> processBundleID(ProcessID process) override;
    std::optional<std::vector<DeviceID>> processOutputDevices(ProcessID process) override;
    std::optional<bool> processPlaying(ProcessID process) override;
    std::optional<bool> processRecording(ProcessID process) override;
    std::optional<bool> processFollowsDefaultOutput(ProcessID process) override;
    std::optional<bool> processOutputMovedAway(ProcessID process) override;
    std::optional<bool> processOutputSentElsewhere(ProcessID process) override;
    std::optional<OutputMoves> processOutputMoves() override;
    std::optional<std::vector<std::int64_t>> deviceStreamChannels(DeviceID device, Direction direction) override;
    Processing startProcessing(const ProcessingRequest& request) override;
    void stopProcessing(std::uint64_t id) override;
    MadeDevice makeCombinedOutput(const CombinedOutput& output) override;
    std::int32_t removeCombinedOutput(DeviceID device) override;
    bool captureAllowed() override;
    void askCapturePermission(double seconds) override;
    std::uint64_t observe(Change what, ObjectID object, DispatchQueue queue, std::function<void()> changed) override;
    void stopObserving(std::uint64_t token) override;

    // ---- the property tables of backends that keep them
    virtual bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;
    virtual OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
        bool& settable) = 0;
    virtual OSStatus getProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const std::string* qualifier, PropertyValue& value) = 0;
    virtual OSStatus setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const PropertyValue& value) = 0;
    virtual OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        DispatchQueue queue, const AudioObjectPropertyListenerBlock& block) = 0;
    virtual OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block) = 0;

    virtual OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& tap) = 0;
    virtual OSStatus destroyProcessTap(AudioObjectID tap) = 0;
    virtual OSStatus createAggregateDevice(const AggregateDeviceDescription& description,
        AudioObjectID& device) = 0;
    virtual OSStatus destroyAggregateDevice(AudioObjectID device) = 0;

    virtual OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device, DispatchQueue queue,
        AudioDeviceIOBlock block) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
    virtual OSStatus start(AudioObjectID device, AudioDeviceIOProcID procID) = 0;
    virtual OSStatus stop(AudioObjectID device, AudioDeviceIOProcID procID) = 0;

private:
    // What startProcessing made, in the property tables.
    struct MadeProcessing {
        AudioObjectID tap = 0;
        AudioObjectID device = 0;
        AudioDeviceIOProcID cycle;
        // Hears the private device's cycle length change (see longerCycles).
        AudioObjectPropertyListenerBlock cycleLength;
        DispatchQueue cycleLengthQueue;
    };
    std::mutex processingsLock_;
    std::map<std::uint64_t, MadeProcessing> processings_;
    std::uint64_t nextProcessing_ = 1;

    // What observe registered, as listeners of the property tables.
    struct Observer {
        AudioObjectID object = 0;
        AudioObjectPropertyAddress address;
        DispatchQueue queue;
        AudioObjectPropertyListenerBlock block;
    };
    std::mutex observersLock_;
    std::map<std::uint64_t, Observer> observers_;
};

// The property tables the free functions below answer from, which the
// simulated host's own tests and tools install; none before.
std::shared_ptr<PropertyHardware> currentPropertyHardware();
// Installs them; answers the ones it replaces.
std::shared_ptr<PropertyHardware> setCurrentPropertyHardware(std::shared_ptr<PropertyHardware> tables);

// ---- HAL-shaped functions (all on the current backend) ----------------------

namespace detail {
template <class T>
bool extractValue(const PropertyValue& value, T& out)
{
    if (const T* v = std::get_if<T>(&value)) {
        out = *v;
        return true;
    }
    if constexpr (std::is_same_v<T, std::uint32_t>) {
        if (const auto* v = std::get_if<std::int32_t>(&value)) {
            out = static_cast<std::uint32_t>(*v);
            return true;
        }
    }
    if constexpr (std::is_same_v<T, std::int32_t>) {
        if (const auto* v = std::get_if<std::uint32_t>(&value)) {
            out = static_cast<std::int32_t>(*v);
            return true;
        }
    }
    return false;
}
} // namespace detail

bool AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address);
OSStatus AudioObjectIsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address,
    bool& settable);
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::uint32_t& size);
OSStatus AudioObjectGetPropertyValue(AudioObjectID object, const AudioObjectPropertyAddress& address,
    PropertyValue& value);

// Typed read: T is one of the PropertyValue alternatives. A value of another
// type answers kAudioHardwareBadPropertySizeError and leaves `out` alone.
template <class T>
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, T& out)
{
    PropertyValue value;
    const OSStatus status = AudioObjectGetPropertyValue(object, address, value);
    if (status != kAudioHardwareNoError) return status;
    return detail::extractValue(value, out) ? kAudioHardwareNoError : kAudioHardwareBadPropertySizeError;
}

// A read with a string qualifier (translating a UID to its device).
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const std::string& qualifier, AudioObjectID& out);

OSStatus AudioObjectSetPropertyValue(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const PropertyValue& value);

template <class T>
OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, const T& value)
{
    return AudioObjectSetPropertyValue(object, address, PropertyValue(value));
}

OSStatus AudioObjectAddPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
    DispatchQueue queue, const AudioObjectPropertyListenerBlock& block);
OSStatus AudioObjectRemovePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block);

OSStatus AudioHardwareCreateProcessTap(const CATapDescription& description, AudioObjectID& tap);
OSStatus AudioHardwareDestroyProcessTap(AudioObjectID tap);
// `description` is the aggregate-device dictionary (see AggregateDeviceDescription);
// a malformed one answers kAudioHardwareIllegalOperationError.
OSStatus AudioHardwareCreateAggregateDevice(const nlohmann::json& description, AudioObjectID& device);
OSStatus AudioHardwareDestroyAggregateDevice(AudioObjectID device);

OSStatus AudioDeviceCreateIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device, DispatchQueue queue,
    AudioDeviceIOBlock block);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID);
OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID procID);
OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID procID);

std::uint64_t AudioGetCurrentHostTime();
std::uint64_t AudioConvertHostTimeToNanos(std::uint64_t hostTime);

} // namespace platform::audio
