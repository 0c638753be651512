#include "TolvanService/ProcessRegistryListener.hpp"

#include <utility>

namespace tolvan {

namespace audio = platform::audio;

struct ProcessRegistryListener::State {
    Actions actions;

    void processListChanged() const
    {
        if (!actions.audioSystemReady || !actions.audioSystemReady()) return;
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

bool ProcessRegistryListener::install(audio::AudioHardware& hardware, audio::DispatchQueue serialQueue)
{
    std::weak_ptr<const State> weak = state_;
    return hardware.observe(audio::AudioHardware::Change::processList, audio::ObjectID{},
               std::move(serialQueue),
               [weak] {
                   if (auto self = weak.lock()) self->processListChanged();
               })
        != 0;
}

} // namespace tolvan
