// What the runtime reads of the applications' audio processes: the reads
// and their first completion, where each application plays, its onsets, and
// the audio host going and coming back.

#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanService/AudioProcessDiscovery.hpp"
#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/SleepWake.hpp"
#include "TolvanService/SoundOnsets.hpp"
#include "TolvanService/TapHealer.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"
#include "AudioQueries/AudioQueries.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/Log.hpp"

#include <utility>

namespace tolvan {

namespace {

namespace audio = platform::audio;

} // namespace

// ---- The audio host

// The audio host can go away (and come back) under the service. While it is
// gone nothing it said still holds: nothing is reported playing, and the
// discovery counts as failing, so nothing is healed or released on its word;
// the status says it is gone, and every tap is suspended (its worker's
// audio went with the host). Back, everything is read and made anew, as at
// the start.
bool TolvanRuntime::followAudioHost()
{
    assertOnQueue(*serialQueue_);
    const bool reachable = environment_.audioHostReachable();
    if (reachable == audioHostReachable_) return reachable;
    audioHostReachable_ = reachable;
    if (!reachable) {
        Log::info("tolvan: audio host lost; nothing is reported playing or under control until it returns");
        hardware_->recordUnreachable();
        discovery_->recordHostLost();
        sleepWake_->audioHostLost();
        return false;
    }
    Log::info("tolvan: audio host is back; reading the hardware again");
    // Its process objects are new: their running-output listeners are armed afresh.
    discovery_->recordHostReturned();
    devices_->invalidateDeviceCache();
    refreshHardwareSnapshotIfNeeded(true);
    refreshAudioSnapshotsIfNeeded(true);
    sleepWake_->audioHostReturned();
    requestReconcile();
    return true;
}

// ---- Discovery results

void TolvanRuntime::refreshAudioSnapshotsIfNeeded(bool force) { discovery_->refreshIfNeeded(force); }

void TolvanRuntime::recordAudioDiscovery(const std::optional<AudioDiscovery>& discovery)
{
    discovery_->record(discovery);
}

void TolvanRuntime::followMovesFoundAfresh()
{
    refreshHardwareSnapshotIfNeeded(true);
    // As if every process's devices had changed: the read follows the moves it shows.
    discovery_->outputDevicesChanged();
}

void TolvanRuntime::armOutputRunningListeners() { discovery_->armOutputRunningListeners(); }

const DiscoveryHealth& TolvanRuntime::audioDiscoveryHealth() const { return discovery_->health(); }

const std::map<std::string, TolvanRuntime::Activity>& TolvanRuntime::resolvedAudioSnapshot() const
{
    return discovery_->resolved();
}

const std::vector<TolvanRuntime::AudioProcess>& TolvanRuntime::audioProcessSnapshot() const
{
    return discovery_->processes();
}

const std::vector<platform::desktop::RunningApplication>& TolvanRuntime::runningApplicationsSnapshot() const
{
    return discovery_->runningApplications();
}

void TolvanRuntime::whenFirstReadsDone(double bound, std::function<void(bool done)> then)
{
    assertOnQueue(*serialQueue_);
    if (hardware_->hasRead() && discovery_->hasRead()) {
        then(true);
        return;
    }
    const std::uint64_t id = ++lastFirstReadWaiter_;
    firstReadWaiters_.emplace(id, std::move(then));
    refreshHardwareSnapshotIfNeeded(false);
    refreshAudioSnapshotsIfNeeded(false);
    environment_.after(bound, [weak = weak_from_this(), id] {
        const auto self = weak.lock();
        if (!self) return;
        const auto waiter = self->firstReadWaiters_.find(id);
        if (waiter == self->firstReadWaiters_.end()) return;
        auto then = std::move(waiter->second);
        self->firstReadWaiters_.erase(waiter);
        then(false);
    });
}

void TolvanRuntime::noteReadRecorded()
{
    // Moves kept until a read allowed are looked at again once this read's
    // handling is done: a read that shows a move follows it there itself.
    if (healer_->keepsMoves())
        serialQueue_->async([weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->healer_->followKeptMoves();
        });
    if (firstReadWaiters_.empty() || !hardware_->hasRead() || !discovery_->hasRead()) return;
    auto waiters = std::exchange(firstReadWaiters_, {});
    for (auto& [id, then] : waiters) then(true);
}

const std::map<std::string, TapProcessIdentity>& TolvanRuntime::audioGroups() const { return discovery_->groups(); }

std::optional<std::string> TolvanRuntime::deviceUID(std::uint32_t device) const
{
    return devices_->deviceUID(device);
}

std::string TolvanRuntime::playingOutput(const std::string& bundleID) const
{
    const auto group = discovery_->groupOf(bundleID);
    const auto facts = taps_->workerFacts(bundleID);
    return playingOutput(group ? &*group : nullptr, facts ? &*facts : nullptr);
}

std::string TolvanRuntime::playingOutput(const TapProcessIdentity* group, const RuntimeTapHost::WorkerFacts* facts) const
{
    // Whether it goes where the default output goes: known to, or not known
    // not to.
    const bool knownToFollow = group && group->followsDefaultOutput == true;
    const bool mayFollow = !group || group->followsDefaultOutput.value_or(true);
    const std::set<std::uint32_t>* devices = nullptr;
    if (facts) {
        // Under control, where nobody chose a device, the application goes
        // where the default output goes, now and after it changes (the
        // device it played to before its tap is history by then).
        if (knownToFollow) return "";
        devices = &facts->outputDevicesBeforeTap;
    } else if (group) {
        // Nor, where nobody chose a device for it, is the device it plays to
        // this moment its own: where it plays and the default output are
        // read apart, and across a change of the default output in between
        // (the session manager moving it along) its old or new device would
        // pass for one chosen, and taking it under control then would keep
        // it there for good. One left behind by such a change (it asked
        // never to be moved) is known not to follow.
        if (knownToFollow) return "";
        devices = &group->outputDevices;
    }
    if (!devices || devices->size() != 1) return "";
    const auto uid = deviceUID(*devices->begin());
    if (!uid) return "";
    // The device it plays to is named unless that is the default output and
    // it goes where the default output goes: a stream nobody sent anywhere
    // can still stay behind when the default output changes (one that asked
    // not to be moved, or one the session manager left), and it is heard
    // there. Put on the default output of the moment, it stays there when
    // the default output changes; a platform that cannot tell has it follow.
    if (mayFollow && *uid == engine_->currentDefaultOutputUID()) return "";
    return *uid;
}

AudioQueries::OutputMoves TolvanRuntime::outputMoves() const { return audioQueries().outputMoves(); }

bool TolvanRuntime::outputMovedAway(const std::string& bundleID, const AudioQueries::OutputMoves& moves) const
{
    const auto group = discovery_->groupOf(bundleID);
    return group && AudioQueries::outputMovedAway(group->objects, moves);
}

bool TolvanRuntime::outputSentElsewhere(const std::string& bundleID, const AudioQueries::OutputMoves& moves) const
{
    const auto group = discovery_->groupOf(bundleID);
    return group && AudioQueries::outputSentElsewhere(group->objects, moves);
}

TolvanRuntime::BundleIDs TolvanRuntime::stableAudible(const BundleIDs& current) { return onsets_->stableAudible(current); }

void TolvanRuntime::noteOutputMove(const std::string& uid, const std::string& name)
{
    onsets_->noteOutputMove(uid, name);
}

std::vector<AudioOnset> TolvanRuntime::currentAudioOnsets() const { return onsets_->currentAudioOnsets(); }

} // namespace tolvan

