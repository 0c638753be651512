#include "TolvanService/RuntimeDiscovery.hpp"

#include "TolvanService/AudioProcessDiscovery.hpp"
#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <set>
#include <utility>

namespace tolvan {

RuntimeDiscovery::RuntimeDiscovery(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices) : host_(host), engine_(engine), devices_(devices) {}

// ---- The audio host

// The audio host can go away (and come back) under the service. While it is
// gone nothing it said still holds: nothing is reported playing, and the
// discovery counts as failing, so nothing is healed or released on its word;
// the status says it is gone, and every tap is suspended (its worker's
// audio went with the host). Back, everything is read and made anew, as at
// the start.
bool RuntimeDiscovery::followAudioHost()
{
    assertOnQueue(host_.stateQueue());
    const bool reachable = host_.environment().audioHostReachable();
    if (reachable == audioHostReachable_) return reachable;
    audioHostReachable_ = reachable;
    if (!reachable) {
        Log::info("tolvan: audio host lost; nothing is reported playing or under control until it returns");
        host_.hardwareCache().recordUnreachable();
        host_.audioDiscovery().recordHostLost();
        host_.audioHostLost();
        return false;
    }
    Log::info("tolvan: audio host is back; reading the hardware again");
    // Its process objects are new: their running-output listeners are armed afresh.
    host_.audioDiscovery().recordHostReturned();
    devices_.invalidateDeviceCache();
    host_.hardwareCache().refreshIfNeeded(true);
    host_.audioDiscovery().refreshIfNeeded(true);
    host_.audioHostReturned();
    host_.requestReconcile();
    return true;
}

void RuntimeDiscovery::followMovesFoundAfresh()
{
    host_.hardwareCache().refreshIfNeeded(true);
    // As if every process's devices had changed: the read follows the moves it shows.
    host_.audioDiscovery().outputDevicesChanged();
}

// ---- The first reads

void RuntimeDiscovery::whenFirstReadsDone(double bound, std::function<void(bool done)> then)
{
    assertOnQueue(host_.stateQueue());
    if (host_.hardwareCache().hasRead() && host_.audioDiscovery().hasRead()) {
        then(true);
        return;
    }
    const std::uint64_t id = ++lastFirstReadWaiter_;
    firstReadWaiters_.emplace(id, std::move(then));
    host_.hardwareCache().refreshIfNeeded(false);
    host_.audioDiscovery().refreshIfNeeded(false);
    host_.environment().after(bound, [this, alive = host_.lifetime(), id] {
        const auto kept = alive.lock();
        if (!kept) return;
        const auto waiter = firstReadWaiters_.find(id);
        if (waiter == firstReadWaiters_.end()) return;
        auto then = std::move(waiter->second);
        firstReadWaiters_.erase(waiter);
        then(false);
    });
}

void RuntimeDiscovery::noteReadRecorded()
{
    // Moves kept until a read allowed are looked at again once this read's
    // handling is done: a read that shows a move follows it there itself.
    if (host_.movesKept())
        host_.stateQueue().async([this, alive = host_.lifetime()] {
            if (const auto kept = alive.lock()) host_.followKeptMoves();
        });
    if (firstReadWaiters_.empty() || !host_.hardwareCache().hasRead() || !host_.audioDiscovery().hasRead()) return;
    auto waiters = std::exchange(firstReadWaiters_, {});
    for (auto& [id, then] : waiters) then(true);
}

// ---- Where each application plays

std::string RuntimeDiscovery::playingOutput(const std::string& bundleID) const
{
    auto group = host_.audioDiscovery().groupOf(bundleID);
    const auto facts = host_.tapHost().workerFacts(bundleID);
    // One no read has shown yet (it started a moment ago, or the service's
    // first reads are still under way) is read now: taking it under control
    // keeps it where it plays, where the default output in its place would
    // have its tap play there until a repair moved it back.
    const auto& env = host_.environment();
    if (!group && !facts && env.hardware && env.workspace) {
        auto read = AudioQueries(env.hardware, env.workspace).processGroup(bundleID);
        if (!read.objects.empty()) group = std::move(read.identity);
    }
    return playingOutput(group ? &*group : nullptr, facts ? &*facts : nullptr);
}

std::string RuntimeDiscovery::playingOutput(const TapProcessIdentity* group, const RuntimeTapHost::WorkerFacts* facts) const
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
    const auto uid = devices_.deviceUID(*devices->begin());
    if (!uid) return "";
    // The device it plays to is named unless that is the default output and
    // it goes where the default output goes: a stream nobody sent anywhere
    // can still stay behind when the default output changes (one that asked
    // not to be moved, or one the session manager left), and it is heard
    // there. Put on the default output of the moment, it stays there when
    // the default output changes; a platform that cannot tell has it follow.
    if (mayFollow && *uid == engine_.snapshot().defaultOutputUID) return "";
    return *uid;
}

bool RuntimeDiscovery::outputMovedAway(const std::string& bundleID, const AudioQueries::OutputMoves& moves) const
{
    const auto group = host_.audioDiscovery().groupOf(bundleID);
    return group && AudioQueries::outputMovedAway(group->objects, moves);
}

bool RuntimeDiscovery::outputSentElsewhere(const std::string& bundleID, const AudioQueries::OutputMoves& moves) const
{
    const auto group = host_.audioDiscovery().groupOf(bundleID);
    return group && AudioQueries::outputSentElsewhere(group->objects, moves);
}

} // namespace tolvan

