#include "Platform/PipeWire/StreamHolds.hpp"

#include "Platform/PipeWire/HoldRecord.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"

#include "Support/FileIO.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace platform::pipewire {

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
        // The mark of a move that a worker with no service left kept as it
        // let the stream go (see keepLevelAsLetGo) comes along while the
        // stream is still sent there: its process then reports that device,
        // and the service follows it. One sent elsewhere since was sent by
        // the user's later choice.
        if (const auto movedTo = metadataValue(graph_, stream, movedToKey); movedTo && deviceSentTo(graph_, current, false) != movedTo) {
            graph_.writeDefault(stream, movedToKey, nullptr, nullptr);
            graph_.defaults[stream].erase(movedToKey);
        }
        // Let go where its tap played by a worker with no service left, and
        // still sent there: it goes back where it was sent before that.
        auto previous = current;
        if (const auto letGo = metadataValue(graph_, stream, letGoToKey)) {
            const auto mark = nlohmann::json::parse(*letGo, nullptr, false);
            if (mark.is_object() && mark.value("to", nlohmann::json()) == current.value_or("")) {
                const auto before = mark.value("before", nlohmann::json());
                previous = before.is_string() ? std::optional(before.get<std::string>()) : std::nullopt;
            }
            graph_.writeDefault(stream, letGoToKey, nullptr, nullptr);
            graph_.defaults[stream].erase(letGoToKey);
        }
        graph_.writeDefault(stream, previousTargetKey, "Spa:String", previous.value_or("").c_str());
        graph_.defaults[stream][previousTargetKey] = previous.value_or("");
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
    // while still marked takes that for another tool's move. A move its tap
    // had yet to follow keeps its own mark beside the target it goes to (the
    // device the move sent it to) when no service is left to follow it.
    if (movesOutliveTheTap_ && metadataValue(graph_, stream, movedToKey)) {
        graph_.writeDefault(stream, previousTargetKey, nullptr, nullptr);
        graph_.defaults[stream].erase(previousTargetKey);
        streams_.erase(stream);
    } else {
        forgetMove(stream);
    }
    setTarget(stream, previous);
    if (previous) streams_[stream] = {Stream::State::sent, *previous, true, std::nullopt, *previous};
}

void StreamHolds::letGoWhereItsTapPlays(const TapScope& tap)
{
    const GraphMirror::Object* device = tap.device.empty() ? nullptr : graph_.nodeNamed(tap.device);
    if (device == nullptr || graph_.defaultMetadata == nullptr) return;
    const NodeKind kind = nodeKind(device->props);
    if (kind != NodeKind::sink && kind != NodeKind::duplex) return;
    for (const std::uint32_t stream : tappedStreams(owners_, tap)) {
        const auto known = streams_.find(stream);
        // A move its tap had yet to follow goes where it was sent (see
        // keepLevelAsLetGo); one another tool sent elsewhere is theirs.
        if (known == streams_.end() || known->second.state != Stream::State::held || metadataValue(graph_, stream, movedToKey))
            continue;
        // Where it goes back to: the target it had before it was held, else
        // the default output.
        const auto before = metadataValue(graph_, stream, previousTargetKey);
        auto goesTo = deviceSentTo(graph_, before && before->empty() ? std::nullopt : before, false);
        if (goesTo == "-1") goesTo = graph_.defaultName("default.audio.sink");
        if (goesTo == tap.device) continue;
        const nlohmann::json mark{{"to", tap.device},
            {"before", before && !before->empty() ? nlohmann::json(*before) : nlohmann::json()}};
        const std::string text = mark.dump();
        graph_.writeDefault(stream, letGoToKey, "Spa:String:JSON", text.c_str());
        graph_.defaults[stream][letGoToKey] = text;
        graph_.writeDefault(stream, previousTargetKey, "Spa:String", tap.device.c_str());
        graph_.defaults[stream][previousTargetKey] = tap.device;
        log("pipewire: stream " + std::to_string(stream) + " goes to " + loggable(tap.device)
            + ", where its tap plays it, as it is let go");
    }
}

void StreamHolds::forgetMove(std::uint32_t stream)
{
    if (metadataValue(graph_, stream, movedToKey)) {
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

// ---- the record of the keeper's hold sinks -------------------------------------------

void StreamHolds::readRecord()
{
    if (recordFile_.empty() || !graph_.daemonCookie || recordRead_ == graph_.daemonCookie) return;
    recordRead_ = graph_.daemonCookie;
    const auto reading = readHoldRecord(recordFile_);
    // A worker reads it again as long as a node it does not name takes a
    // hold sink's name: why it is ignored is said once.
    const bool toldAlready = reading.ignored == recordIgnored_;
    recordIgnored_ = reading.ignored;
    if (!reading.ignored.empty()) {
        if (!toldAlready)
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
        // The daemon made it for this keeper: the node its proxy is bound to,
        // of the name it was made with. A node another client made on that
        // number once ours went (the daemon gives a freed number to the next
        // object) is not.
        if (hold == nullptr || property(hold->props, "node.name") != name) continue;
        if (const auto serial = integerProperty(hold->props, "object.serial"))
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
    linkedElsewhere_.erase(id);
    // The daemon gives a removed link's id to the next link it makes: a link
    // to a hold sink that goes and comes back on the same id within one
    // batch of news is a new link (see hearMissedSendBacks).
    holdLinks_.erase(id);
    levelsSent_.erase(id);
    startLevelsSet_.erase(id);
    quieted_.erase(id);
    liftedHere_.erase(id);
    levelInFlight_.erase(id);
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
    linkedElsewhere_.clear();
    holdLinks_.clear();
    for (const auto& [stream, link] : starting_) pw_proxy_destroy(link);
    starting_.clear();
    quieted_.clear();
    liftedHere_.clear();
    levelInFlight_.clear();
    startLevelsSet_.clear();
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