#include "TolvanService/ProcessRegistryListener.hpp"

#include <utility>

namespace tolvan {

namespace ca = platform::audio;

struct ProcessRegistryListener::State {
    Actions actions;

    void processListChanged() const
    {
        if (!actions.coreAudioReady || !actions.coreAudioReady()) return;
        if (actions.armOutputRunningListeners) actions.armOutputRunningListeners();
        if (actions.refreshAudioSnapshotsIfNeeded) actions.refreshAudioSnapshotsIfNeeded(true);
        if (actions.nudgeSmart) actions.nudgeSmart();
    }
};

ProcessRegistryListener::ProcessRegistryListener(Actions actions) : state_(std::make_shared<State>())
{
    state_->actions = std::move(actions);
}

ProcessRegistryListener::~ProcessRegistryListener() = default;

ca::OSStatus ProcessRegistryListener::install(ca::DispatchQueue serialQueue)
{
    const ca::AudioObjectPropertyAddress address{ca::kAudioHardwarePropertyProcessObjectList,
        ca::kAudioObjectPropertyScopeGlobal, ca::kAudioObjectPropertyElementMain};
    std::weak_ptr<const State> weak = state_;
    return ca::AudioObjectAddPropertyListenerBlock(ca::kAudioObjectSystemObject, address, std::move(serialQueue),
        ca::AudioObjectPropertyListenerBlock([weak](std::span<const ca::AudioObjectPropertyAddress>) {
            if (auto self = weak.lock()) self->processListChanged();
        }));
}

} // namespace tolvan
