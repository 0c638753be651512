#pragma once

// The hardware layer answered by the audio host over its socket: the same
// interface as the in-process world, so code above cannot tell them apart.
// One connection is one client of the host's world; closing it (or the
// process ending) removes the client's IOProcs, taps and private aggregates.

#include "Platform/CoreAudio/AudioHardware.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <memory>

namespace platform::coreaudio {

class RemoteHardware final : public AudioHardware {
public:
    // Throws kelmar::ControlTransport::TransportError (cannotConnect).
    static std::shared_ptr<RemoteHardware> connect(const std::filesystem::path& socketPath);
    ~RemoteHardware() override;

    bool isConnected() const;
    // A world command ({"op": "world.…", …}); answers the host's result.
    // Throws WorldError with the host's message, TransportError when the host is gone.
    nlohmann::json command(const nlohmann::json& request);
    // Events the host sends for its other stand-ins ({"event": NAME, …}) go to
    // the handler set for NAME, on the connection's reader thread and in the
    // order the host sent them. A handler must not wait for this connection.
    void setEventHandler(const std::string& event, std::function<void(const nlohmann::json& message)> handler);
    // Called once on the reader thread when the connection ends (the host
    // went away or this object is being destroyed).
    void setClosedHandler(std::function<void()> handler);

    bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) override;
    OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool& settable) override;
    OSStatus getProperty(AudioObjectID object, const AudioObjectPropertyAddress& address, const std::string* qualifier,
        PropertyValue& value) override;
    OSStatus setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const PropertyValue& value) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address, DispatchQueue queue,
        const AudioObjectPropertyListenerBlock& block) override;
    OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block) override;
    OSStatus createProcessTap(const CATapDescription& description, AudioObjectID& tap) override;
    OSStatus destroyProcessTap(AudioObjectID tap) override;
    OSStatus createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device, DispatchQueue queue,
        AudioDeviceIOBlock block) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID) override;
    OSStatus start(AudioObjectID device, AudioDeviceIOProcID procID) override;
    OSStatus stop(AudioObjectID device, AudioDeviceIOProcID procID) override;
    std::uint64_t currentHostTime() override;
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<std::vector<WindowInfo>> windowList() override;
    std::int32_t responsiblePID(std::int32_t pid) override;
    std::uint64_t addWorkspaceObserver(WorkspaceNotification name, DispatchQueue queue,
        WorkspaceObserverBlock block) override;
    void removeWorkspaceObserver(std::uint64_t token) override;

    struct Impl;

private:
    explicit RemoteHardware(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

} // namespace platform::coreaudio
