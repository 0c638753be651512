#include "Platform/PipeWire/OwnLevels.hpp"

#include "Platform/PipeWire/HoldReadings.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"

#include <nlohmann/json.hpp>
#include <spa/pod/builder.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

namespace platform::pipewire {

OwnLevels::OwnLevels(GraphMirror& graph, const StreamOwners& owners, Host& host)
    : graph_(graph), owners_(owners), host_(host)
{
}

// ---- the marks of the levels set

std::optional<OwnLevelMark> parseOwnLevelMark(const std::string& text, std::size_t channels, std::string& refusal)
{
    const auto mark = nlohmann::json::parse(text, nullptr, false);
    // Exactly the keys a mark of ours has.
    const auto holdsOnly = [](const nlohmann::json& object, std::initializer_list<const char*> keys) {
        return object.is_object() && object.size() == keys.size()
            && std::all_of(keys.begin(), keys.end(), [&](const char* key) { return object.contains(key); });
    };
    if (!holdsOnly(mark, {"set", "before"}) || !holdsOnly(mark.at("set"), {"volume", "mute"})
        || !holdsOnly(mark.at("before"), {"volumes", "mute"})) {
        refusal = "it is not {\"set\": {\"volume\", \"mute\"}, \"before\": {\"volumes\", \"mute\"}}";
        return std::nullopt;
    }
    const auto bound = [](float most) {
        char text[16];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(most));
        return std::string(text);
    };
    // A finite number from 0 to `most`, taken as the float it is sent as.
    const auto volume = [](const nlohmann::json& value, float most) -> std::optional<float> {
        if (!value.is_number()) return std::nullopt;
        const double number = value.get<double>();
        if (!std::isfinite(number) || number < 0.0 || number > most) return std::nullopt;
        return static_cast<float>(number);
    };
    const auto& set = mark.at("set");
    const auto& before = mark.at("before");
    OwnLevelMark read;
    const auto setVolume = volume(set.at("volume"), ownLevelMostSet);
    if (!setVolume) {
        refusal = "its level set is no gain from 0 to " + bound(ownLevelMostSet);
        return std::nullopt;
    }
    read.set.volume = *setVolume;
    if (!set.at("mute").is_boolean() || !before.at("mute").is_boolean()) {
        refusal = "a mute of it is no boolean";
        return std::nullopt;
    }
    read.set.muted = set.at("mute").get<bool>();
    read.mutedBefore = before.at("mute").get<bool>();
    const auto& volumes = before.at("volumes");
    const std::size_t most = channels > 0 ? channels : ownLevelMostChannels;
    if (!volumes.is_array() || volumes.empty() || volumes.size() > most) {
        refusal = "its level before is no list of 1 to " + std::to_string(most) + " channel volumes";
        return std::nullopt;
    }
    for (const auto& each : volumes) {
        const auto v = volume(each, ownLevelMostBefore);
        if (!v) {
            refusal = "a volume of its level before is no number from 0 to " + bound(ownLevelMostBefore);
            return std::nullopt;
        }
        read.before.push_back(*v);
    }
    return read;
}

std::optional<OwnLevelMark> ownLevelMark(const GraphMirror& graph, std::uint32_t subject, std::string& refusal)
{
    refusal.clear();
    const auto text = metadataValue(graph, subject, ownLevelKey);
    const GraphMirror::Object* n = text ? graph.node(subject) : nullptr;
    // Nothing to say of a mark left on a stream gone.
    if (n == nullptr) return std::nullopt;
    if (nodeKind(n->props) != NodeKind::outputStream) {
        refusal = "it is on no application's output stream (media.class "
            + loggable(property(n->props, "media.class").value_or("none")) + ")";
        return std::nullopt;
    }
    if (graph.isOurs(*n)) {
        refusal = "it is on a node of Tolvan's own";
        return std::nullopt;
    }
    return parseOwnLevelMark(*text, n->volume.volumes.size(), refusal);
}

// ---- the streams' own levels: an application held at its level in Tolvan through them

void OwnLevels::keepLevelAsLetGo(const TapScope& tap, OwnLevel level)
{
    for (const auto stream : tappedStreams(owners_, tap)) letGoAt(stream, level, false, "as its tap lets it go");
}

void OwnLevels::letGoUnplayed(const std::string& bundleID, OwnLevel level)
{
    std::vector<std::uint32_t> streams;
    for (const auto& [id, n] : graph_.nodes)
        if (nodeKind(n->props) == NodeKind::outputStream && !graph_.isOurs(*n) && !isEventSound(n->props)
            && !graph_.isAudioSystemStream(*n) && owners_.applicationOf(*n) == bundleID)
            streams.push_back(id);
    for (const auto stream : streams)
        letGoAt(stream, level, true, "as the service stops with no tap of it playing");
}

void OwnLevels::letGoAt(std::uint32_t stream, OwnLevel level, bool overMark, const std::string& how)
{
    if (setOwnLevel(stream, level, overMark))
        host_.log("pipewire: stream " + std::to_string(stream) + " plays at its level in Tolvan ("
            + (level.muted ? std::string("muted") : "gain " + std::to_string(level.volume)) + ") through its own level "
            + how);
    // Its own level, just set, keeps it muted from here on: the quiet the
    // service kept while it was muted goes, and with no service left
    // nothing would ever lift it. Where its own level does not mute it (it
    // could not be set: its volumes not read yet, or a level another run set
    // left in place), a muted one stays quiet at its source, which the next
    // run lifts: lifted, it played at full level.
    const GraphMirror::Object* n = graph_.node(stream);
    if (level.muted && (n == nullptr || !ownLevelInForce(*n).mute.value_or(false))) {
        host_.log("pipewire: stream " + std::to_string(stream) + " of a muted application stays quiet at its source "
            + how + ": its own level does not mute it");
        return;
    }
    host_.liftMutedQuiet(stream);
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
            if (markOn(id)) startLevelsSet_[id] = silent;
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
    // Only what a mark of ours may hold is set (see parseOwnLevelMark).
    if (!(level.volume >= 0.0f && level.volume <= ownLevelMostSet)) return false;
    auto found = graph_.nodes.find(stream);
    if (found == graph_.nodes.end() || found->second->proxy == nullptr || graph_.defaultMetadata == nullptr) return false;
    const GraphMirror::Object& n = *found->second;
    // Words under our key that are no mark of ours say nothing of the level
    // before: they give way to this mark.
    const auto marked = markOn(stream);
    if (n.volume.volumes.empty() || (marked && (!overMark || plays(n.volume, level)))) return false;
    std::vector<float> volumesBefore = n.volume.volumes;
    for (float& volume : volumesBefore) volume = std::clamp(volume, 0.0f, ownLevelMostBefore);
    bool mutedBefore = n.volume.mute.value_or(false);
    if (marked) {
        volumesBefore = marked->before;
        mutedBefore = marked->mutedBefore;
    }
    const nlohmann::json mark{{"set", {{"volume", level.volume}, {"mute", level.muted}}},
        {"before", {{"volumes", volumesBefore}, {"mute", mutedBefore}}}};
    const std::string text = mark.dump();
    graph_.writeDefault(stream, ownLevelKey, "Spa:String:JSON", text.c_str());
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
        if (nodeKind(n->props) == NodeKind::outputStream && owners_.applicationOf(*n) == bundleID && markOn(id))
            streams.push_back(id);
    for (const auto stream : streams) restoreOwnLevel(stream, false);
}

void OwnLevels::restoreOwnLevel(std::uint32_t stream, bool held)
{
    auto found = graph_.nodes.find(stream);
    if (found == graph_.nodes.end()) return;
    const GraphMirror::Object& n = *found->second;
    // What is no mark of ours (another client's words under our key, or one
    // on a device or on a node of ours) is left as it is, and its subject
    // too: only a level this process could have set is set back.
    const auto mark = markOn(stream);
    if (!mark) return;
    graph_.writeDefault(stream, ownLevelKey, nullptr, nullptr);
    levelsSent_.erase(stream);
    if (!plays(n.volume, mark->set)) {
        host_.log("pipewire: stream " + std::to_string(stream) + " keeps the level someone gave it since Tolvan set it");
        return;
    }
    // As many volumes as it has channels (the mark has no more): a stream
    // that told of fewer when it was set has the last for each other one.
    std::vector<float> volumes = mark->before;
    volumes.resize(n.volume.volumes.size(), volumes.back());
    const bool mute = mark->mutedBefore;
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

std::optional<OwnLevelMark> OwnLevels::markOn(std::uint32_t subject)
{
    std::string refusal;
    auto mark = ownLevelMark(graph_, subject, refusal);
    if (mark || refusal.empty()) {
        refusedMarks_.erase(subject);
        return mark;
    }
    // Said once for each text: the readers ask on every pass.
    const std::string text = metadataValue(graph_, subject, ownLevelKey).value_or("");
    const auto said = refusedMarks_.find(subject);
    if (said == refusedMarks_.end() || said->second != text) {
        refusedMarks_[subject] = text;
        host_.log("pipewire: ignoring the " + std::string(ownLevelKey) + " mark on " + std::to_string(subject)
            + ", which no process of Tolvan's wrote: " + refusal);
    }
    return std::nullopt;
}

void OwnLevels::forget(std::uint32_t id)
{
    refusedMarks_.erase(id);
    levelsSent_.erase(id);
    startLevelsSet_.erase(id);
    levelInFlight_.erase(id);
}

void OwnLevels::connectionLost()
{
    refusedMarks_.clear();
    levelInFlight_.clear();
    startLevelsSet_.clear();
}

} // namespace platform::pipewire
