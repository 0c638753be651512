#include "Simulated/AudioHost/LocalHardware.hpp"

#include "Simulated/AudioHost/ClientTables.hpp"

namespace platform::audio {

namespace {

class LocalSink final : public WorldClientSink {
public:
    explicit LocalSink(std::weak_ptr<ClientTables> tables) : tables_(std::move(tables)) {}

    void propertiesChanged(std::uint64_t key, AudioObjectID object,
        const std::vector<AudioObjectPropertyAddress>& addresses) override
    {
        if (auto t = tables_.lock()) t->deliverProperty(key, object, addresses);
    }
    void workspaceEvent(std::uint64_t key, const WorkspaceEvent& event) override
    {
        if (auto t = tables_.lock()) t->deliverWorkspace(key, event);
    }
    void ioCycle(const std::shared_ptr<IOCycle>& cycle) override
    {
        if (auto t = tables_.lock()) {
            t->runIOCycle(*cycle);
        } else {
            cycle->complete();
        }
    }

private:
    std::weak_ptr<ClientTables> tables_;
};

} // namespace

AudioCapabilities LocalHardware::capabilities() const { return World::capabilities(); }

LocalHardware::LocalHardware(std::shared_ptr<World> world)
    : world_(std::move(world)), tables_(std::make_shared<ClientTables>())
{
    client_ = world_->connect(std::make_shared<LocalSink>(tables_));
}

LocalHardware::~LocalHardware() { world_->disconnect(client_); }

bool LocalHardware::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    return world_->hasProperty(client_, object, address);
}

OSStatus LocalHardware::isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& address, bool& settable)
{
    return world_->isPropertySettable(client_, object, address, settable);
}

OSStatus LocalHardware::getProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const std::string* qualifier, PropertyValue& value)
{
    return world_->getProperty(client_, object, address, qualifier, value);
}

OSStatus LocalHardware::setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const PropertyValue& value)
{
    return world_->setProperty(client_, object, address, value);
}

OSStatus LocalHardware::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
    DispatchQueue queue, const AudioObjectPropertyListenerBlock& block)
{
    if (!block) return kAudioHardwareIllegalOperationError;
    const std::uint64_t key = tables_->addListener(object, address, std::move(queue), block);
    const OSStatus status = world_->addListener(client_, key, object, address);
    if (status != kAudioHardwareNoError) tables_->forgetListener(key);
    return status;
}

OSStatus LocalHardware::removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
    const DispatchQueue& queue, const AudioObjectPropertyListenerBlock& block)
{
    const auto key = tables_->removeListener(object, address, queue, block);
    if (!key) return kAudioHardwareIllegalOperationError;
    world_->removeListener(client_, *key);
    return kAudioHardwareNoError;
}

OSStatus LocalHardware::createProcessTap(const CATapDescription& description, AudioObjectID& tap)
{
    return world_->createProcessTap(client_, description, tap);
}

OSStatus LocalHardware::destroyProcessTap(AudioObjectID tap) { return world_->destroyProcessTap(client_, tap); }

OSStatus LocalHardware::createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device)
{
    return world_->createAggregateDevice(client_, description, device);
}

OSStatus LocalHardware::destroyAggregateDevice(AudioObjectID device)
{
    return world_->destroyAggregateDevice(client_, device);
}

OSStatus LocalHardware::createIOProcIDWithBlock(AudioDeviceIOProcID& procID, AudioObjectID device, DispatchQueue queue,
    AudioDeviceIOBlock block)
{
    procID = {};
    if (!block) return kAudioHardwareIllegalOperationError;
    AudioDeviceIOProcID id;
    const OSStatus status = world_->createIOProc(client_, device, id);
    if (status != kAudioHardwareNoError) return status;
    tables_->addIOProc(id, device, std::move(queue), std::move(block));
    procID = id;
    return kAudioHardwareNoError;
}

OSStatus LocalHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID)
{
    const OSStatus status = world_->destroyIOProc(client_, device, procID);
    if (status == kAudioHardwareNoError) tables_->removeIOProc(procID);
    return status;
}

OSStatus LocalHardware::start(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return world_->startIOProc(client_, device, procID);
}

OSStatus LocalHardware::stop(AudioObjectID device, AudioDeviceIOProcID procID)
{
    return world_->stopIOProc(client_, device, procID);
}

std::uint64_t LocalHardware::currentHostTime() { return world_->hostTime(); }

std::vector<RunningApplication> LocalHardware::runningApplications() { return world_->runningApplications(); }

std::optional<RunningApplication> LocalHardware::frontmostApplication() { return world_->frontmostApplication(); }

std::optional<std::vector<WindowInfo>> LocalHardware::windowList() { return world_->windowList(); }

std::int32_t LocalHardware::responsiblePID(std::int32_t pid) { return world_->responsiblePID(pid); }

std::uint64_t LocalHardware::addObserver(WorkspaceNotification name, DispatchQueue queue,
    WorkspaceObserverBlock block)
{
    const std::uint64_t key = tables_->addObserver(std::move(queue), std::move(block));
    world_->addWorkspaceObserver(client_, key, name);
    return key;
}

void LocalHardware::removeObserver(std::uint64_t token)
{
    world_->removeWorkspaceObserver(client_, token);
    tables_->removeObserver(token);
}

void LocalHardware::keepTapsHeld() { world_->holdTapsOfEndedClients(); }

std::vector<std::string> LocalHardware::heldTaps() { return world_->heldTapNames(); }

void LocalHardware::releaseHeldStreams(const std::string& tapName) { world_->releaseHeldTaps(tapName); }

void LocalHardware::holdSilent(const std::vector<SilentHold>& applications)
{
    for (const auto& application : applications) world_->holdSilent(application.tapName, application.pids);
}

void LocalHardware::endHolds() { world_->releaseHeldTaps(); }

std::uint64_t LocalHardware::observeHolds(DispatchQueue queue, std::function<void()> changed)
{
    return holdObservers_.add(*this, std::move(queue), std::move(changed));
}

void LocalHardware::stopObservingHolds(std::uint64_t token) { holdObservers_.remove(*this, token); }

} // namespace platform::audio
