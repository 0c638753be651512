#include "TolvanService/HardwareSnapshotCache.hpp"

#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/RuntimePersistence.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"
#include "TolvanService/RuntimeEnvironment.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include "Support/Clock.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <limits>

namespace tolvan {

namespace {

namespace audio = platform::audio;

} // namespace

HardwareSnapshotCache::HardwareSnapshotCache(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices) : host_(host), engine_(engine), devices_(devices), snapshotAt_(kelmar::Clock::distantPast) {}

std::optional<HardwareSnapshot> HardwareSnapshotCache::capture() const
{
    TolvanDeviceManager& devices = devices_;
    const auto ids = devices.readDeviceIDs();
    if (!ids) return std::nullopt;
    HardwareSnapshot snapshot;
    for (const auto id : *ids)
        if (auto uid = devices.readUID(id)) snapshot.deviceUIDs.insert(*uid);
    // A device that went while its UID was read fails the capture rather
    // than leave a picture without it (duplicate UIDs count the same way).
    if (snapshot.deviceUIDs.size() != ids->size()) return std::nullopt;

    const auto uidOf = [&](std::optional<audio::DeviceID> id) -> std::string {
        if (!id || *id == 0) return {};
        return devices.readUID(*id).value_or("");
    };
    const auto output = devices.defaultDevice(false);
    snapshot.defaultOutputUID = uidOf(output);
    if (!ids->empty() && snapshot.defaultOutputUID.empty()) return std::nullopt;
    snapshot.defaultInputUID = uidOf(devices.defaultDevice(true));
    snapshot.soundEffectsUID = uidOf(devices.systemSoundEffectsDevice());

    if (!snapshot.defaultOutputUID.empty()) {
        snapshot.sampleRate = devices.sampleRate(*output).value_or(0);
        snapshot.outputHardwareVolume = devices.volume(*output);
        snapshot.outputMuted = devices.muted(*output).value_or(false);
    }
    snapshot.devices = devices.liveStatus(devices.bluetoothLookup(), *ids);
    return snapshot;
}

void HardwareSnapshotCache::noteDeviceWrite(const std::string& uid, std::optional<double> volume,
                                            std::optional<bool> muted)
{
    assertOnQueue(host_.stateQueue());
    for (auto& device : snapshot_.devices) {
        if (device.id != uid) continue;
        if (volume) device.volume = *volume;
        if (muted) device.muted = *muted;
    }
    if (uid == snapshot_.defaultOutputUID) {
        if (volume) snapshot_.outputHardwareVolume = volume;
        if (muted) snapshot_.outputMuted = *muted;
    }
    readAfterWrite();
}

void HardwareSnapshotCache::noteDefaultInput(const std::string& uid)
{
    assertOnQueue(host_.stateQueue());
    snapshot_.defaultInputUID = uid;
    for (auto& device : snapshot_.devices) device.isDefaultInput = device.id == uid;
    readAfterWrite();
}

// A capture under way may have read before the write: it is dropped, and the
// next refresh reads again.
void HardwareSnapshotCache::readAfterWrite()
{
    ++generation_;
    probeInFlight_ = false;
    markStale();
}

bool HardwareSnapshotCache::apply(const std::optional<HardwareSnapshot>& snapshot)
{
    assertOnQueue(host_.stateQueue());
    // A read that was under way when the host went is not taken as news.
    const bool usable = snapshot.has_value() && host_.audioHostReachable();
    health_.record(usable, host_.environment().now2001());
    read_ = true;
    if (!usable) {
        host_.noteReadRecorded();
        return false;
    }
    snapshot_ = *snapshot;
    snapshotAt_ = host_.environment().now1970();
    const bool counted = observeDeviceRoutes(*snapshot);
    host_.noteReadRecorded();
    return counted;
}

void HardwareSnapshotCache::refreshNow()
{
    ++generation_;
    apply(capture());
    probeInFlight_ = false;
}

void HardwareSnapshotCache::refreshIfNeeded(bool force)
{
    assertOnQueue(host_.stateQueue());
    if (probeInFlight_) return;
    if (!force) {
        if (host_.environment().now1970() - snapshotAt_ < freshFor) return;
        if (!health_.latestReadSucceeded && health_.lastAttempt
            && host_.environment().now2001() - *health_.lastAttempt < failedReadPause)
            return;
    }
    probeInFlight_ = true;
    const std::uint64_t generation = generation_;
    const auto alive = host_.lifetime();
    host_.environment().background([this, alive, generation] {
        const auto kept = alive.lock();
        if (!kept) return;
        auto snapshot = capture();
        host_.stateQueue().async([this, alive, generation, snapshot = std::move(snapshot)] {
            const auto kept = alive.lock();
            if (!kept) return;
            if (!finishCapture(generation)) return;
            // A counted use was saved: the next read looks again at once.
            if (apply(snapshot)) markStale();
        });
    });
}

std::uint64_t HardwareSnapshotCache::beginSupersedingCapture()
{
    probeInFlight_ = true;
    return ++generation_;
}

bool HardwareSnapshotCache::finishCapture(std::uint64_t generation)
{
    if (generation != generation_) return false;
    probeInFlight_ = false;
    return true;
}

void HardwareSnapshotCache::markStale() { snapshotAt_ = kelmar::Clock::distantPast; }

void HardwareSnapshotCache::recordUnreachable() { health_.record(false, host_.environment().now2001()); }

bool HardwareSnapshotCache::observeDeviceRoutes(const HardwareSnapshot& snapshot)
{
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    bool counted = false;
    for (const auto& [role, uid] : {std::pair<std::string, std::string>{"output", snapshot.defaultOutputUID},
                                    {"input", snapshot.defaultInputUID},
                                    {"alerts", snapshot.soundEffectsUID}}) {
        if (uid.empty()) continue;
        const auto previous = observedDeviceRoutes_.find(role);
        const bool seenBefore = previous != observedDeviceRoutes_.end();
        const bool same = seenBefore && previous->second == uid;
        observedDeviceRoutes_[role] = uid;
        if (same) continue;
        if (!seenBefore) {
            // A restart does not count a device that was counted before.
            const auto stored = std::find_if(config.devices.begin(), config.devices.end(),
                                             [&uid = uid](const DeviceSettings& d) { return d.id == uid; });
            if (stored != config.devices.end() && stored->useCount > 0) continue;
        }
        if (recordDeviceUse(uid, host_.environment().now1970())) counted = true;
    }
    return counted;
}

bool HardwareSnapshotCache::recordDeviceUse(const std::string& uid, double at)
{
    assertOnQueue(host_.stateQueue());
    if (uid.empty()) return false;
    if (const auto last = lastRecordedDeviceUse_.find(uid);
        last != lastRecordedDeviceUse_.end() && at - last->second < deviceUseInterval)
        return false;
    lastRecordedDeviceUse_[uid] = at;
    EngagementEngine& engine = engine_;
    TolvanConfig config = *engine.config();
    const auto stored = std::find_if(config.devices.begin(), config.devices.end(),
                                     [&](const DeviceSettings& d) { return d.id == uid; });
    if (stored != config.devices.end()) {
        stored->recordUse(at);
    } else {
        config.devices.emplace_back(uid, "", "", 100.0, false, false, true, std::nullopt, std::nullopt, 1, at);
    }
    engine.setConfigWithoutReconcile(config);
    devices_.updateSettingsOnly(config.devices);
    (void)host_.persistence().trySave(config);
    return true;
}

} // namespace tolvan
