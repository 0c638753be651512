#include "Platform/PipeWire/StreamHolds.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/PipeWire/GraphMirrorShared.hpp"

#include <spa/param/props.h>
#include <spa/pod/builder.h>

namespace platform::pipewire {

// ---- streams quieted at their source until they play to their hold sink alone

// The session manager links a new stream as soon as it can, to the device
// it asks for or the default output, and a loaded machine may run it
// before it runs the keeper: the stream is heard there, unprocessed, until
// the session manager has read the stream's new target and linked it
// anew. Quieted at its source as it is sent to its hold sink, it is silent
// wherever it is linked meanwhile: the daemon hands the quieting straight
// to the stream's own process, while the move waits for the session
// manager.
void StreamHolds::quietUntilHeld(std::uint32_t stream)
{
    const GraphMirror::Object* n = graph_.node(stream);
    if (n == nullptr || quieted_.count(stream) != 0 || !quietAtSource(*n, true)) return;
    quieted_[stream] = {n->volume, monotonicNs()};
    liftedHere_.erase(stream);
}

void StreamHolds::liftAllQuiets(bool mutedToo)
{
    for (auto it = quieted_.begin(); it != quieted_.end();) {
        if (it->second.whileMuted && !mutedToo) {
            ++it;
            continue;
        }
        if (const GraphMirror::Object* n = graph_.node(it->first)) {
            quietAtSource(*n, false);
            liftedHere_.insert(it->first);
        }
        if (it->second.whileMuted) markMutedQuiet(it->first, false);
        it = quieted_.erase(it);
    }
}

// Its soft mute only: the stream's own volume and mute, which the user's
// mixers show and the session manager keeps, stay as they are. A soft mute
// set alone has the stream play at its soft volumes from then on, which no
// one else sets on a stream (1.0): let go, it has its own volumes as its
// soft ones, so it plays at its own level, not above it (a later change of
// its own level has it follow that alone again). Its own level is the one
// this process set last while the stream has not told of it yet: the
// stream applies the two in the order they were sent.
bool StreamHolds::quietAtSource(const GraphMirror::Object& n, bool quiet)
{
    if (n.proxy == nullptr) return false;
    VolumeState own = n.volume;
    if (const auto sent = levelInFlight_.find(n.id); sent != levelInFlight_.end()) {
        const VolumeState& before = sent->second.before;
        if (n.volume.volumes == before.volumes && n.volume.mute == before.mute) own = sent->second.sent;
        else levelInFlight_.erase(sent); // told of it, or of a level set since
    }
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, SPA_PROP_softMute, 0);
    spa_pod_builder_bool(&builder, quiet || own.mute.value_or(false));
    if (!quiet && !own.volumes.empty()) {
        spa_pod_builder_prop(&builder, SPA_PROP_softVolumes, 0);
        spa_pod_builder_array(&builder, sizeof(float), SPA_TYPE_Float, static_cast<std::uint32_t>(own.volumes.size()),
            own.volumes.data());
    }
    const auto* props = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    return pw_node_set_param(reinterpret_cast<pw_node*>(n.proxy), SPA_PARAM_Props, 0, props) >= 0;
}

void StreamHolds::liftQuiets()
{
    for (auto it = quieted_.begin(); it != quieted_.end();) {
        const std::uint32_t stream = it->first;
        const GraphMirror::Object* n = graph_.node(stream);
        if (n == nullptr) {
            it = quieted_.erase(it);
            continue;
        }
        const VolumeState& now = n->volume;
        const bool quietNow = now.softMute.value_or(false);
        const auto held = graph_.holdNamedBy(graph_.target(stream));
        const bool sentToHold = held && holds_.count(*held) != 0;
        // Not while linked to a device for the PulseAudio server's sake (see
        // startWaitingStreams), nor while its application is muted.
        if (!it->second.whileMuted && starting_.count(stream) == 0 && (!sentToHold || playsToHoldAlone(graph_, stream))) {
            quietAtSource(*n, false);
            liftedHere_.insert(stream);
            log("pipewire: stream " + std::to_string(stream) + " plays again, "
                + (sentToHold ? "to its hold sink alone" : "no longer held") + ", after "
                + std::to_string((monotonicNs() - it->second.since) / 1000000) + " ms quieted at its source");
            it = quieted_.erase(it);
            continue;
        }
        // Its own level set meanwhile (by the session manager restoring
        // it, the user, or this keeper) has it follow that level and
        // forget its soft mute: quieted again. So is a muted application's
        // stream that someone else let play (a worker lifting a quiet of its
        // own before it read the mark) once it had told it was quiet.
        if (now.volumes != it->second.level.volumes || now.mute != it->second.level.mute
            || (it->second.whileMuted && it->second.told && !quietNow)) {
            quietAtSource(*n, true);
            it->second.level = now;
            it->second.told = false;
        } else if (quietNow) {
            it->second.told = true;
        }
        ++it;
    }
    // A run of this keeper that was killed while it quieted a stream left
    // it so: neither the session manager nor the PulseAudio server sets a
    // stream's soft mute, so one that has it, on its hold sink alone or no
    // longer held, plays again (once: one this run let go says so late).
    for (const auto& [id, n] : graph_.nodes) {
        // One marked as a muted application's is kept or lifted by
        // keepMutedStreamsQuiet once the service has told which are muted.
        if (!n->volume.softMute.value_or(false) || n->volume.mute.value_or(false) || quieted_.count(id) != 0
            || metadataValue(graph_, id, mutedQuietKey)
            || starting_.count(id) != 0 || liftedHere_.count(id) != 0 || nodeKind(n->props) != NodeKind::outputStream
            || graph_.isOurs(*n))
            continue;
        const auto held = graph_.holdNamedBy(graph_.target(id));
        if (held && !playsToHoldAlone(graph_, id)) continue;
        if (!quietAtSource(*n, false)) continue;
        liftedHere_.insert(id);
        log("pipewire: stream " + std::to_string(id) + " was left quieted at its source by an earlier run; it plays again");
    }
}

// ---- a muted application's streams, quiet at their source while it is muted

bool StreamHolds::ofAMutedApplication(const GraphMirror::Object& n) const
{
    // Wherever it is sent now: another tool's move of it is followed by its
    // tap, muted there too. Another program's stream another tool sent onto
    // a muted application's hold sink is none of its.
    const auto app = owners_.applicationOf(n);
    if (!app) return false;
    for (const auto& [hold, apps] : holdApps_) {
        const auto tap = holdTapNames_.find(hold);
        if (tap != holdTapNames_.end() && keptTaps_.count(tap->second) != 0 && apps.count(*app) != 0) return true;
    }
    return false;
}

void StreamHolds::markMutedQuiet(std::uint32_t stream, bool marked)
{
    if (graph_.defaultMetadata == nullptr || metadataValue(graph_, stream, mutedQuietKey).has_value() == marked) return;
    graph_.writeDefault(stream, mutedQuietKey, marked ? "Spa:String" : nullptr, marked ? "1" : nullptr);
    if (marked) graph_.defaults[stream][mutedQuietKey] = "1";
    else graph_.defaults[stream].erase(mutedQuietKey);
}

void StreamHolds::keepMutedStreamsQuiet()
{
    if (!keptKnown_ || ended_) return;
    std::vector<std::uint32_t> streams;
    for (const auto& [id, n] : graph_.nodes)
        if (nodeKind(n->props) == NodeKind::outputStream && !graph_.isOurs(*n)) streams.push_back(id);
    for (const auto stream : streams) {
        const GraphMirror::Object* n = graph_.node(stream);
        auto quiet = quieted_.find(stream);
        const bool marked = metadataValue(graph_, stream, mutedQuietKey).has_value();
        if (ofAMutedApplication(*n)) {
            // Marked first: a worker that sees the stream quiet leaves it so
            // once it has read the mark (see quietWhileHeardElsewhere).
            markMutedQuiet(stream, true);
            if (quiet == quieted_.end()) {
                // An earlier run's quiet it is already: taken over as it is.
                if (marked && n->volume.softMute.value_or(false)) quieted_[stream] = {n->volume, monotonicNs()};
                else quietUntilHeld(stream);
                quiet = quieted_.find(stream);
                if (quiet == quieted_.end()) continue; // its level not known yet
                log("pipewire: stream " + std::to_string(stream)
                    + " of a muted application is quiet at its source while it is muted");
            }
            quiet->second.whileMuted = true;
            continue;
        }
        if (!marked && (quiet == quieted_.end() || !quiet->second.whileMuted)) continue;
        // Unmuted, released or sent elsewhere: its quiet is lifted as any
        // other's, once its hold sink alone carries it or it is no longer
        // held (see liftQuiets); an earlier run's too.
        if (quiet != quieted_.end()) quiet->second.whileMuted = false;
        else if (n->volume.softMute.value_or(false)) quieted_[stream] = {n->volume, monotonicNs()};
        markMutedQuiet(stream, false);
    }
}

} // namespace platform::pipewire
