#include "Platform/PipeWire/StreamHolds.hpp"

#include "Platform/PipeWire/HoldRecord.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"

#include "Support/FileIO.hpp"

#include <nlohmann/json.hpp>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace platform::pipewire {

bool sendsToDefault(const std::optional<std::string>& target) { return !target || *target == "-1"; }

std::string targetText(const std::optional<std::string>& target)
{
    return sendsToDefault(target) ? std::string("the default output") : *target;
}

TapScope tapScopeOf(const Properties& filter)
{
    TapScope scope;
    scope.hold = property(filter, holdKey).value_or("");
    scope.device = property(filter, tapDeviceKey).value_or("");
    const std::string listed = property(filter, tapPIDsKey).value_or("");
    std::string_view pids = listed;
    constexpr std::string_view allBut = "all but";
    scope.exclusive = pids.substr(0, allBut.size()) == allBut;
    if (scope.exclusive) pids.remove_prefix(allBut.size());
    while (!pids.empty()) {
        const auto space = pids.find(' ');
        const auto item = pids.substr(0, space);
        std::int32_t pid = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), pid);
        if (error == std::errc() && end == item.data() + item.size() && pid > 0) scope.pids.push_back(pid);
        if (space == std::string_view::npos) break;
        pids.remove_prefix(space + 1);
    }
    return scope;
}

StreamHolds::StreamHolds(GraphMirror& graph, std::function<void(const std::string&)> log, const StreamOwners& owners)
    : graph_(graph), log_(std::move(log)), owners_(owners)
{
}

// ---- moving one stream ----------------------------------------------------------------

void StreamHolds::setTarget(std::uint32_t stream, const std::optional<std::string>& value)
{
    // Mirrored at once: the daemon's echo comes later, and a check in
    // between must not take our own move for someone else's.
    if (value) {
        graph_.writeDefault(stream, "target.object", "Spa:String", value->c_str());
        graph_.defaults[stream]["target.object"] = *value;
    } else {
        graph_.writeDefault(stream, "target.object", nullptr, nullptr);
        graph_.defaults[stream].erase("target.object");
    }
}

bool StreamHolds::moveToHold(std::uint32_t stream, const std::optional<std::string>& current, const std::string& hold)
{
    // Sent to our hold sink by its serial, never by its name: the session
    // manager links a stream sent by name to whichever node of that name it
    // finds first, and any client may make one.
    const auto target = graph_.holdTarget(hold);
    if (graph_.defaultMetadata == nullptr || !target) return false;
    // From another hold sink (its tap was rebuilt in another layout) it
    // keeps the mark of where it was sent before that.
    if (!graph_.holdNamedBy(current)) {
        graph_.writeDefault(stream, previousTargetKey, "Spa:String", current.value_or("").c_str());
        graph_.defaults[stream][previousTargetKey] = current.value_or("");
    }
    setTarget(stream, target);
    streams_[stream] = {Stream::State::sent, hold, false, std::nullopt, *target};
    return true;
}

// Puts a stream we moved back where it was sent before (the session
// manager's choice when nothing was).
void StreamHolds::releaseStream(std::uint32_t stream)
{
    if (graph_.defaultMetadata == nullptr) return;
    const auto subject = graph_.defaults.find(stream);
    std::optional<std::string> previous;
    if (subject != graph_.defaults.end()) {
        const auto it = subject->second.find(previousTargetKey);
        if (it != subject->second.end() && !it->second.empty()) previous = it->second;
    }
    // The mark goes first: another process that sees the stream sent away
    // while still marked takes that for another tool's move.
    forgetMove(stream);
    setTarget(stream, previous);
    if (previous) streams_[stream] = {Stream::State::sent, *previous, true, std::nullopt, *previous};
}

void StreamHolds::forgetMove(std::uint32_t stream)
{
    if (metadataValue(stream, movedToKey)) {
        graph_.writeDefault(stream, movedToKey, nullptr, nullptr);
        graph_.defaults[stream].erase(movedToKey);
    }
    graph_.writeDefault(stream, previousTargetKey, nullptr, nullptr);
    graph_.defaults[stream].erase(previousTargetKey);
    streams_.erase(stream);
}

void StreamHolds::leaveAlone(std::uint32_t stream, const std::optional<std::string>& sentTo)
{
    streams_[stream] = {Stream::State::leftAlone, sentTo.value_or(""), false, std::nullopt, sentTo.value_or("")};
    log("pipewire: stream " + std::to_string(stream) + " was sent to " + targetText(sentTo)
        + " by another tool; leaving it there");
}

// ---- a tap's streams ----------------------------------------------------------------

const GraphMirror::Object* StreamHolds::readyHold(const std::string& name) const
{
    // The session manager links a stream to a sink it has configured (given
    // its ports); sent to one it has not, it waits one rescan and then
    // links the stream to the default output, where it would be heard
    // unprocessed and taken for a move by another tool.
    const GraphMirror::Object* hold = name.empty() ? nullptr : graph_.ownHold(name);
    if (hold == nullptr || graph_.portsOf(hold->id, false, false).empty()) return nullptr;
    return hold;
}

void StreamHolds::takeStreams(const TapScope& tap, std::uint32_t filterNode)
{
    const GraphMirror::Object* hold = readyHold(tap.hold);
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
        const auto nodeTarget = metadataValue(id, "target.node");
        // Without a target in the metadata a stream goes where its own
        // properties send it, else to the default output.
        const GraphMirror::Object* n = graph_.node(id);
        const auto destination = current || n == nullptr ? current : property(n->props, "target.object");
        // A target cleared sends the stream where its own properties do,
        // which the session manager takes for following the default output
        // when they name the device that is the default (as it writes a
        // "target.node" of -1 then): a move to the default output.
        const auto sentTo = [&] {
            auto device = deviceSentTo(destination, false);
            if (!current && device && device == graph_.defaultName("default.audio.sink")) device = "-1";
            return device;
        };
        const bool marked = metadataValue(id, previousTargetKey).has_value();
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
                if (const auto device = deviceSentTo(nodeTarget, true)) keepHeldAfterMove(id, *device, tap, nodeTarget);
                continue;
            }
            if (heldOn) { // its replacement, in another layout, holds it now
                streams_.erase(known);
                continue;
            }
            if (!marked) {
                // Our mark went first: the keeper let it go (see
                // releaseStream), and this IOProc is on its way out.
                known->second.state = Stream::State::letGo;
                continue;
            }
            if (const auto device = sentTo()) keepHeldAfterMove(id, *device, tap, nodeTarget);
            else leaveAlone(id, current);
            continue;
        }
        if (heldOn == tap.hold) {
            // Held before this IOProc started (a replaced worker); a tap
            // that plays where another tool sent it has followed the move.
            streams_[id] = {Stream::State::held, tap.hold, false, nodeTarget, *current};
            const auto movedTo = metadataValue(id, movedToKey);
            if (movedTo && deviceSentTo(movedTo, false) && playsTo(tap, *movedTo)) {
                graph_.writeDefault(id, movedToKey, nullptr, nullptr);
                graph_.defaults[id].erase(movedToKey);
            }
            continue;
        }
        if (marked && !heldOn) {
            // Still marked by the move of an IOProc before this one (a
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

void StreamHolds::unlinkFromDevices(const TapScope& tap, std::uint32_t filterNode)
{
    if (tap.hold.empty() || graph_.registry == nullptr) return;
    // One process removes each link: a newer tap of the same hold sink (a
    // replacement) does, this one no longer. A link id the daemon is asked
    // twice to remove may by then name a new link.
    const GraphMirror::Object* self = graph_.node(filterNode);
    const auto started = self != nullptr ? integerProperty(self->props, tapStartedKey) : std::nullopt;
    const bool replaced = std::any_of(graph_.nodes.begin(), graph_.nodes.end(), [&](const auto& entry) {
        return entry.first != filterNode && graph_.isOurs(*entry.second)
            && property(entry.second->props, holdKey) == tap.hold
            && integerProperty(entry.second->props, tapStartedKey).value_or(0) > started.value_or(0);
    });
    if (replaced) return;
    // Our own hold sink: a node that takes its name (another client's sink,
    // a loopback) is a device like any other, whose links go.
    const GraphMirror::Object* hold = graph_.ownHold(tap.hold);
    std::set<std::pair<std::uint32_t, std::string>> unlinked;
    for (const auto& [id, link] : graph_.links) {
        const auto known = streams_.find(link.outputNode);
        if (known == streams_.end() || known->second.target != tap.hold || known->second.returning
            || (known->second.state != Stream::State::held && known->second.state != Stream::State::sent)
            || graph_.holdNamedBy(graph_.target(link.outputNode)) != tap.hold)
            continue;
        const GraphMirror::Object* to = graph_.node(link.inputNode);
        if (to != nullptr && to == hold) linkedToHold_.insert(link.outputNode);
        if (to == nullptr || to == hold || (graph_.isOurs(*to) && property(to->props, privateKey))) continue;
        // The PulseAudio server starts the stream only once it sees it
        // linked to a device (see startWaitingStreams): the keeper removes
        // its link then, and one removed sooner could leave it never started.
        const GraphMirror::Object* from = graph_.node(link.outputNode);
        if (from != nullptr && graph_.waitsForASink(*from)) continue;
        const NodeKind kind = nodeKind(to->props);
        if ((kind != NodeKind::sink && kind != NodeKind::duplex) || !unlinking_.insert(id).second) continue;
        pw_registry_destroy(graph_.registry, id);
        unlinked.emplace(link.outputNode, property(to->props, "node.name").value_or(std::to_string(to->id)));
        // Linked to its hold sink before, and to a device now: the session
        // manager moved it, which it does as it reads a move, before any
        // other client hears of it. A move written while another client
        // bound the metadata this process never hears of (PipeWire 0.3.65):
        // its tap would never follow it, and its links to the device would
        // be removed for good. The metadata is read again, once until the
        // stream is back on its hold sink; none when the move was heard
        // (see keepHeldAfterMove).
        if (linkedToHold_.erase(link.outputNode) != 0) graph_.rereadDefaults();
    }
    for (const auto& [stream, sink] : unlinked)
        log("pipewire: held stream " + std::to_string(stream) + " was linked to " + loggable(sink)
            + "; removing that link");
}

std::optional<std::string> StreamHolds::metadataValue(std::uint32_t stream, const char* key) const
{
    const auto subject = graph_.defaults.find(stream);
    if (subject == graph_.defaults.end()) return std::nullopt;
    const auto it = subject->second.find(key);
    if (it == subject->second.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> StreamHolds::deviceSentTo(const std::optional<std::string>& target, bool nodeKey) const
{
    if (nodeKey) {
        if (!target || target->empty() || *target == "-1") return std::nullopt;
    } else if (sendsToDefault(target)) {
        return std::string("-1");
    }
    for (const auto& [id, n] : graph_.nodes) {
        const NodeKind kind = nodeKind(n->props);
        // A node that takes a hold sink's name is no device of ours to
        // follow a stream to (see AudioObjects::isDevice).
        if ((kind != NodeKind::sink && kind != NodeKind::duplex) || property(n->props, privateKey)
            || isHoldName(property(n->props, "node.name")))
            continue;
        // "target.node" names a node by its id, "target.object" by its name or serial.
        const bool named = nodeKey ? *target == std::to_string(id) : targetNamesNode(*target, n->props, id);
        if (named) return property(n->props, "node.name");
    }
    return std::nullopt;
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
    for (const auto stream : mine) releaseStream(stream);
    // The streams the user sent elsewhere stay there, no longer ours.
    const auto tapped = tappedStreams(owners_, tap);
    for (const auto stream : theirs)
        if (std::find(tapped.begin(), tapped.end(), stream) != tapped.end()) forgetMove(stream);
}

void StreamHolds::releaseHeldStreams(const std::string& tapName)
{
    silencing_.erase(tapName);
    // No tap will play them: they play at their own level again.
    if (const auto held = fromTheStart_.find(tapName); held != fromTheStart_.end()) {
        restoreStartLevels(held->second.bundleID);
        fromTheStart_.erase(held);
    }
    prepared_.erase(tapName);
    std::vector<std::uint32_t> held;
    for (const auto& [subject, keys] : graph_.defaults) {
        const auto it = keys.find("target.object");
        const auto hold = it != keys.end() ? graph_.holdNamedBy(it->second) : std::nullopt;
        if (hold && isHoldOf(*hold, tapName)) held.push_back(subject);
    }
    for (const auto stream : held) releaseStream(stream);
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

// ---- the keeper --------------------------------------------------------------------

// Hold sinks outlive their keeper's connection (object.linger), so the
// streams they hold stay silent when the keeper is killed; the next keeper
// takes them over, and a keeper that stops removes them (endHolds).
void StreamHolds::reconcile()
{
    struct Wanted {
        std::string device; // the device it stands in for
        std::string layout; // its channel positions, as its filter reads them
    };
    if (ended_) return;
    std::map<std::string, Wanted> wanted; // by hold name
    readRecord();
    learnOwnHolds();
    for (const auto& [id, n] : graph_.nodes) {
        if (property(n->props, holdKey) && !graph_.isOurs(*n)) {
            if (reportedForgeries_.insert(id).second)
                log("pipewire: ignoring node " + std::to_string(id) + " ("
                    + loggable(property(n->props, "node.name").value_or("unnamed"))
                    + "): it states it is a tap, but no process of this service made it");
            continue;
        }
        if (const auto hold = property(n->props, holdKey)) {
            if (hold->empty()) continue; // a tap that mutes nothing holds nothing
            wanted[*hold] = {property(n->props, tapDeviceKey).value_or(""), property(n->props, tapLayoutKey).value_or("")};
            if (const auto name = property(n->props, tapNameKey)) {
                holdTapNames_[*hold] = *name;
                silencing_.erase(*name); // its tap takes them now
                fromTheStart_.erase(*name);
                // The tap it was made ahead of is here; an older one
                // (being replaced) may go before the new one comes.
                const auto ahead = prepared_.find(*name);
                if (ahead != prepared_.end() && integerProperty(n->props, tapStartedKey).value_or(0) >= ahead->second.since)
                    prepared_.erase(ahead);
            }
            if (const auto apps = property(n->props, tapAppsKey)) holdApps_[*hold] = lines(*apps);
            continue;
        }
        // A hold sink an earlier keeper left behind: one the record names,
        // made as this keeper makes them.
        const auto name = property(n->props, "node.name");
        if (!isHoldName(name) || holds_.count(*name) != 0 || !property(n->props, privateKey)
            || property(n->props, PW_KEY_MEDIA_CLASS) != holdMediaClass || removing_.count(*name) != 0)
            continue;
        if (!graph_.isOurs(*n)) {
            if (reportedForgeries_.insert(id).second)
                log("pipewire: ignoring node " + std::to_string(id) + " (" + loggable(*name)
                    + "): it states it is a hold sink an earlier run left, but no run of this service made it");
            continue;
        }
        holds_[*name] = nullptr;
        if (const auto tap = property(n->props, tapNameKey)) holdTapNames_[*name] = *tap;
        holdApps_[*name] = lines(property(n->props, tapAppsKey).value_or(""));
        log("pipewire: taking over the hold sink " + loggable(*name) + " of an earlier run");
    }
    // One another tool removed is made again (below) while its tap wants
    // it: its streams still name it, so they go back to it, and they are
    // held where its tap plays meanwhile, never taken for moved (see
    // AudioObjects::outputDevices).
    for (auto it = holds_.begin(); it != holds_.end();) {
        const bool listed = graph_.ownHold(it->first) != nullptr;
        if (listed || listed_.count(it->first) == 0) {
            if (listed) listed_.insert(it->first);
            ++it;
            continue;
        }
        listed_.erase(it->first);
        log("pipewire: the hold sink " + loggable(it->first) + " was removed by another tool");
        if (it->second != nullptr) pw_proxy_destroy(it->second);
        it = holds_.erase(it);
    }
    writeRecord();
    if (!settled) return;
    for (const auto& [id, n] : graph_.nodes)
        if (nodeKind(n->props) == NodeKind::outputStream && !graph_.isOurs(*n) && judgedStreams_.count(id) == 0
            && graph_.defaultMetadata != nullptr)
            holdNewStream(id, *n);
    sendBackStrayStreams();
    followTheDefaultAskedFor();
    retarget();
    for (const auto& [subject, keys] : graph_.defaults) {
        const auto it = keys.find("target.object");
        const auto hold = it != keys.end() ? graph_.holdNamedBy(it->second) : std::nullopt;
        if (!hold || holds_.count(*hold) == 0 || graph_.nodes.count(subject) == 0) continue;
        wanted.emplace(*hold, Wanted{});
    }
    for (const auto& [name, tap] : holdTapNames_)
        if (keptTaps_.count(tap) != 0 && holds_.count(name) != 0) wanted.emplace(name, Wanted{});
    for (const auto& [tap, scope] : silencing_) wanted.emplace(scope.hold, Wanted{});
    for (const auto& [tap, ahead] : prepared_) wanted.emplace(ahead.hold, Wanted{ahead.device, ""});
    std::vector<std::string> unwanted;
    for (const auto& [name, proxy] : holds_)
        if (wanted.count(name) == 0) unwanted.push_back(name);
    for (const auto& name : unwanted) destroyHold(name);
    for (const auto& [name, want] : wanted) {
        if (holds_.count(name) != 0 || removing_.count(name) != 0) continue;
        std::string apps;
        for (const auto& app : holdApps_[name]) apps += (apps.empty() ? "" : "\n") + app;
        // The layout its filter reads: a stream reaches it as it would reach
        // the device (a surround stream keeps its channels on a surround
        // device); stereo when no filter says.
        const auto layout = channelPositions(0, want.layout.empty() ? "FL FR" : want.layout);
        pw_properties* props = ownSinkProperties(graph_, name, holdDescription(name), layout);
        const std::pair<const char*, const char*> own[] = {{PW_KEY_MEDIA_CLASS, holdMediaClass}, {privateKey, "true"},
            {holdDeviceKey, want.device.c_str()}, {tapNameKey, holdTapNames_[name].c_str()}, {tapAppsKey, apps.c_str()},
            {PW_KEY_OBJECT_LINGER, "true"},
            // The session manager's last pick for a stream that names no output while no default is there.
            {"priority.session", "-1000"},
            // The graph lets the highest-ranked driver of a group of linked
            // nodes drive all of them (among equals, the one listed first). A
            // null sink always says it can drive, so a hold sink ranked above
            // the device its tap plays to drove that device and every
            // application on it: a worker's death, and every time the tap's
            // links were remade, moved all of them to another driver and back
            // (PipeWire 0.3.65 can leave a client moved so silent for good).
            // At the lowest rank (0: the daemon reads the rank unsigned), and
            // listed after the devices made before it, it drives only its own
            // streams, while nothing links it to a device.
            {"priority.driver", "0"}, {"monitor.channel-volumes", "false"}};
        for (const auto& [key, value] : own) pw_properties_set(props, key, value);
        holds_[name] = static_cast<pw_proxy*>(
            pw_core_create_object(graph_.core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
    }
    // Streams silenced ahead of their tap go to its hold sink once it is
    // there and configured (sent to a sink the session manager cannot link
    // yet, it links them to the default output), also those an earlier tap
    // held and let go since. Once they play nowhere else the hold sink keeps
    // them as any other: a new stream of theirs goes to it, and a stream
    // another tool moves later stays where it was moved.
    std::vector<std::string> done;
    for (const auto& [tap, scope] : silencing_) {
        if (readyHold(scope.hold) == nullptr) continue;
        for (const std::uint32_t id : tappedStreams(owners_, scope)) {
            const auto current = graph_.target(id);
            if (!graph_.holdNamedBy(current)) moveToHold(id, current, scope.hold);
        }
        if (silenced(scope.pids)) done.push_back(tap);
    }
    for (const auto& tap : done) silencing_.erase(tap);
    holdTheStartsStreams();
    restoreOwnLevels();
    startWaitingStreams();
}

void StreamHolds::keepLevelAsLetGo(const TapScope& tap, OwnLevel level)
{
    for (const auto stream : tappedStreams(owners_, tap))
        if (setOwnLevel(stream, level))
            log("pipewire: stream " + std::to_string(stream) + " plays at its level in Tolvan ("
                + (level.muted ? std::string("muted") : "gain " + std::to_string(level.volume))
                + ") through its own level as its tap lets it go");
}

void StreamHolds::holdTheStartsStreams()
{
    if (fromTheStart_.empty() || graph_.defaultMetadata == nullptr) return;
    for (const auto& [id, n] : graph_.nodes) {
        if (nodeKind(n->props) != NodeKind::outputStream || graph_.isOurs(*n) || isEventSound(n->props)
            || graph_.isAudioSystemStream(*n) || metadataValue(id, ownLevelKey))
            continue;
        const GraphMirror::Object* client = graph_.clientOf(*n);
        if (!n->infoSeen || (client != nullptr && !client->infoSeen)) continue;
        // One on a hold sink alone is silent already; one sent there is heard
        // where it plays until the session manager has moved it.
        bool held = false, heard = false;
        for (const auto& [linkID, link] : graph_.links) {
            if (link.outputNode != id) continue;
            const GraphMirror::Object* to = graph_.node(link.inputNode);
            (to != nullptr && isHoldName(property(to->props, "node.name")) ? held : heard) = true;
        }
        if (held && !heard) continue;
        const auto bundleID = owners_.applicationOf(*n);
        if (!bundleID) continue;
        for (const auto& [tap, standing] : fromTheStart_) {
            if (standing.bundleID != *bundleID) continue;
            if (setOwnLevel(id, standing.level))
                log("pipewire: stream " + std::to_string(id) + " of " + *bundleID + " plays at its level in Tolvan ("
                    + (standing.level.muted ? std::string("muted") : "gain " + std::to_string(standing.level.volume))
                    + ") from the first look at the graph until its tap plays it");
            break;
        }
    }
}

namespace {
// Whether a stream's own level, as the daemon last told it, is `level`.
bool plays(const VolumeState& state, OwnLevel level)
{
    return !state.volumes.empty() && state.mute.value_or(false) == level.muted
        && std::all_of(state.volumes.begin(), state.volumes.end(),
            [&](float volume) { return std::fabs(volume - level.volume) < 1e-3f; });
}
} // namespace

bool StreamHolds::setOwnLevel(std::uint32_t stream, OwnLevel level)
{
    auto found = graph_.nodes.find(stream);
    if (found == graph_.nodes.end() || found->second->proxy == nullptr || graph_.defaultMetadata == nullptr) return false;
    GraphMirror::Object& n = *found->second;
    if (n.volume.volumes.empty() || metadataValue(stream, ownLevelKey)) return false;
    const nlohmann::json mark{{"set", {{"volume", level.volume}, {"mute", level.muted}}},
        {"before", {{"volumes", n.volume.volumes}, {"mute", n.volume.mute.value_or(false)}}}};
    const std::string text = mark.dump();
    graph_.writeDefault(stream, ownLevelKey, "Spa:String:JSON", text.c_str());
    graph_.defaults[stream][ownLevelKey] = text;
    const std::vector<float> volumes(n.volume.volumes.size(), level.volume);
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    pw_node_set_param(reinterpret_cast<pw_node*>(n.proxy), SPA_PARAM_Props, 0,
        buildVolumeProps(builder, volumes, level.muted));
    // In force once the stream says so (see levelsApplied).
    levelsSent_[stream] = level;
    return true;
}

bool StreamHolds::levelsApplied()
{
    std::erase_if(levelsSent_, [&](const auto& sent) {
        const GraphMirror::Object* n = graph_.node(sent.first);
        return n == nullptr || plays(n->volume, sent.second);
    });
    return levelsSent_.empty();
}

void StreamHolds::restoreOwnLevels()
{
    (void)levelsApplied();
    std::vector<std::uint32_t> marked;
    for (const auto& [subject, keys] : graph_.defaults)
        if (keys.count(ownLevelKey) != 0) marked.push_back(subject);
    for (const auto stream : marked) {
        // Sent there by the hold sink's serial (or, by an earlier run, its name).
        const auto held = graph_.holdNamedBy(graph_.target(stream));
        const GraphMirror::Object* hold = held ? graph_.ownHold(*held) : nullptr;
        if (hold == nullptr || graph_.node(stream) == nullptr || levelsSent_.count(stream) != 0) continue;
        // On its hold sink alone, and a tap of ours reads that hold sink:
        // its tap plays it at the user's level.
        bool linked = false, elsewhere = false, read = false;
        for (const auto& [id, link] : graph_.links) {
            if (link.outputNode == stream) (link.inputNode == hold->id ? linked : elsewhere) = true;
            if (link.outputNode != hold->id) continue;
            const GraphMirror::Object* reader = graph_.node(link.inputNode);
            if (reader != nullptr && graph_.isOurs(*reader) && property(reader->props, holdKey) == *held) read = true;
        }
        if (linked && !elsewhere && read) restoreOwnLevel(stream, true);
    }
}

void StreamHolds::restoreStartLevels(const std::string& bundleID)
{
    std::vector<std::uint32_t> streams;
    for (const auto& [id, n] : graph_.nodes)
        if (nodeKind(n->props) == NodeKind::outputStream && metadataValue(id, ownLevelKey)
            && owners_.applicationOf(*n) == bundleID)
            streams.push_back(id);
    for (const auto stream : streams) restoreOwnLevel(stream, false);
}

void StreamHolds::restoreOwnLevel(std::uint32_t stream, bool held)
{
    auto found = graph_.nodes.find(stream);
    if (found == graph_.nodes.end()) return;
    GraphMirror::Object& n = *found->second;
    const auto text = metadataValue(stream, ownLevelKey).value_or("");
    graph_.writeDefault(stream, ownLevelKey, nullptr, nullptr);
    graph_.defaults[stream].erase(ownLevelKey);
    levelsSent_.erase(stream);
    const auto mark = nlohmann::json::parse(text, nullptr, false);
    if (!mark.is_object()) return;
    const auto number = [](const nlohmann::json& object, const char* key, double fallback) {
        const auto it = object.find(key);
        return it != object.end() && it->is_number() ? it->get<double>() : fallback;
    };
    const auto flag = [](const nlohmann::json& object, const char* key) {
        const auto it = object.find(key);
        return it != object.end() && it->is_boolean() && it->get<bool>();
    };
    const auto set = mark.value("set", nlohmann::json::object());
    const auto before = mark.value("before", nlohmann::json::object());
    if (!plays(n.volume, {static_cast<float>(number(set, "volume", -1)), flag(set, "mute")})) {
        log("pipewire: stream " + std::to_string(stream) + " keeps the level someone gave it since Tolvan set it");
        return;
    }
    std::vector<float> volumes;
    if (const auto list = before.find("volumes"); list != before.end() && list->is_array())
        for (const auto& volume : *list)
            if (volume.is_number() && volumes.size() < n.volume.volumes.size()) volumes.push_back(volume.get<float>());
    volumes.resize(n.volume.volumes.size(), volumes.empty() ? 1.0f : volumes.back());
    const bool mute = flag(before, "mute");
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    if (n.proxy != nullptr)
        pw_node_set_param(reinterpret_cast<pw_node*>(n.proxy), SPA_PARAM_Props, 0, buildVolumeProps(builder, volumes, mute));
    log("pipewire: stream " + std::to_string(stream) + " has its own level back, "
        + (held ? "its tap playing it" : "no tap playing it"));
}

// The PulseAudio server answers an application's request for a playback
// stream only once it sees the stream linked to a sink, and a hold sink is
// none to it (that is what keeps hold sinks out of the desktop's mixers): a
// new stream of a controlled application, held from its first moment, would
// keep its application waiting until it gives up ("Timeout"), its sound lost.
// So the keeper links such a stream, once it is on its hold sink and nowhere
// else, to the device its tap plays to, and removes that link as soon as the
// server has answered. The application writes its sound as soon as it has
// the answer, and the keeper may hear of the answer long after (a loaded
// machine): the stream is quieted at its source first (its soft mute, which
// neither the PulseAudio server nor the session manager shows or keeps as the
// user's), so nothing plays through that link; it plays again, to its hold
// sink alone, once the link is gone. The daemon passes the quieting on to the
// server before it tells of the link, both on the server's one connection.
void StreamHolds::startWaitingStreams()
{
    const auto holds = holdSinks();
    for (auto it = starting_.begin(); it != starting_.end();) {
        const GraphMirror::Object* n = graph_.node(it->first);
        if (n != nullptr && graph_.waitsForASink(*n) && namesHold(graph_.target(it->first), holds)) {
            ++it;
            continue;
        }
        pw_proxy_destroy(it->second);
        if (n != nullptr) quietAtSource(*n, false);
        it = starting_.erase(it);
    }
    for (const auto& [id, n] : graph_.nodes) {
        if (starting_.count(id) != 0 || graph_.isOurs(*n) || !graph_.waitsForASink(*n)) continue;
        const auto held = graph_.holdNamedBy(graph_.target(id));
        const GraphMirror::Object* hold = held && holds_.count(*held) != 0 ? graph_.ownHold(*held) : nullptr;
        if (hold == nullptr) continue;
        bool onHold = false, elsewhere = false;
        for (const auto& [linkID, link] : graph_.links) {
            if (link.outputNode != id) continue;
            if (link.inputNode == hold->id) onHold = true;
            else elsewhere = true;
        }
        if (!onHold || elsewhere) continue;
        const auto stood = property(hold->props, holdDeviceKey);
        const GraphMirror::Object* device = stood ? graph_.nodeNamed(*stood) : nullptr;
        if (device == nullptr) {
            const auto fallback = graph_.defaultName("default.audio.sink");
            device = fallback ? graph_.nodeNamed(*fallback) : nullptr;
        }
        if (device == nullptr || property(device->props, privateKey)) continue;
        const auto from = graph_.portsOf(id, true, false);
        const auto to = graph_.portsOf(device->id, false, false);
        if (from.empty() || to.empty()) continue;
        quietAtSource(*n, true);
        pw_proxy* link = graph_.createLink(from.front(), to.front());
        if (link == nullptr) {
            quietAtSource(*n, false);
            continue;
        }
        starting_[id] = link;
        log("pipewire: linking the held new stream " + std::to_string(id) + " to "
            + loggable(property(device->props, "node.name").value_or(std::to_string(device->id)))
            + " until the PulseAudio server starts it for its application");
    }
}

// Its soft mute only: the stream's own volume and mute, which the user's
// mixers show and the session manager keeps, stay as they are; let go, it
// follows its own mute again.
void StreamHolds::quietAtSource(const GraphMirror::Object& n, bool quiet)
{
    if (n.proxy == nullptr) return;
    std::uint8_t storage[128];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, SPA_PROP_softMute, 0);
    spa_pod_builder_bool(&builder, quiet || n.volume.mute.value_or(false));
    const auto* props = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    pw_node_set_param(reinterpret_cast<pw_node*>(n.proxy), SPA_PARAM_Props, 0, props);
}

void StreamHolds::silence(const std::string& tapName, const std::set<std::string>& apps, std::vector<std::int32_t> pids)
{
    TapScope scope;
    scope.pids = std::move(pids);
    scope.hold = holdNodeName(tapName);
    holdTapNames_[scope.hold] = tapName;
    holdApps_[scope.hold] = apps;
    silencing_[tapName] = std::move(scope);
}

void StreamHolds::prepare(const std::string& tapName, const std::set<std::string>& apps, std::string device,
    std::int64_t since)
{
    const std::string hold = holdNodeName(tapName);
    holdTapNames_[hold] = tapName;
    holdApps_[hold] = apps;
    prepared_[tapName] = {hold, std::move(device), since, holds_.count(hold) == 0};
}

void StreamHolds::dropPrepared(const std::string& tapName) { prepared_.erase(tapName); }

void StreamHolds::holdFromTheStart(const std::string& tapName, const std::string& bundleID, OwnLevel level)
{
    const std::string hold = holdNodeName(tapName);
    holdTapNames_[hold] = tapName;
    holdApps_[hold].insert(bundleID);
    fromTheStart_[tapName] = {bundleID, level};
}

bool StreamHolds::silenced(const std::vector<std::int32_t>& pids) const
{
    TapScope scope;
    scope.pids = pids;
    for (const std::uint32_t id : tappedStreams(owners_, scope)) {
        if (!graph_.holdNamedBy(graph_.target(id))) return false;
        for (const auto& [linkID, link] : graph_.links) {
            if (link.outputNode != id) continue;
            const GraphMirror::Object* to = graph_.node(link.inputNode);
            if (to == nullptr || !graph_.isOwnHold(*to)) return false;
        }
    }
    return true;
}

std::vector<const GraphMirror::Object*> StreamHolds::holdSinks() const
{
    std::vector<const GraphMirror::Object*> found;
    for (const auto& [id, n] : graph_.nodes)
        if (graph_.isOwnHold(*n)) found.push_back(n.get());
    return found;
}

bool StreamHolds::namesHold(const std::optional<std::string>& target,
    const std::vector<const GraphMirror::Object*>& holds) const
{
    if (!target) return false;
    if (graph_.holdNamedBy(target)) return true;
    return std::any_of(holds.begin(), holds.end(),
        [&](const GraphMirror::Object* hold) { return targetNamesNode(*target, hold->props, hold->id); });
}

// Every stream we hold carries our mark (written before its target); one
// sent to a hold sink without it was sent there by another tool (by name,
// serial or id, as pw-metadata or the PulseAudio server write it), and
// would be silenced there with nothing to play it: its targets go back to
// what they were, so it plays where it played.
void StreamHolds::sendBackStrayStreams()
{
    static const std::map<std::string, std::string> none;
    const auto holds = holdSinks();
    std::set<std::uint32_t> holdIDs, onHoldSinks;
    for (const GraphMirror::Object* hold : holds) holdIDs.insert(hold->id);
    for (const auto& [linkID, link] : graph_.links)
        if (holdIDs.count(link.inputNode) != 0) onHoldSinks.insert(link.outputNode);
    for (const auto& [id, n] : graph_.nodes) {
        if (nodeKind(n->props) != NodeKind::outputStream || graph_.isOurs(*n)) continue;
        const auto subject = graph_.defaults.find(id);
        const auto& keys = subject != graph_.defaults.end() ? subject->second : none;
        if (keys.count(previousTargetKey) != 0) {
            unheldTargets_.erase(id);
            rereadFor_.erase(id);
            markHeard_.insert(id);
            sentToHold_.insert(id);
            continue;
        }
        const auto value = [&](const char* key) -> std::optional<std::string> {
            const auto it = keys.find(key);
            if (it == keys.end()) return std::nullopt;
            return it->second;
        };
        const std::array<std::optional<std::string>, 2> now{value("target.object"), value("target.node")};
        if (!namesHold(now[0], holds) && !namesHold(now[1], holds)) {
            unheldTargets_[id] = now;
            markHeard_.erase(id);
            // On a hold sink all the same, and not on its way back from one
            // (the session manager links a stream let go elsewhere a moment
            // later): sent there by a write this process missed (see below),
            // silenced for good unless sent back. The metadata is read again.
            if (onHoldSinks.count(id) == 0) {
                sentToHold_.erase(id);
                rereadFor_.erase(id);
            } else if (sentToHold_.count(id) == 0 && rereadFor_.count(id) == 0) {
                rereadFor_.emplace(id, graph_.rereadDefaults());
            }
            continue;
        }
        sentToHold_.insert(id);
        // Let go by its tap a moment ago: the mark goes first.
        if (markHeard_.count(id) != 0 && readByItsTap(id, now[0])) continue;
        // Its tap sent it there, and this process missed the mark written
        // with it: PipeWire 0.3.65 tells a change made while another client
        // binds the metadata (a tap worker as it starts, any tool that reads
        // the default devices) only to that client. The metadata is read
        // again, once, before the stream is taken for one another tool sent
        // there, and so that the mark is here when its tap goes (it says
        // where the stream goes back). Not for every stream on a hold sink:
        // each reading is a binding, in whose moment every other client
        // misses what is written.
        auto reread = rereadFor_.find(id);
        if (reread == rereadFor_.end()) reread = rereadFor_.emplace(id, graph_.rereadDefaults()).first;
        if (graph_.defaultsReread < reread->second) continue;
        // Its tap holds it with a mark that is not there to read.
        if (readByItsTap(id, now[0])) continue;
        const auto before = unheldTargets_[id];
        log("pipewire: stream " + std::to_string(id) + " of an application nobody holds was sent to a hold sink by "
            + "another tool; sending it back to " + targetText(before[0] ? before[0] : before[1]));
        for (std::size_t key = 0; key < now.size(); ++key) {
            const char* name = key == 0 ? "target.object" : "target.node";
            const auto& old = before[key];
            const bool number = old && !old->empty() && old->find_first_not_of("-0123456789") == std::string::npos;
            graph_.writeDefault(id, name, old ? (number ? "Spa:Id" : "Spa:String") : nullptr, old ? old->c_str() : nullptr);
            if (old) graph_.defaults[id][name] = *old;
            else graph_.defaults[id].erase(name);
        }
    }
}

bool StreamHolds::readByItsTap(std::uint32_t stream, const std::optional<std::string>& target) const
{
    if (!target) return false;
    for (const auto& [id, n] : graph_.nodes) {
        const auto hold = property(n->props, holdKey);
        if (!hold || hold->empty() || !graph_.isOurs(*n)) continue;
        const GraphMirror::Object* sink = graph_.ownHold(*hold);
        if (graph_.holdNamedBy(target) != *hold && (sink == nullptr || !targetNamesNode(*target, sink->props, sink->id)))
            continue;
        const auto taken = tappedStreams(owners_, tapScopeOf(n->props));
        if (std::find(taken.begin(), taken.end(), stream) != taken.end()) return true;
    }
    return false;
}

// A stream whose own properties ask for a device ("target.object", or the
// older "node.target"), with no target in the metadata, that plays on the
// default output is set by the session manager (WirePlumber 0.4) to follow
// the default output from then on: it writes the stream's "target.node" as
// -1 whenever the default output becomes that device, whoever chose it
// (PipeWire's PulseAudio server, `wpctl`, the desktop's settings, we). Not
// for a held one, whose "target.object" names its hold sink: held, it would
// stay on that device for good, and when let go go back there rather than
// where the default output has gone since. So the keeper does it for each
// stream it holds that carries no target of its own in the metadata (none
// another tool wrote before or while it was held), except one that asked
// never to be moved or a filter's, as the session manager leaves those.
void StreamHolds::followTheDefaultAskedFor()
{
    const auto defaultOutput = graph_.defaultName("default.audio.sink");
    if (!defaultOutput) return;
    std::vector<std::uint32_t> following;
    for (const auto& [id, keys] : graph_.defaults) {
        const auto held = keys.find("target.object");
        const auto previous = keys.find(previousTargetKey);
        if (held == keys.end() || previous == keys.end() || !previous->second.empty() || keys.count("target.node") != 0)
            continue;
        const auto hold = graph_.holdNamedBy(held->second);
        if (!hold || holds_.count(*hold) == 0) continue;
        const GraphMirror::Object* n = graph_.node(id);
        if (n == nullptr || property(n->props, "node.dont-reconnect") == "true" || property(n->props, "node.link-group"))
            continue;
        auto asked = property(n->props, "target.object");
        if (!asked) asked = property(n->props, "node.target");
        const auto device = asked ? deviceSentTo(asked, false) : std::nullopt;
        if (device && (*device == "-1" || *device == *defaultOutput)) following.push_back(id);
    }
    for (const auto id : following) {
        graph_.writeDefault(id, "target.node", "Spa:Id", "-1");
        graph_.defaults[id]["target.node"] = "-1";
        log("pipewire: held stream " + std::to_string(id) + " asked for " + loggable(*defaultOutput)
            + ", the default output now: it follows the default output from now on");
    }
}

void StreamHolds::retarget()
{
    if (graph_.defaultMetadata == nullptr) return;
    std::vector<std::pair<std::uint32_t, std::string>> stale;
    for (const auto& [id, keys] : graph_.defaults) {
        const auto it = keys.find("target.object");
        if (it == keys.end() || keys.count(previousTargetKey) == 0 || graph_.nodes.count(id) == 0) continue;
        const auto hold = graph_.holdNamedBy(it->second);
        if (!hold || holds_.count(*hold) == 0 || readyHold(*hold) == nullptr) continue;
        const auto target = graph_.holdTarget(*hold);
        if (target && *target != it->second) stale.emplace_back(id, *target);
    }
    for (const auto& [id, target] : stale) {
        setTarget(id, target);
        if (const auto known = streams_.find(id); known != streams_.end() && !known->second.returning)
            known->second.written = target;
    }
}

// Named after the applications it holds, as their streams name them:
// tools that show the graph's links (wpctl, pw-link) show their streams
// going to it.
std::string StreamHolds::holdDescription(const std::string& hold) const
{
    const auto apps = holdApps_.find(hold);
    std::set<std::string> names;
    if (apps != holdApps_.end()) {
        const auto named = owners_.processes();
        for (const auto& [id, n] : graph_.nodes) {
            if (nodeKind(n->props) != NodeKind::outputStream) continue;
            static const Properties none;
            const GraphMirror::Object* client = graph_.clientOf(*n);
            const Properties& clientProps = client != nullptr ? client->props : none;
            const auto bundleID = owners_.applicationOf(*n, named);
            if (!bundleID || apps->second.count(*bundleID) == 0) continue;
            names.insert(property(n->props, "application.name")
                             .value_or(property(clientProps, "application.name").value_or(*bundleID)));
        }
    }
    if (names.empty() && apps != holdApps_.end()) names = apps->second;
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "Tolvan" : text + " (Tolvan)";
}

void StreamHolds::holdNewStream(std::uint32_t stream, const GraphMirror::Object& n)
{
    // Judged as soon as its application can be named: from what the
    // registry said of the node and what its client said of itself, before
    // the node's own properties arrive. The session manager links a new
    // stream to its device as soon as it can, and a stream held only once
    // its own properties are read is heard there meanwhile (as it is, or
    // through the tap of the device it should not play to). Judged again
    // once its own properties name another application; the user's tools
    // may move it anywhere afterwards.
    const GraphMirror::Object* client = graph_.clientOf(n);
    const bool early = !n.infoSeen && client != nullptr && client->infoSeen;
    if (!early && (!n.infoSeen || (client != nullptr && !client->infoSeen))) return;
    // A device's own streams are no application's (see tappedStreams).
    if (graph_.isAudioSystemStream(n)) {
        judgedStreams_.insert(stream);
        return;
    }
    // Its process's application, which may be named by a stream of that
    // process before it.
    const auto bundleID = owners_.applicationOf(n);
    if (early) {
        if (earlyJudged_.count(stream) != 0) return;
        earlyJudged_[stream] = bundleID;
    } else {
        judgedStreams_.insert(stream);
        const auto judged = earlyJudged_.find(stream);
        if (judged != earlyJudged_.end()) {
            const auto named = judged->second;
            earlyJudged_.erase(judged);
            // Held for the application its client named, yet it says it
            // is another's (or it is an event sound, never held): back
            // where it was sent, and judged as what it is.
            const auto held = graph_.holdNamedBy(graph_.target(stream));
            if ((named != bundleID || isEventSound(n.props)) && held && holds_.count(*held) != 0)
                releaseStream(stream);
        }
        if (isEventSound(n.props)) return;
    }
    const auto current = graph_.target(stream);
    const auto held = graph_.holdNamedBy(current);
    if (!bundleID || (held && holds_.count(*held) != 0)) return;
    for (const auto& [hold, apps] : holdApps_) {
        if (apps.count(*bundleID) == 0 || holds_.count(hold) == 0) continue;
        // Made only ahead of its tap, nothing links it to a device yet:
        // held there, the stream would be driven by the hold sink alone
        // until the tap joins it to the device (see PipeWireHardware's
        // reconcile). The tap takes it once it is there. One that silences
        // its application (muted) takes it at once.
        const auto tap = holdTapNames_.find(hold);
        const auto ahead = tap != holdTapNames_.end() ? prepared_.find(tap->second) : prepared_.end();
        if (ahead != prepared_.end() && ahead->second.aheadOfAnyTap && silencing_.count(tap->second) == 0
            && keptTaps_.count(tap->second) == 0)
            continue;
        if (moveToHold(stream, current, hold)) {
            log("pipewire: holding the new stream " + std::to_string(stream) + " of " + *bundleID + " for its tap");
            return;
        }
        // Its hold sink is not in the graph yet (just made): judged again
        // at the next pass, and sent there once it is.
        judgedStreams_.erase(stream);
        earlyJudged_.erase(stream);
        return;
    }
}

// A hold sink lingers past its proxy: it goes only through the registry,
// by the number the graph lists it under now. Never by the number its proxy
// was once bound to: a hold sink someone else removed gave that number up,
// and the daemon hands it to the next object made (another client's link,
// node or the client itself), which destroying it by that number would take
// from them. So only a node of its name that is still the one its proxy is
// bound to, or that is ours, goes; one made but not bound yet goes at a
// later pass (false then).
bool StreamHolds::destroyHold(const std::string& name)
{
    const auto it = holds_.find(name);
    if (it == holds_.end()) return true;
    const std::uint32_t bound = it->second != nullptr ? pw_proxy_get_bound_id(it->second) : SPA_ID_INVALID;
    if (it->second != nullptr && bound == SPA_ID_INVALID) return false;
    const GraphMirror::Object* n = nullptr;
    for (const auto& [id, node] : graph_.nodes) {
        if (property(node->props, "node.name") != name) continue;
        if (id == bound) {
            n = node.get();
            break;
        }
        if (n == nullptr && graph_.isOwnHold(*node)) n = node.get();
    }
    if (n != nullptr) {
        pw_registry_destroy(graph_.registry, n->id);
        removing_[name] = n->id;
    }
    if (it->second != nullptr) pw_proxy_destroy(it->second);
    holds_.erase(it);
    listed_.erase(name);
    holdTapNames_.erase(name);
    holdApps_.erase(name);
    return true;
}

void StreamHolds::readRecord()
{
    if (recordFile_.empty() || !graph_.daemonCookie || recordRead_ == graph_.daemonCookie) return;
    recordRead_ = graph_.daemonCookie;
    const auto reading = readHoldRecord(recordFile_);
    if (!reading.ignored.empty()) {
        log(std::string("pipewire: ignoring the record of ") + (keepsRecord_ ? "an earlier run's" : "the service's")
            + " hold sinks: " + reading.ignored);
        return;
    }
    // None: no run before this one left hold sinks under this daemon (or
    // the keeper has written none yet).
    if (!reading.record || reading.record->daemon != *graph_.daemonCookie) return;
    // Those it names stay ours once it no longer does: serials are never
    // given again under one daemon, and a stream may still be sent to one
    // that went (see GraphMirror::holdNamedBy).
    graph_.ownNodeSerials.insert(reading.record->holdSinks.begin(), reading.record->holdSinks.end());
}

void StreamHolds::readKeepersRecord()
{
    readRecord();
    graph_.rememberOwnHolds();
}

void StreamHolds::learnOwnHolds()
{
    for (const auto& [name, proxy] : holds_) {
        const std::uint32_t id = proxy != nullptr ? pw_proxy_get_bound_id(proxy) : SPA_ID_INVALID;
        const GraphMirror::Object* hold = id != SPA_ID_INVALID ? graph_.node(id) : nullptr;
        // The daemon made it for this keeper: the node its proxy is bound to.
        if (const auto serial = hold != nullptr ? integerProperty(hold->props, "object.serial") : std::nullopt)
            graph_.ownNodeSerials.insert(*serial);
    }
    graph_.rememberOwnHolds();
}

void StreamHolds::writeRecord()
{
    if (!keepsRecord_ || recordFile_.empty() || !graph_.daemonCookie) return;
    std::set<std::int64_t> kept;
    for (const auto& [name, proxy] : holds_) {
        const GraphMirror::Object* hold = graph_.ownHold(name);
        if (const auto serial = hold != nullptr ? integerProperty(hold->props, "object.serial") : std::nullopt)
            kept.insert(*serial);
    }
    HoldRecord record{*graph_.daemonCookie, std::move(kept)};
    if (recordWritten_ == record) return;
    try {
        writeHoldRecord(recordFile_, record);
    } catch (const kelmar::FileIO::FileError& error) {
        log("pipewire: cannot record the hold sinks kept, so a later run will not take them over: "
            + std::string(error.what()));
    }
    // Tried again once they change.
    recordWritten_ = std::move(record);
}

void StreamHolds::endHolds()
{
    // The graph's news keeps coming while the keeper stops (the removals
    // below among it): nothing is held, and no hold sink made, again. One
    // made after this would outlive the keeper for good, holding every new
    // stream of its applications silent.
    ended_ = true;
    for (const auto& [stream, link] : starting_) {
        pw_proxy_destroy(link);
        if (const GraphMirror::Object* n = graph_.node(stream)) quietAtSource(*n, false);
    }
    starting_.clear();
    silencing_.clear();
    // A quit before a tap played the streams held from the first look: they
    // play at their own level again, as every stream does once Tolvan quits.
    for (const auto& [tapName, start] : fromTheStart_) restoreStartLevels(start.bundleID);
    fromTheStart_.clear();
    prepared_.clear();
    keptTaps_.clear();
    std::vector<std::uint32_t> held;
    for (const auto& [subject, keys] : graph_.defaults) {
        const auto it = keys.find("target.object");
        const auto hold = it != keys.end() ? graph_.holdNamedBy(it->second) : std::nullopt;
        if (hold && holds_.count(*hold) != 0) held.push_back(subject);
    }
    for (const auto stream : held) releaseStream(stream);
    graph_.sync(); // the streams are on their way back before their sinks go
    // And linked where they go now, a moment at most: the session manager
    // (WirePlumber 0.4) can leave a stream whose hold sink goes while it
    // moves it linked nowhere, silent until its application starts it
    // again. So can a tap's stream its worker let go just before.
    const auto onHold = [&](std::uint32_t node) {
        const GraphMirror::Object* n = graph_.node(node);
        return n != nullptr && graph_.isOwnHold(*n);
    };
    std::set<std::uint32_t> leaving;
    for (const auto& [id, link] : graph_.links)
        if (onHold(link.inputNode) && !onHold(link.outputNode)) leaving.insert(link.outputNode);
    const auto leftHolds = [&] {
        return std::all_of(leaving.begin(), leaving.end(), [&](std::uint32_t stream) {
            if (graph_.node(stream) == nullptr) return true;
            bool elsewhere = false;
            for (const auto& [id, link] : graph_.links) {
                if (link.outputNode != stream) continue;
                if (onHold(link.inputNode)) return false;
                elsewhere = true;
            }
            return elsewhere;
        });
    };
    timespec deadline{};
    pw_thread_loop_get_time(graph_.loop, &deadline, 2 * SPA_NSEC_PER_SEC);
    while (!leaving.empty() && graph_.connected && !leftHolds())
        if (pw_thread_loop_timed_wait_full(graph_.loop, &deadline) != 0) break;
    while (!holds_.empty()) {
        const auto it = holds_.begin();
        if (destroyHold(it->first)) continue;
        // Not bound yet: it lingers, and the next keeper takes it over.
        pw_proxy_destroy(it->second);
        listed_.erase(it->first);
        holdTapNames_.erase(it->first);
        holdApps_.erase(it->first);
        holds_.erase(it);
    }
    graph_.sync();
}

void StreamHolds::leaveForTheNextRun(const std::function<void()>& levelsInForce)
{
    ended_ = true;
    for (const auto& [stream, link] : starting_) pw_proxy_destroy(link);
    starting_.clear();
    std::set<std::string> read;
    for (const auto& [id, n] : graph_.nodes)
        if (graph_.isOurs(*n))
            if (const auto hold = property(n->props, holdKey); hold && !hold->empty()) read.insert(*hold);
    std::vector<std::pair<std::uint32_t, bool>> unread; // and whether muted
    for (const auto& [subject, keys] : graph_.defaults) {
        const auto it = keys.find("target.object");
        const auto hold = it != keys.end() ? graph_.holdNamedBy(it->second) : std::nullopt;
        if (!hold || holds_.count(*hold) == 0 || read.count(*hold) != 0) continue;
        const auto tap = holdTapNames_.find(*hold);
        unread.emplace_back(subject, tap != holdTapNames_.end() && keptTaps_.count(tap->second) != 0);
    }
    for (const auto& [stream, muted] : unread)
        if (muted && setOwnLevel(stream, {1.0f, true}))
            log("pipewire: stream " + std::to_string(stream) + ", held muted with no tap, plays muted through its own level");
    // Muted before it is heard where it goes.
    levelsInForce();
    for (const auto& [stream, muted] : unread) releaseStream(stream);
    graph_.sync();
}

bool StreamHolds::keep(std::set<std::string> tapNames)
{
    if (tapNames == keptTaps_) return false;
    keptTaps_ = std::move(tapNames);
    return true;
}

std::vector<std::string> StreamHolds::heldTaps() const
{
    std::vector<std::string> names;
    for (const auto& [hold, proxy] : holds_) {
        const auto name = holdTapNames_.find(hold);
        if (name != holdTapNames_.end()) names.push_back(name->second);
    }
    for (const auto& [tap, held] : fromTheStart_)
        if (std::find(names.begin(), names.end(), tap) == names.end()) names.push_back(tap);
    return names;
}

// ---- the mirror's news ----------------------------------------------------------------

void StreamHolds::forget(std::uint32_t id)
{
    std::erase_if(removing_, [&](const auto& entry) { return entry.second == id; });
    reportedForgeries_.erase(id);
    streams_.erase(id);
    judgedStreams_.erase(id);
    earlyJudged_.erase(id);
    leftUnlinked_.erase(id);
    unheldTargets_.erase(id);
    rereadFor_.erase(id);
    markHeard_.erase(id);
    sentToHold_.erase(id);
    linkedToHold_.erase(id);
    unlinking_.erase(id);
    levelsSent_.erase(id);
}

void StreamHolds::defaultsCleared()
{
    streams_.clear();
    judgedStreams_.clear();
    earlyJudged_.clear();
    for (const auto& [id, n] : graph_.nodes)
        if (nodeKind(n->props) == NodeKind::outputStream && !graph_.isOurs(*n)) leftUnlinked_.insert(id);
}

void StreamHolds::connectionLost()
{
    defaultsCleared();
    leftUnlinked_.clear();
    unheldTargets_.clear();
    rereadFor_.clear();
    markHeard_.clear();
    sentToHold_.clear();
    linkedToHold_.clear();
    unlinking_.clear();
    for (const auto& [stream, link] : starting_) pw_proxy_destroy(link);
    starting_.clear();
    for (auto& [name, proxy] : holds_)
        if (proxy != nullptr) pw_proxy_destroy(proxy);
    holds_.clear();
    listed_.clear();
    holdTapNames_.clear();
    holdApps_.clear();
    removing_.clear();
    prepared_.clear();
    settled = false;
}

void StreamHolds::defaultSet(std::uint32_t subject, const char* key, const char* value)
{
    const auto known = streams_.find(subject);
    if (known == streams_.end() || known->second.state != Stream::State::sent || key == nullptr || value == nullptr
        || std::string_view(key) != "target.object" || known->second.written != value)
        return;
    // Our move is done: a stream sent back is no longer ours.
    if (known->second.returning) streams_.erase(known);
    else known->second.state = Stream::State::held;
}

} // namespace platform::pipewire
