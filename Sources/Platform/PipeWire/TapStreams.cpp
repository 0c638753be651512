#include "Platform/PipeWire/StreamHolds.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/PipeWire/GraphMirrorShared.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace platform::pipewire {

// ---- a tap's streams ----------------------------------------------------------------

void StreamHolds::takeStreams(const TapScope& tap, std::uint32_t filterNode)
{
    const GraphMirror::Object* hold = readyHold(graph_, tap.hold);
    if (hold == nullptr || graph_.defaultMetadata == nullptr) return;

    // The tapped processes' streams go to the hold sink, once each. A move
    // another tool makes afterwards (pavucontrol, pactl, pw-metadata, by a
    // device's name, serial or id, or to the default output) changes where
    // the tap should play, never whether the stream is held: it is sent
    // back to the hold sink at once, carrying the device it was sent to,
    // which its process reports so that the service follows it there. A
    // stream sent elsewhere than to a device stays where it was sent until
    // it is sent to a device again.
    for (const std::uint32_t id : tappedStreams(owners_, tap)) {
        const auto known = streams_.find(id);
        if (known != streams_.end()
            && (known->second.state == Stream::State::sent || known->second.state == Stream::State::letGo))
            continue;
        const auto current = graph_.target(id);
        const auto heldOn = graph_.holdNamedBy(current);
        const auto nodeTarget = metadataValue(graph_, id, "target.node");
        // Without a target in the metadata a stream goes where its own
        // properties send it, else to the default output.
        const GraphMirror::Object* n = graph_.node(id);
        const auto destination = current || n == nullptr ? current : property(n->props, "target.object");
        // A target cleared sends the stream where its own properties do,
        // which the session manager takes for following the default output
        // when they name the device that is the default (as it writes a
        // "target.node" of -1 then): a move to the default output.
        const auto sentTo = [&] {
            auto device = deviceSentTo(graph_, destination, false);
            if (!current && device && device == graph_.defaultName("default.audio.sink")) device = "-1";
            return device;
        };
        const bool marked = metadataValue(graph_, id, previousTargetKey).has_value();
        if (known != streams_.end() && known->second.state == Stream::State::leftAlone) {
            if (const auto device = sentTo()) keepHeldAfterMove(id, *device, tap, nodeTarget);
            continue;
        }
        if (known != streams_.end()) { // held
            if (heldOn == tap.hold) {
                // A move written as "target.node" alone (which the hold's
                // "target.object" outranks, so the stream has not moved).
                if (nodeTarget == known->second.nodeTarget) continue;
                known->second.nodeTarget = nodeTarget;
                if (const auto device = deviceSentTo(graph_, nodeTarget, true)) keepHeldAfterMove(id, *device, tap, nodeTarget);
                continue;
            }
            if (heldOn) { // its replacement, in another layout, holds it now
                streams_.erase(known);
                continue;
            }
            if (!marked) {
                // Our mark went first: the keeper let it go (see
                // releaseStream), and this tap's filter is on its way out.
                known->second.state = Stream::State::letGo;
                continue;
            }
            if (const auto device = sentTo()) keepHeldAfterMove(id, *device, tap, nodeTarget);
            else leaveAlone(id, current);
            continue;
        }
        if (heldOn == tap.hold) {
            // Held before this tap's filter started (a replaced worker); a tap
            // that plays where another tool sent it has followed the move.
            streams_[id] = {Stream::State::held, tap.hold, false, nodeTarget, *current};
            const auto movedTo = metadataValue(graph_, id, movedToKey);
            if (movedTo && deviceSentTo(graph_, movedTo, false) && playsTo(tap, *movedTo)) {
                graph_.writeDefault(id, movedToKey, nullptr, nullptr);
                graph_.defaults[id].erase(movedToKey);
            }
            continue;
        }
        if (marked && !heldOn) {
            // Still marked by the move of a tap's filter before this one (a
            // replaced worker) yet sent elsewhere: another tool moved it
            // then.
            if (const auto device = sentTo()) keepHeldAfterMove(id, *device, tap, nodeTarget);
            else leaveAlone(id, current);
            continue;
        }
        if (heldOn && heldForNewerTap(*heldOn, filterNode)) continue;
        if (moveToHold(id, current, tap.hold)) streams_[id].nodeTarget = nodeTarget;
    }
}

void StreamHolds::quietWhileHeardElsewhere(const TapScope& tap, std::uint32_t filterNode)
{
    if (tap.hold.empty()) return;
    // One process quiets and lets play each stream: a newer tap of the same
    // hold sink (a replacement) does, this one no longer.
    const GraphMirror::Object* self = graph_.node(filterNode);
    const auto started = self != nullptr ? integerProperty(self->props, tapStartedKey) : std::nullopt;
    const bool replaced = std::any_of(graph_.nodes.begin(), graph_.nodes.end(), [&](const auto& entry) {
        return entry.first != filterNode && graph_.isOurs(*entry.second)
            && property(entry.second->props, holdKey) == tap.hold
            && integerProperty(entry.second->props, tapStartedKey).value_or(0) > started.value_or(0);
    });
    if (replaced) return;
    // Our own hold sink: a node that takes its name (another client's sink,
    // a loopback) is a device like any other.
    const GraphMirror::Object* hold = graph_.ownHold(tap.hold);
    const auto heldHere = [&](std::uint32_t stream) {
        const auto known = streams_.find(stream);
        return known != streams_.end() && known->second.target == tap.hold && !known->second.returning
            && (known->second.state == Stream::State::held || known->second.state == Stream::State::sent)
            && graph_.holdNamedBy(graph_.target(stream)) == tap.hold;
    };
    std::set<std::uint32_t> elsewhere;
    std::map<std::uint32_t, std::string> newly; // and the device
    for (const auto& [id, link] : graph_.links) {
        if (!heldHere(link.outputNode)) continue;
        const GraphMirror::Object* to = graph_.node(link.inputNode);
        if (to != nullptr && to == hold) linkedToHold_.insert(link.outputNode);
        if (to == nullptr || to == hold || (graph_.isOurs(*to) && property(to->props, privateKey))) continue;
        // The PulseAudio server starts the stream only once it sees it
        // linked to a device: the keeper links it so, quiet, until then
        // (see startWaitingStreams).
        const GraphMirror::Object* from = graph_.node(link.outputNode);
        if (from != nullptr && graph_.waitsForASink(*from)) continue;
        const NodeKind kind = nodeKind(to->props);
        if (kind != NodeKind::sink && kind != NodeKind::duplex) continue;
        if (elsewhere.insert(link.outputNode).second && linkedElsewhere_.count(link.outputNode) == 0)
            newly.emplace(link.outputNode, property(to->props, "node.name").value_or(std::to_string(to->id)));
        // Linked to its hold sink before, and to a device now: the session
        // manager moved it, which it does as it reads a move, before any
        // other client hears of it. A move written while another client
        // bound the metadata this process never hears of (PipeWire 0.3.65):
        // its tap would never follow it. The metadata is read again, once
        // until the stream is back on its hold sink; none when the move was
        // heard (see keepHeldAfterMove).
        if (linkedToHold_.erase(link.outputNode) != 0) graph_.rereadDefaults();
    }
    // One that plays at its level in Tolvan through its own level (see
    // setOwnLevel) is heard nowhere above it. That level is the service's to
    // set back as its tap plays it, and a quiet lifted here with the level
    // this process knows could reach the stream after that, leaving it at
    // Tolvan's level or muted for good. One of a muted application is quiet
    // already, and the service's to keep so (see keepMutedStreamsQuiet).
    const auto levelSet = [&](std::uint32_t stream) { return metadataValue(graph_, stream, ownLevelKey).has_value(); };
    const auto keptQuiet = [&](std::uint32_t stream) { return metadataValue(graph_, stream, mutedQuietKey).has_value(); };
    for (const auto& [stream, sink] : newly) {
        if (!levelSet(stream) && !keptQuiet(stream)) quietUntilHeld(stream);
        log("pipewire: held stream " + std::to_string(stream) + " was linked to " + loggable(sink)
            + (keptQuiet(stream)      ? "; it stays quiet at its source while its application is muted"
                   : levelSet(stream) ? "; it plays at its level in Tolvan through its own level there"
                                      : "; quiet at its source until its hold sink alone carries it"));
    }
    linkedElsewhere_.insert(elsewhere.begin(), elsewhere.end());
    // Linked to its hold sink, and by nothing else to a device: readers that
    // are no device (a mixer's level meter, a recorder) carry it to no one.
    const auto carriedByHoldAlone = [&](std::uint32_t stream) {
        if (hold == nullptr || starting_.count(stream) != 0) return false;
        bool onHold = false;
        for (const auto& [id, link] : graph_.links)
            if (link.outputNode == stream && link.inputNode == hold->id) onHold = true;
        return onHold;
    };
    // Each this process quieted plays again once its hold sink alone
    // carries it, or no longer held here (let go, or sent elsewhere than to
    // a device by another tool). Only those: a quiet another process set is
    // that process's to lift (the service's of a muted application, which
    // this process may see before it reads the stream's mark), and the
    // service lifts one a worker before this one set and could not lift (it
    // was killed), see liftQuiets.
    for (const std::uint32_t stream : tappedStreams(owners_, tap)) {
        const GraphMirror::Object* n = graph_.node(stream);
        if (n == nullptr || elsewhere.count(stream) != 0) continue;
        linkedElsewhere_.erase(stream);
        if (levelSet(stream) || keptQuiet(stream)) continue;
        const auto quiet = quieted_.find(stream);
        const bool here = heldHere(stream);
        if (quiet == quieted_.end()) continue;
        if (here && !carriedByHoldAlone(stream)) continue;
        quietAtSource(*n, false);
        liftedHere_.insert(stream);
        log("pipewire: held stream " + std::to_string(stream) + " plays again, "
            + (here ? "to its hold sink alone" : "no longer held") + ", after "
            + std::to_string((monotonicNs() - quiet->second.since) / 1000000) + " ms quieted at its source");
        quieted_.erase(quiet);
    }
    // Told it plays (its soft mute gone): a later quiet of it is news again.
    std::erase_if(liftedHere_, [&](std::uint32_t stream) {
        const GraphMirror::Object* n = graph_.node(stream);
        return n == nullptr || !n->volume.softMute.value_or(false);
    });
}

bool StreamHolds::playsTo(const TapScope& tap, const std::string& device) const
{
    if (device != "-1") return device == tap.device;
    return graph_.defaultName("default.audio.sink") == tap.device;
}

void StreamHolds::keepHeldAfterMove(std::uint32_t stream, const std::string& device, const TapScope& tap,
    const std::optional<std::string>& nodeTarget)
{
    linkedToHold_.erase(stream);
    // Where it goes when let go: where the user sent it.
    graph_.writeDefault(stream, previousTargetKey, "Spa:String", device.c_str());
    graph_.defaults[stream][previousTargetKey] = device;
    const bool followed = playsTo(tap, device);
    if (followed) {
        graph_.writeDefault(stream, movedToKey, nullptr, nullptr);
        graph_.defaults[stream].erase(movedToKey);
    } else {
        graph_.writeDefault(stream, movedToKey, "Spa:String", device.c_str());
        graph_.defaults[stream][movedToKey] = device;
    }
    const std::string where = device == "-1" ? std::string("the default output") : loggable(device);
    log("pipewire: stream " + std::to_string(stream) + " was sent to " + where + " by another tool; "
        + (followed ? "its tap plays there: holding it" : "keeping it held for its tap to follow"));
    const auto current = graph_.target(stream);
    if (graph_.holdNamedBy(current) == tap.hold) {
        streams_[stream] = {Stream::State::held, tap.hold, false, nodeTarget, *current};
        return;
    }
    const auto target = graph_.holdTarget(tap.hold);
    if (!target) return; // sent back once its hold sink is there
    setTarget(stream, target);
    streams_[stream] = {Stream::State::sent, tap.hold, false, nodeTarget, *target};
}

bool StreamHolds::heldForNewerTap(const std::string& hold, std::uint32_t filterNode) const
{
    const GraphMirror::Object* self = graph_.node(filterNode);
    if (self == nullptr) return true; // nothing to tell by yet
    const auto started = integerProperty(self->props, tapStartedKey).value_or(0);
    bool readByOlder = false;
    for (const auto& [id, n] : graph_.nodes) {
        if (id == filterNode || property(n->props, holdKey) != hold) continue;
        if (integerProperty(n->props, tapStartedKey).value_or(0) > started) return true;
        readByOlder = true;
    }
    if (readByOlder) return false;
    // No filter that reads it is in view yet: a hold sink made after this
    // tap's filter was made for a newer tap, whose filter this process has
    // not been told the properties of yet.
    const GraphMirror::Object* holdNode = graph_.ownHold(hold);
    const auto serial = [](const GraphMirror::Object& o) {
        return integerProperty(o.props, "object.serial").value_or(o.id);
    };
    return holdNode != nullptr && serial(*holdNode) > serial(*self);
}

bool StreamHolds::holding(const TapScope& tap, std::uint32_t filterNode) const
{
    // The streams feed the hold sink, or the filter itself when nothing is muted.
    const GraphMirror::Object* reader = tap.hold.empty() ? nullptr : graph_.ownHold(tap.hold);
    const std::uint32_t readerID = reader != nullptr ? reader->id : tap.hold.empty() ? filterNode : SPA_ID_INVALID;
    if (readerID == SPA_ID_INVALID) return false;
    for (const std::uint32_t id : tappedStreams(owners_, tap)) {
        if (const auto known = streams_.find(id); known != streams_.end()
            && (known->second.state == Stream::State::leftAlone || known->second.state == Stream::State::letGo))
            continue;
        const bool linked = std::any_of(graph_.links.begin(), graph_.links.end(),
            [&](const auto& entry) { return entry.second.outputNode == id && entry.second.inputNode == readerID; });
        if (!linked) return false;
    }
    return true;
}

void StreamHolds::letGo(const TapScope& tap)
{
    // Those another hold sink has taken since (a replacement in another
    // layout) are no longer this tap's to let go.
    std::vector<std::uint32_t> mine, theirs, takenOver;
    for (const auto& [stream, known] : streams_) {
        if (known.state == Stream::State::leftAlone || known.state == Stream::State::letGo) {
            theirs.push_back(stream);
            continue;
        }
        if (known.returning || known.target != tap.hold) continue;
        const auto now = graph_.holdNamedBy(graph_.target(stream));
        (now && *now != tap.hold ? takenOver : mine).push_back(stream);
    }
    for (const auto stream : takenOver) streams_.erase(stream);
    // Let go, they play where they go: none stays quiet at its source (see
    // quietWhileHeardElsewhere), but for a muted application's, which the
    // service keeps quiet while it is muted (see keepMutedStreamsQuiet).
    for (const auto stream : tappedStreams(owners_, tap))
        if (const auto quiet = quieted_.find(stream); quiet != quieted_.end()) {
            const GraphMirror::Object* n = graph_.node(stream);
            if (n != nullptr && !metadataValue(graph_, stream, mutedQuietKey)) quietAtSource(*n, false);
            quieted_.erase(quiet);
        }
    for (const auto stream : mine) releaseStream(stream);
    // The streams the user sent elsewhere stay there, no longer ours.
    const auto tapped = tappedStreams(owners_, tap);
    for (const auto stream : theirs)
        if (std::find(tapped.begin(), tapped.end(), stream) != tapped.end()) forgetMove(stream);
}

void StreamHolds::releaseHeldStreams(const std::string& tapName)
{
    silencing_.erase(tapName);
    // No tap will play them: they play at their own level again, those
    // held from the first look and those its tap came for but had not
    // played yet (as this keeper saw it) alike.
    std::set<std::string> apps;
    if (const auto held = fromTheStart_.find(tapName); held != fromTheStart_.end()) {
        apps.insert(held->second.bundleID);
        fromTheStart_.erase(held);
    }
    for (const auto& [hold, held] : holdApps_)
        if (isHoldOf(hold, tapName)) apps.insert(held.begin(), held.end());
    for (const auto& app : apps) restoreStartLevels(app);
    prepared_.erase(tapName);
    std::vector<std::uint32_t> held;
    for (const auto& [subject, keys] : graph_.defaults) {
        const auto it = keys.find("target.object");
        const auto hold = it != keys.end() ? graph_.holdNamedBy(it->second) : std::nullopt;
        if (hold && isHoldOf(*hold, tapName)) held.push_back(subject);
    }
    for (const auto stream : held) {
        if (metadataValue(graph_, stream, ownLevelKey)) restoreOwnLevel(stream, false);
        releaseStream(stream);
    }
}

void StreamHolds::declineMoves(const std::string& tapName)
{
    for (auto& [subject, keys] : graph_.defaults) {
        const auto it = keys.find("target.object");
        const auto hold = it != keys.end() ? graph_.holdNamedBy(it->second) : std::nullopt;
        if (!hold || !isHoldOf(*hold, tapName) || keys.count(movedToKey) == 0) continue;
        graph_.writeDefault(subject, movedToKey, nullptr, nullptr);
        keys.erase(movedToKey);
    }
}
} // namespace platform::pipewire
