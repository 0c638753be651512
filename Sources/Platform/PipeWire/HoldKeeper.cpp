#include "Platform/PipeWire/StreamHolds.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"

#include <algorithm>

namespace platform::pipewire {

// ---- the keeper --------------------------------------------------------------------

// Hold sinks outlive their keeper's connection (object.linger), so the
// streams they hold stay where they are when the keeper is killed or stops
// without a quit (leaveForTheNextRun), the workers playing on; the next
// keeper takes them over. A quit removes them (endHolds).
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
    hearMissedSendBacks();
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
        if (readyHold(graph_, scope.hold) == nullptr) continue;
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
    keepMutedStreamsQuiet();
    liftQuiets();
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
// machine): the stream is quieted at its source first (see quietUntilHeld),
// so nothing plays through that link; it plays again, to its hold sink
// alone, once the link is gone (see liftQuiets). The daemon passes the
// quieting on to the server before it tells of the link, both on the
// server's one connection.
void StreamHolds::startWaitingStreams()
{
    const auto holds = holdSinks(graph_);
    for (auto it = starting_.begin(); it != starting_.end();) {
        const GraphMirror::Object* n = graph_.node(it->first);
        if (n != nullptr && graph_.waitsForASink(*n) && namesHold(graph_, graph_.target(it->first), holds)) {
            ++it;
            continue;
        }
        pw_proxy_destroy(it->second);
        it = starting_.erase(it);
    }
    for (const auto& [id, n] : graph_.nodes) {
        if (starting_.count(id) != 0 || graph_.isOurs(*n) || !graph_.waitsForASink(*n)) continue;
        const auto held = graph_.holdNamedBy(graph_.target(id));
        const GraphMirror::Object* hold = held && holds_.count(*held) != 0 ? graph_.ownHold(*held) : nullptr;
        if (hold == nullptr) continue;
        bool onHold = false, elsewhere = false;
        for (const auto& [linkID, link] : graph_.links) {
            if (link.outputNode != id || onlyReads(graph_, link.inputNode)) continue;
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
        quietUntilHeld(id);
        pw_proxy* link = graph_.createLink(from.front(), to.front());
        if (link == nullptr) continue;
        starting_[id] = link;
        log("pipewire: linking the held new stream " + std::to_string(id) + " to "
            + loggable(property(device->props, "node.name").value_or(std::to_string(device->id)))
            + " until the PulseAudio server starts it for its application");
    }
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

bool StreamHolds::readByATap(const std::string& hold) const
{
    const GraphMirror::Object* sink = graph_.nodeNamed(hold);
    if (sink == nullptr) return false;
    for (const auto& [id, link] : graph_.links) {
        if (link.outputNode != sink->id) continue;
        const GraphMirror::Object* reader = graph_.node(link.inputNode);
        if (reader != nullptr && graph_.isOurs(*reader) && property(reader->props, holdKey) == hold) return true;
    }
    return false;
}

void StreamHolds::holdFromTheStart(const std::string& tapName, const std::string& bundleID, OwnLevel level,
    bool tapOnly, std::string device)
{
    const std::string hold = holdNodeName(tapName);
    holdTapNames_[hold] = tapName;
    holdApps_[hold].insert(bundleID);
    fromTheStart_[tapName] = {bundleID, level, tapOnly, std::move(device)};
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
            if (to == nullptr || (!graph_.isOwnHold(*to) && !onlyReads(graph_, to->id))) return false;
        }
    }
    return true;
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
        // Held from the first look at its level (see holdFromTheStart), on a
        // hold sink an earlier run left that no tap reads (its workers let
        // their applications go): silent there until its tap comes, where
        // its own level plays it as set meanwhile.
        const auto start = tap != holdTapNames_.end() ? fromTheStart_.find(tap->second) : fromTheStart_.end();
        if (start != fromTheStart_.end() && !start->second.level.muted && !readByATap(hold)) continue;
        if (moveToHold(stream, current, hold)) {
            quietUntilHeld(stream);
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
// was once bound to, nor by one a node of its name is listed under: a hold
// sink someone else removed gave that number up, and the daemon hands it at
// once to the next object made (another client's link, node or the client
// itself), which destroying it by that number would take from them. So only
// a node known at that moment to be one of ours (by its serial, see
// GraphMirror::isOwnHold) of that name goes, the one its proxy is bound to
// when it has one; one made but not bound yet goes at a later pass (false
// then).
bool StreamHolds::destroyHold(const std::string& name)
{
    const auto it = holds_.find(name);
    if (it == holds_.end()) return true;
    const std::uint32_t bound = it->second != nullptr ? pw_proxy_get_bound_id(it->second) : SPA_ID_INVALID;
    if (it->second != nullptr && bound == SPA_ID_INVALID) return false;
    const GraphMirror::Object* n = nullptr;
    // The one its proxy is bound to by the serial the daemon gave it then
    // (see learnOwnHolds), which the client that made a node fresh in the
    // graph may not be known for yet; another by everything that tells ours.
    const auto madeHere = [&](const GraphMirror::Object& node) {
        const auto serial = integerProperty(node.props, "object.serial");
        return serial && graph_.ownNodeSerials.count(*serial) != 0;
    };
    for (const auto& [id, node] : graph_.nodes) {
        if (property(node->props, "node.name") != name) continue;
        if (id == bound && madeHere(*node)) {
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

void StreamHolds::endHolds()
{
    // The graph's news keeps coming while the keeper stops (the removals
    // below among it): nothing is held, and no hold sink made, again. One
    // made after this would outlive the keeper for good, holding every new
    // stream of its applications silent.
    ended_ = true;
    for (const auto& [stream, link] : starting_) pw_proxy_destroy(link);
    starting_.clear();
    liftAllQuiets(true);
    silencing_.clear();
    // Every stream plays at its own level again, as every stream does once
    // Tolvan quits: one held from the first look whose tap has not played it
    // yet, also one whose tap has come without this keeper seeing it play
    // the stream, and one a worker let go at its level with no service
    // left. A level left set would stay the application's for good: the
    // session manager remembers it, and the desktop's mixers show it.
    std::vector<std::uint32_t> marked;
    for (const auto& [subject, keys] : graph_.defaults)
        if (keys.count(ownLevelKey) != 0) marked.push_back(subject);
    for (const auto stream : marked) restoreOwnLevel(stream, false);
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
                if (link.outputNode != stream || onlyReads(graph_, link.inputNode)) continue;
                if (onHold(link.inputNode)) return false;
                elsewhere = true;
            }
            return elsewhere;
        });
    };
    // Nothing to wait for without a connection (nor a loop to wait on).
    if (!leaving.empty() && graph_.connected) {
        timespec deadline{};
        pw_thread_loop_get_time(graph_.loop, &deadline, 2 * SPA_NSEC_PER_SEC);
        while (graph_.connected && !leftHolds())
            if (pw_thread_loop_timed_wait_full(graph_.loop, &deadline) != 0) break;
    }
    // One made since the last pass is known for ours too (see destroyHold).
    learnOwnHolds();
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
    // Quieted streams play again now: a later run may never come (one
    // that does after a kill lets them play, see liftQuiets). Not those of
    // a muted application, which its worker holds muted and lets go muted.
    liftAllQuiets(false);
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
    keptKnown_ = true;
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
} // namespace platform::pipewire
