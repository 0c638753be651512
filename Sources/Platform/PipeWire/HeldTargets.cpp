#include "Platform/PipeWire/HeldTargets.hpp"

#include "Platform/PipeWire/HoldReadings.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"

#include <algorithm>
#include <array>

namespace platform::pipewire {

HeldTargets::HeldTargets(GraphMirror& graph, const StreamOwners& owners, Host& host)
    : graph_(graph), owners_(owners), host_(host)
{
}

// ---- the targets of held streams: written by other tools, by the session manager, by an earlier version

// Every stream we hold carries our mark (written before its target); one
// sent to a hold sink without it was sent there by another tool (by name,
// serial or id, as pw-metadata or the PulseAudio server write it), and
// would be silenced there with nothing to play it: its targets go back to
// what they were, so it plays where it played.
void HeldTargets::sendBackStrayStreams()
{
    static const std::map<std::string, std::string> none;
    const auto holds = holdSinks(graph_);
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
        if (!namesHold(graph_, now[0], holds) && !namesHold(graph_, now[1], holds)) {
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
        host_.log("pipewire: stream " + std::to_string(id) + " of an application nobody holds was sent to a hold sink by "
            + "another tool; sending it back to " + targetText(before[0] ? before[0] : before[1]));
        for (std::size_t key = 0; key < now.size(); ++key) {
            const char* name = key == 0 ? "target.object" : "target.node";
            const auto& old = before[key];
            const bool number = old && !old->empty() && old->find_first_not_of("-0123456789") == std::string::npos;
            graph_.writeDefault(id, name, old ? (number ? "Spa:Id" : "Spa:String") : nullptr, old ? old->c_str() : nullptr);
        }
    }
}

// A held stream another tool moves is sent back to its hold sink by its
// tap, with the device it was sent to marked beside it (see
// keepHeldAfterMove): the service follows the move on that mark. Those
// writes can go unheard here, made while another client binds the metadata
// (PipeWire 0.3.65 tells them to that client alone), while the session
// manager, which owns the metadata, hears them and links the stream back
// to its hold sink. Heard, they come before that link; so a stream that
// carries our mark and is linked anew to one of our hold sinks that what
// this process heard of its target does not name was sent there by writes
// it missed, the move's mark among them, which it would never follow. The
// metadata is read again, once for that link.
void HeldTargets::hearMissedSendBacks()
{
    std::set<std::uint32_t> seen, missed;
    for (const auto& [id, link] : graph_.links) {
        const GraphMirror::Object* to = graph_.node(link.inputNode);
        if (to == nullptr || !graph_.isOwnHold(*to)) continue;
        seen.insert(id);
        if (holdLinks_.count(id) != 0) continue;
        const auto subject = graph_.defaults.find(link.outputNode);
        if (subject == graph_.defaults.end() || subject->second.count(previousTargetKey) == 0) continue;
        if (graph_.holdNamedBy(graph_.target(link.outputNode)) != property(to->props, "node.name"))
            missed.insert(link.outputNode);
    }
    holdLinks_ = std::move(seen);
    if (missed.empty()) return;
    for (const auto stream : missed)
        host_.log("pipewire: held stream " + std::to_string(stream)
            + " was sent back to its hold sink by a write this process did not hear; reading the metadata again");
    graph_.rereadDefaults();
}

bool HeldTargets::readByItsTap(std::uint32_t stream, const std::optional<std::string>& target) const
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
void HeldTargets::followTheDefaultAskedFor()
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
        if (!hold || !host_.keepsHold(*hold)) continue;
        const GraphMirror::Object* n = graph_.node(id);
        if (n == nullptr || property(n->props, "node.dont-reconnect") == "true" || property(n->props, "node.link-group"))
            continue;
        auto asked = property(n->props, "target.object");
        if (!asked) asked = property(n->props, "node.target");
        const auto device = asked ? deviceSentTo(graph_, asked, false) : std::nullopt;
        if (device && (*device == "-1" || *device == *defaultOutput)) following.push_back(id);
    }
    for (const auto id : following) {
        graph_.writeDefault(id, "target.node", "Spa:Id", "-1");
        host_.log("pipewire: held stream " + std::to_string(id) + " asked for " + loggable(*defaultOutput)
            + ", the default output now: it follows the default output from now on");
    }
}

void HeldTargets::retarget()
{
    if (graph_.defaultMetadata == nullptr) return;
    std::vector<std::pair<std::uint32_t, std::string>> stale;
    for (const auto& [id, keys] : graph_.defaults) {
        const auto it = keys.find("target.object");
        if (it == keys.end() || keys.count(previousTargetKey) == 0 || graph_.nodes.count(id) == 0) continue;
        const auto hold = graph_.holdNamedBy(it->second);
        if (!hold || !host_.keepsHold(*hold) || readyHold(graph_, *hold) == nullptr) continue;
        const auto target = graph_.holdTarget(*hold);
        if (target && *target != it->second) stale.emplace_back(id, *target);
    }
    for (const auto& [id, target] : stale) host_.resendToHold(id, target);
}

void HeldTargets::forget(std::uint32_t id)
{
    unheldTargets_.erase(id);
    rereadFor_.erase(id);
    markHeard_.erase(id);
    sentToHold_.erase(id);
    // The daemon gives a removed link's id to the next link it makes: a link
    // to a hold sink that goes and comes back on the same id within one
    // batch of news is a new link (see hearMissedSendBacks).
    holdLinks_.erase(id);
}

void HeldTargets::connectionLost()
{
    unheldTargets_.clear();
    rereadFor_.clear();
    markHeard_.clear();
    sentToHold_.clear();
    holdLinks_.clear();
}

} // namespace platform::pipewire
