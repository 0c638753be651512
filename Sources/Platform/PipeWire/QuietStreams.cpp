#include "Platform/PipeWire/QuietStreams.hpp"

#include "Platform/PipeWire/HoldReadings.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/PipeWire/GraphMirrorShared.hpp"

#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include <vector>

namespace platform::pipewire {

QuietStreams::QuietStreams(GraphMirror& graph, Host& host) : graph_(graph), host_(host) {}

// ---- streams quieted at their source until they play to their hold sink alone

// The session manager links a new stream as soon as it can, to the device
// it asks for or the default output, and a loaded machine may run it
// before it runs the keeper: the stream is heard there, unprocessed, until
// the session manager has read the stream's new target and linked it
// anew. Quieted at its source as it is sent to its hold sink, it is silent
// wherever it is linked meanwhile: the daemon hands the quieting straight
// to the stream's own process, while the move waits for the session
// manager.
void QuietStreams::quietUntilHeld(std::uint32_t stream)
{
    const GraphMirror::Object* n = graph_.node(stream);
    if (n == nullptr || quieted_.count(stream) != 0 || !quietAtSource(*n, true)) return;
    quieted_[stream] = Quieted::from(n->volume);
    liftedHere_.erase(stream);
}

void QuietStreams::quietForMove(std::uint32_t stream)
{
    const GraphMirror::Object* n = graph_.node(stream);
    if (n == nullptr) return;
    // One quiet already (moved again before it played again) waits for the
    // answer to this move too.
    if (quieted_.count(stream) == 0) {
        if (!quietAtSource(*n, true)) return;
        quieted_[stream] = Quieted::from(n->volume);
        liftedHere_.erase(stream);
    }
    Quieted& quiet = quieted_[stream];
    quiet.movedFrom.clear();
    // What carries it now: the session manager removes that link as it
    // reads the move (a reader of the stream is no such link).
    for (const auto& [id, link] : graph_.links)
        if (link.outputNode == stream && !onlyReads(graph_, link.inputNode)) quiet.movedFrom.insert(id);
    if (quiet.movedFrom.empty()) return;
    quiet.answerDue = monotonicNs() + moveAnswerWaitNs;
    graph_.checkLinksAgainIn(moveAnswerWaitNs);
}

bool QuietStreams::awaitsMoveAnswer(std::uint32_t stream)
{
    const auto quiet = quieted_.find(stream);
    if (quiet == quieted_.end() || quiet->second.movedFrom.empty()) return false;
    if (monotonicNs() < quiet->second.answerDue) return true;
    host_.log("pipewire: stream " + std::to_string(stream)
        + " is still linked as it was before another tool's move, " + std::to_string(moveAnswerWaitNs / 1000000)
        + " ms on; the session manager left it there");
    quiet->second.movedFrom.clear();
    return false;
}

void QuietStreams::quietLinkedElsewhere(std::uint32_t stream)
{
    const auto quiet = quieted_.find(stream);
    if (quiet == quieted_.end()) {
        quietUntilHeld(stream);
        return;
    }
    quiet->second.movedFrom.clear();
    if (const GraphMirror::Object* n = graph_.node(stream)) quietAtSource(*n, true);
}

void QuietStreams::liftAllQuiets(bool mutedToo)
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
bool QuietStreams::quietAtSource(const GraphMirror::Object& n, bool quiet)
{
    if (n.proxy == nullptr) return false;
    const VolumeState own = host_.ownLevelInForce(n);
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

void QuietStreams::liftQuiets()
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
        const bool sentToHold = held && host_.keepsHold(*held);
        // Not while linked to a device for the PulseAudio server's sake (see
        // startWaitingStreams), nor while its application is muted. Nor
        // while another tool's move of it to a device is read, which its
        // tap answers by sending it back: lifted then, it played unprocessed
        // on that device until the session manager had linked it back.
        if (!it->second.whileMuted && !host_.linkedUntilStarted(stream) && !host_.goesBackToItsHold(stream)
            && !awaitsMoveAnswer(stream) && (!sentToHold || playsToHoldAlone(graph_, stream))) {
            quietAtSource(*n, false);
            liftedHere_.insert(stream);
            host_.log("pipewire: stream " + std::to_string(stream) + " plays again, "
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
    // it so, and so does a tap worker replaced while it quieted one (a
    // move followed at once replaces it before the session manager has
    // linked the stream back; its replacement lifts only its own quiets):
    // neither the session manager nor the PulseAudio server sets a
    // stream's soft mute, so one that has it, on its hold sink alone or no
    // longer held, plays again. Once for each quiet: one this run let go
    // says so late. Forgotten once it has said so, so that a later quiet is
    // news again: a stream let play once would otherwise stay silent for
    // good the next time a replaced worker left it quieted.
    forgetLiftedThatPlay();
    for (const auto& [id, n] : graph_.nodes) {
        // One marked as a muted application's is kept or lifted by
        // keepMutedStreamsQuiet once the service has told which are muted.
        if (!n->volume.softMute.value_or(false) || n->volume.mute.value_or(false) || quieted_.count(id) != 0
            || metadataValue(graph_, id, mutedQuietKey)
            || host_.linkedUntilStarted(id) || liftedHere_.count(id) != 0 || nodeKind(n->props) != NodeKind::outputStream
            || graph_.isOurs(*n))
            continue;
        auto& left = leftQuiets_[id];
        const auto held = graph_.holdNamedBy(graph_.target(id));
        if (held && !playsToHoldAlone(graph_, id)) {
            left.onHoldAloneSince = 0;
            continue;
        }
        // A worker's quiet of a held stream another tool moved: the worker
        // lifts it once the stream is back on its hold sink alone.
        if (!held && host_.goesBackToItsHold(id)) continue;
        if (held && !leftByAGoneWorker(left)) continue;
        if (!quietAtSource(*n, false)) continue;
        liftedHere_.insert(id);
        host_.log("pipewire: stream " + std::to_string(id) + " was left quieted at its source by an earlier run or a replaced tap worker;"
            " it plays again");
    }
}

// ---- a muted application's streams, quiet at their source while it is muted

void QuietStreams::markMutedQuiet(std::uint32_t stream, bool marked)
{
    if (graph_.defaultMetadata == nullptr || metadataValue(graph_, stream, mutedQuietKey).has_value() == marked) return;
    graph_.writeDefault(stream, mutedQuietKey, marked ? "Spa:String" : nullptr, marked ? "1" : nullptr);
}

void QuietStreams::keepMutedStreamsQuiet()
{
    if (host_.holdsEnded()) return;
    // The first pass over the applications tells which are muted once it has
    // made their taps, which a hanging worker start holds up for its 12 s:
    // one muted meanwhile is quieted as soon as it is muted ahead.
    const bool allKnown = host_.mutedKnown();
    std::vector<std::uint32_t> streams;
    for (const auto& [id, n] : graph_.nodes)
        if (nodeKind(n->props) == NodeKind::outputStream && !graph_.isOurs(*n)) streams.push_back(id);
    for (const auto stream : streams) {
        const GraphMirror::Object* n = graph_.node(stream);
        auto quiet = quieted_.find(stream);
        const bool marked = metadataValue(graph_, stream, mutedQuietKey).has_value();
        if (host_.ofAMutedApplication(*n)) {
            // Marked first: a worker that sees the stream quiet leaves it so
            // once it has read the mark (see TapStreams::quietWhileHeardElsewhere).
            markMutedQuiet(stream, true);
            if (quiet == quieted_.end()) {
                // An earlier run's quiet it is already: taken over as it is.
                if (marked && n->volume.softMute.value_or(false)) quieted_[stream] = Quieted::from(n->volume);
                else quietUntilHeld(stream);
                quiet = quieted_.find(stream);
                if (quiet == quieted_.end()) continue; // its level not known yet
                host_.log("pipewire: stream " + std::to_string(stream)
                    + " of a muted application is quiet at its source while it is muted");
            }
            quiet->second.whileMuted = true;
            continue;
        }
        if (!allKnown) continue;
        if (!marked && (quiet == quieted_.end() || !quiet->second.whileMuted)) continue;
        // Unmuted, released or sent elsewhere: its quiet is lifted as any
        // other's, once its hold sink alone carries it or it is no longer
        // held (see liftQuiets); an earlier run's too.
        if (quiet != quieted_.end()) quiet->second.whileMuted = false;
        else if (n->volume.softMute.value_or(false)) quieted_[stream] = Quieted::from(n->volume);
        markMutedQuiet(stream, false);
    }
}

void QuietStreams::liftMutedQuiet(std::uint32_t stream)
{
    if (!metadataValue(graph_, stream, mutedQuietKey)) return;
    if (const GraphMirror::Object* n = graph_.node(stream)) quietAtSource(*n, false);
    markMutedQuiet(stream, false);
}

void QuietStreams::ownLevelSet(const GraphMirror::Object& n)
{
    if (quieted_.count(n.id) != 0) quietAtSource(n, true);
}

std::uint64_t QuietStreams::lift(const GraphMirror::Object& n)
{
    quietAtSource(n, false);
    liftedHere_.insert(n.id);
    const auto quiet = quieted_.find(n.id);
    const std::uint64_t since = quiet != quieted_.end() ? quiet->second.since : 0;
    if (quiet != quieted_.end()) quieted_.erase(quiet);
    return since;
}

void QuietStreams::dropQuiet(std::uint32_t stream)
{
    if (const auto quiet = quieted_.find(stream); quiet != quieted_.end()) {
        const GraphMirror::Object* n = graph_.node(stream);
        if (n != nullptr && !metadataValue(graph_, stream, mutedQuietKey)) quietAtSource(*n, false);
        quieted_.erase(quiet);
    }
}

void QuietStreams::forgetLiftedThatPlay()
{
    const auto plays = [&](std::uint32_t stream) {
        const GraphMirror::Object* n = graph_.node(stream);
        return n == nullptr || !n->volume.softMute.value_or(false);
    };
    std::erase_if(liftedHere_, plays);
    std::erase_if(leftQuiets_, [&](const auto& entry) { return plays(entry.first); });
}

// A held stream's quiet this keeper did not set is the tap worker's while
// that worker runs: it quiets the stream while a device's link carries it,
// and from the moment it hears another tool's move until the session
// manager has answered it (up to a second, the stream on its hold sink alone
// meanwhile), then lets it play itself. Lifted here then, the stream played
// unprocessed on the device the session manager linked it to a moment later
// (an application in a locked lane heard at full level on the device its
// lane forbids). Nor can the filters tell a gone worker's quiet from a
// running one's: this process may see a worker's quiet before the filter
// that worker made. So a quiet is taken for a gone worker's (replaced, or an
// earlier run's) once it has stood longer than a running worker keeps one
// with the stream on its hold sink alone.
bool QuietStreams::leftByAGoneWorker(LeftQuiet& left)
{
    const std::uint64_t now = monotonicNs();
    if (left.onHoldAloneSince == 0) {
        left.onHoldAloneSince = now;
        graph_.checkLinksAgainIn(workersQuietAtMostNs);
        return false;
    }
    return now - left.onHoldAloneSince >= workersQuietAtMostNs;
}

void QuietStreams::forget(std::uint32_t id)
{
    quieted_.erase(id);
    leftQuiets_.erase(id);
    // A link that carried a stream quieted for a move: the session manager
    // has answered the move (or the stream went).
    for (auto& [stream, quiet] : quieted_) quiet.movedFrom.erase(id);
    liftedHere_.erase(id);
}

void QuietStreams::connectionLost()
{
    quieted_.clear();
    liftedHere_.clear();
    leftQuiets_.clear();
}

} // namespace platform::pipewire
