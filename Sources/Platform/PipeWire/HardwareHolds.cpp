#include "Platform/PipeWire/HardwareState.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include <algorithm>
#include <set>

namespace platform::pipewire {

namespace audio = platform::audio;

// ---- the held streams: this process's holds, and the keeper's of every tap

// Waits (half a second at most) until each stream given its own level
// plays at it (its client applies it; the daemon then says so).
void PipeWireHardware::Impl::waitForOwnLevels()
{
    timespec deadline{};
    pw_thread_loop_get_time(graph.loop, &deadline, SPA_NSEC_PER_SEC / 2);
    while (!holds.levelsApplied())
        if (pw_thread_loop_timed_wait_full(graph.loop, &deadline) != 0) break;
}

void PipeWireHardware::releaseHeldStreams(const std::string& tapName)
{
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return;
    impl_->holds.releaseHeldStreams(tapName);
    impl_->graph.sync();
}

void PipeWireHardware::declineMoves(const std::string& tapName)
{
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return;
    impl_->holds.declineMoves(tapName);
    impl_->refresh();
}

void PipeWireHardware::tapsTakenOver()
{
    Locked lock(impl_->graph.loop);
    impl_->takenOver = true;
}

void PipeWireHardware::endHolds()
{
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return;
    // Before the holds end, whose last sync sees the alert sounds' writes
    // out too: a stopping service exits right after.
    impl_->alerts.release();
    impl_->holds.endHolds();
}

bool PipeWireHardware::leaveHoldsForTheNextRun()
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return false;
    s.alerts.release();
    s.holds.leaveForTheNextRun([&s] { s.waitForOwnLevels(); });
    return true;
}

std::optional<bool> PipeWireHardware::playUntilSucceeded(double seconds)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || s.options.holdsTappedStreams) return std::nullopt;
    std::vector<std::uint64_t> held;
    for (const auto& [id, proc] : s.filters)
        if (proc->isOpen() && !proc->scope.hold.empty()) held.push_back(id);
    if (held.empty()) return std::nullopt;
    // Each change of the graph wakes the wait (see refresh).
    timespec deadline{};
    pw_thread_loop_get_time(s.graph.loop, &deadline, static_cast<std::int64_t>(seconds * SPA_NSEC_PER_SEC));
    const auto succeeded = [&] {
        return s.graph.connected && std::all_of(held.begin(), held.end(), [&](std::uint64_t id) {
            const auto it = s.filters.find(id);
            return it == s.filters.end() || it->second->succeeded(s.graph);
        });
    };
    for (;;) {
        if (succeeded()) return true;
        if (!s.graph.connected || pw_thread_loop_timed_wait_full(s.graph.loop, &deadline) != 0) return succeeded();
    }
}

void PipeWireHardware::keepLevelAsLetGo(float volume, bool muted)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return;
    for (const auto& [id, proc] : s.filters)
        if (proc->isOpen() && !proc->scope.hold.empty()) {
            s.holds.keepLevelAsLetGo(proc->scope, {volume, muted});
            s.holds.letGoWhereItsTapPlays(proc->scope);
        }
    s.waitForOwnLevels();
}

void PipeWireHardware::keepHolds(const std::vector<std::string>& tapNames)
{
    Locked lock(impl_->graph.loop);
    if (impl_->holds.keep(std::set<std::string>(tapNames.begin(), tapNames.end()))) impl_->reconcile();
}

void PipeWireHardware::holdSilent(const std::vector<SilentHold>& applications)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return;
    for (const auto& application : applications)
        s.holds.silence(application.tapName, {application.bundleID}, application.pids);
    s.reconcile();
}

void PipeWireHardware::prepareHold(const std::string& tapName, const std::string& bundleID, const std::string& deviceUID)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return;
    // Where the tap will play, as its worker picks it: the device asked
    // for while it is there, else the default output.
    const GraphMirror::Object* device = deviceUID.empty() ? nullptr : s.graph.nodeNamed(deviceUID);
    if (device == nullptr) {
        const auto fallback = s.graph.defaultName("default.audio.sink");
        device = fallback ? s.graph.nodeNamed(*fallback) : nullptr;
    }
    // A tap on a device of more channels reads its hold sink in that
    // device's layout when its application plays there (see tapLayout),
    // which only its filter says: that hold sink is made once it is seen.
    const std::uint32_t channels = device != nullptr ? s.graph.channels(*device) : 0;
    if (device == nullptr || (channels > 2 && channels <= maxHoldChannels)) return;
    s.holds.prepare(tapName, {bundleID}, property(device->props, PW_KEY_NODE_NAME).value_or(""),
        static_cast<std::int64_t>(monotonicNow()));
    s.reconcile();
}

void PipeWireHardware::dropPreparedHold(const std::string& tapName)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return;
    s.holds.dropPrepared(tapName);
    s.reconcile();
}

bool PipeWireHardware::waitUntilSilent(const std::vector<SilentHold>& applications, double seconds)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return false;
    // Each change of the graph wakes the wait: the hold sinks appear, the
    // streams are sent there, and the session manager links them anew.
    timespec deadline{};
    pw_thread_loop_get_time(s.graph.loop, &deadline, static_cast<std::int64_t>(seconds * SPA_NSEC_PER_SEC));
    const auto silent = [&] {
        return std::all_of(applications.begin(), applications.end(),
            [&](const SilentHold& application) { return s.holds.silenced(application.pids); });
    };
    for (;;) {
        s.reconcile();
        if (silent()) return true;
        if (pw_thread_loop_timed_wait_full(s.graph.loop, &deadline) != 0) return silent();
    }
}

std::optional<bool> PipeWireHardware::tapHasItsStreams(const std::string& tapName)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return std::nullopt;
    // Its newest filter (a replacement's, while both are there) says what it
    // takes, as the keeper reads it to make its hold sink.
    const GraphMirror::Object* filter = nullptr;
    std::int64_t newest = 0;
    for (const auto& [id, n] : s.graph.nodes) {
        if (!s.graph.isOurs(*n) || !property(n->props, holdKey) || property(n->props, tapNameKey) != tapName) continue;
        const std::int64_t started = integerProperty(n->props, tapStartedKey).value_or(0);
        if (filter != nullptr && started <= newest) continue;
        filter = n.get();
        newest = started;
    }
    if (filter == nullptr) return std::nullopt;
    const TapScope scope = tapScopeOf(filter->props);
    if (scope.pids.empty() && !scope.exclusive) return std::nullopt;
    return s.holds.holding(scope, filter->id);
}

std::vector<std::string> PipeWireHardware::heldTaps()
{
    Locked lock(impl_->graph.loop);
    return impl_->holds.heldTaps();
}

bool PipeWireHardware::heldFromTheFirstLook(const std::string& tapName)
{
    Locked lock(impl_->graph.loop);
    return impl_->holds.heldFromTheFirstLook(tapName);
}

std::uint64_t PipeWireHardware::observeHolds(audio::DispatchQueue queue, std::function<void()> changed)
{
    if (!queue || !changed) return 0;
    Locked lock(impl_->graph.loop);
    const std::uint64_t token = impl_->nextHoldObserver++;
    impl_->holdObservers.emplace(token, std::make_pair(std::move(queue), std::move(changed)));
    return token;
}

void PipeWireHardware::stopObservingHolds(std::uint64_t token)
{
    Locked lock(impl_->graph.loop);
    impl_->holdObservers.erase(token);
}

} // namespace platform::pipewire
