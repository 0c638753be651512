#include "Platform/PipeWire/OwnLevels.hpp"

#include "Platform/PipeWire/HoldReadings.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"

#include <nlohmann/json.hpp>
#include <spa/pod/builder.h>
#include <algorithm>
#include <cmath>

namespace platform::pipewire {

OwnLevels::OwnLevels(GraphMirror& graph, const StreamOwners& owners, Host& host)
    : graph_(graph), owners_(owners), host_(host)
{
}

// ---- the streams' own levels: an application held at its level in Tolvan through them

void OwnLevels::keepLevelAsLetGo(const TapScope& tap, OwnLevel level)
{
    for (const auto stream : tappedStreams(owners_, tap)) {
        if (setOwnLevel(stream, level))
            host_.log("pipewire: stream " + std::to_string(stream) + " plays at its level in Tolvan ("
                + (level.muted ? std::string("muted") : "gain " + std::to_string(level.volume))
                + ") through its own level as its tap lets it go");
        // Its own level, just set, keeps it muted from here on: the quiet
        // the service kept while it was muted goes, and with no service left
        // nothing would ever lift it. Where its own level does not mute it
        // (it could not be set: its volumes not read yet, or a level another
        // run set left in place), a muted one stays quiet at its source,
        // which the next run lifts: lifted, it played at full level.
        const GraphMirror::Object* n = graph_.node(stream);
        if (level.muted && (n == nullptr || !ownLevelInForce(*n).mute.value_or(false))) {
            host_.log("pipewire: stream " + std::to_string(stream)
                + " of a muted application stays quiet at its source as its tap lets it go: its own level does not mute it");
            continue;
        }
        host_.liftMutedQuiet(stream);
    }
}

void OwnLevels::holdTheStartsStreams()
{
    if (host_.heldFromTheStart().empty() || graph_.defaultMetadata == nullptr) return;
    for (const auto& [id, n] : graph_.nodes) {
        if (nodeKind(n->props) != NodeKind::outputStream || graph_.isOurs(*n) || isEventSound(n->props)
            || graph_.isAudioSystemStream(*n))
            continue;
        // Held silent already: so it stays until its tap plays it.
        const auto decided = startLevelsSet_.find(id);
        if (decided != startLevelsSet_.end() && decided->second) continue;
        const GraphMirror::Object* client = graph_.clientOf(*n);
        if (!n->infoSeen || (client != nullptr && !client->infoSeen)) continue;
        // One on a hold sink alone is silent already; one sent there is heard
        // where it plays until the session manager has moved it.
        bool held = false, heard = false;
        for (const auto& [linkID, link] : graph_.links) {
            if (link.outputNode != id || onlyReads(graph_, link.inputNode)) continue;
            const GraphMirror::Object* to = graph_.node(link.inputNode);
            (to != nullptr && isHoldName(property(to->props, "node.name")) ? held : heard) = true;
        }
        if (held && !heard) continue;
        const auto bundleID = owners_.applicationOf(*n);
        if (!bundleID) continue;
        for (const auto& [tap, standing] : host_.heldFromTheStart()) {
            if (standing.bundleID != *bundleID) continue;
            // Silent where it cannot be played as set without its tap: what
            // only the tap does, or another device than its own. On its own
            // device (a choice that names where it plays already) its level
            // is all its tap would give it meanwhile.
            const bool elsewhere = !standing.device.empty() && !heardOnlyOn(*n, standing.device);
            const bool silent = standing.level.muted || standing.tapOnly || elsewhere;
            // Played as set as it is: nothing to hold, judged again as it changes.
            if (!silent && standing.level.volume >= 1.0f) break;
            // Once a stream: a level someone gives it later is theirs, unless
            // it is then heard on another device. One a worker with no
            // service left let go at its level in Tolvan (marked so) takes
            // this one, its own level before kept: that worker played it as
            // it could without its tap (unprocessed, its level alone), which
            // its tap's settings may not allow.
            if (decided != startLevelsSet_.end() && !silent) break;
            const OwnLevel level{standing.level.volume, silent};
            if (setOwnLevel(id, level, true))
                host_.log("pipewire: stream " + std::to_string(id) + " of " + *bundleID + " plays at its level in Tolvan ("
                    + (standing.level.muted ? std::string("muted")
                            : silent ? std::string(elsewhere ? "silent: heard on a device other than its own"
                                                              : "silent: only its tap plays it as set")
                                     : "gain " + std::to_string(standing.level.volume))
                    + ") from the first look at the graph until its tap plays it");
            if (metadataValue(graph_, id, ownLevelKey)) startLevelsSet_[id] = silent;
            break;
        }
    }
}

bool OwnLevels::heardOnlyOn(const GraphMirror::Object& stream, const std::string& device) const
{
    bool linked = false;
    for (const auto& [linkID, link] : graph_.links) {
        if (link.outputNode != stream.id || onlyReads(graph_, link.inputNode)) continue;
        const GraphMirror::Object* to = graph_.node(link.inputNode);
        const auto name = to != nullptr ? property(to->props, "node.name") : std::nullopt;
        if (isHoldName(name)) continue;
        if (name != device) return false;
        linked = true;
    }
    if (linked) return true;
    // Linked nowhere yet: the session manager's rule, the metadata's
    // "target.object", else its "target.node", else the stream's own
    // properties name where it goes; none (or -1) is the default output.
    const auto target = graph_.target(stream.id);
    if (graph_.holdNamedBy(target)) return true;
    std::optional<std::string> sentTo;
    if (target && !target->empty()) sentTo = deviceSentTo(graph_, target, false);
    else if (const auto node = metadataValue(graph_, stream.id, "target.node"); node && !node->empty() && *node != "-1")
        sentTo = deviceSentTo(graph_, node, true);
    else if (const auto own = property(stream.props, "target.object"); own && !own->empty()) sentTo = deviceSentTo(graph_, own, false);
    else if (const auto old = property(stream.props, "node.target"); old && !old->empty()) sentTo = deviceSentTo(graph_, old, false);
    else sentTo = "-1";
    if (sentTo == "-1") sentTo = graph_.defaultName("default.audio.sink");
    return sentTo == device;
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

bool OwnLevels::setOwnLevel(std::uint32_t stream, OwnLevel level, bool overMark)
{
    auto found = graph_.nodes.find(stream);
    if (found == graph_.nodes.end() || found->second->proxy == nullptr || graph_.defaultMetadata == nullptr) return false;
    GraphMirror::Object& n = *found->second;
    const auto marked = metadataValue(graph_, stream, ownLevelKey);
    if (n.volume.volumes.empty() || (marked && (!overMark || plays(n.volume, level)))) return false;
    nlohmann::json before{{"volumes", n.volume.volumes}, {"mute", n.volume.mute.value_or(false)}};
    if (marked)
        if (const auto earlier = nlohmann::json::parse(*marked, nullptr, false);
            earlier.is_object() && earlier.contains("before"))
            before = earlier["before"];
    const nlohmann::json mark{{"set", {{"volume", level.volume}, {"mute", level.muted}}}, {"before", before}};
    const std::string text = mark.dump();
    graph_.writeDefault(stream, ownLevelKey, "Spa:String:JSON", text.c_str());
    graph_.defaults[stream][ownLevelKey] = text;
    const std::vector<float> volumes(n.volume.volumes.size(), level.volume);
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    pw_node_set_param(reinterpret_cast<pw_node*>(n.proxy), SPA_PARAM_Props, 0,
        buildVolumeProps(builder, volumes, level.muted));
    levelInFlight_[stream] = {VolumeState{volumes, level.muted, std::nullopt, std::nullopt}, n.volume};
    // An own level set undoes a soft mute: a quieted stream stays so.
    host_.ownLevelSet(n);
    // In force once the stream says so (see levelsApplied).
    levelsSent_[stream] = level;
    return true;
}

bool OwnLevels::levelsApplied()
{
    std::erase_if(levelsSent_, [&](const auto& sent) {
        const GraphMirror::Object* n = graph_.node(sent.first);
        return n == nullptr || plays(n->volume, sent.second);
    });
    return levelsSent_.empty();
}

void OwnLevels::restoreOwnLevels()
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
            if (link.outputNode == stream && !onlyReads(graph_, link.inputNode))
                (link.inputNode == hold->id ? linked : elsewhere) = true;
            if (link.outputNode != hold->id) continue;
            const GraphMirror::Object* reader = graph_.node(link.inputNode);
            if (reader != nullptr && graph_.isOurs(*reader) && property(reader->props, holdKey) == *held) read = true;
        }
        if (linked && !elsewhere && read) restoreOwnLevel(stream, true);
    }
}

void OwnLevels::restoreStartLevels(const std::string& bundleID)
{
    std::vector<std::uint32_t> streams;
    for (const auto& [id, n] : graph_.nodes)
        if (nodeKind(n->props) == NodeKind::outputStream && metadataValue(graph_, id, ownLevelKey)
            && owners_.applicationOf(*n) == bundleID)
            streams.push_back(id);
    for (const auto stream : streams) restoreOwnLevel(stream, false);
}

void OwnLevels::restoreOwnLevel(std::uint32_t stream, bool held)
{
    auto found = graph_.nodes.find(stream);
    if (found == graph_.nodes.end()) return;
    GraphMirror::Object& n = *found->second;
    const auto text = metadataValue(graph_, stream, ownLevelKey).value_or("");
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
        host_.log("pipewire: stream " + std::to_string(stream) + " keeps the level someone gave it since Tolvan set it");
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
    if (n.proxy != nullptr) {
        pw_node_set_param(reinterpret_cast<pw_node*>(n.proxy), SPA_PARAM_Props, 0, buildVolumeProps(builder, volumes, mute));
        levelInFlight_[stream] = {VolumeState{volumes, mute, std::nullopt, std::nullopt}, n.volume};
        host_.ownLevelSet(n);
    }
    host_.log("pipewire: stream " + std::to_string(stream) + " has its own level back, "
        + (held ? "its tap playing it" : "no tap playing it"));
}

VolumeState OwnLevels::ownLevelInForce(const GraphMirror::Object& n)
{
    VolumeState own = n.volume;
    if (const auto sent = levelInFlight_.find(n.id); sent != levelInFlight_.end()) {
        const VolumeState& before = sent->second.before;
        if (n.volume.volumes == before.volumes && n.volume.mute == before.mute) own = sent->second.sent;
        else levelInFlight_.erase(sent); // told of it, or of a level set since
    }
    return own;
}

void OwnLevels::forget(std::uint32_t id)
{
    levelsSent_.erase(id);
    startLevelsSet_.erase(id);
    levelInFlight_.erase(id);
}

void OwnLevels::connectionLost()
{
    levelInFlight_.clear();
    startLevelsSet_.clear();
}

} // namespace platform::pipewire
