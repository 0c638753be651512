#include "Platform/PipeWire/GraphMirrorReading.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/Process/ProcessName.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::pipewire {

namespace {

// The parent of process `pid`, as the process table says.
std::optional<std::int32_t> parentProcess(std::int32_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    // "pid (command) state parent ...": the command may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    std::int32_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
}


// Factories with which the daemon makes a node of its own for a client
// (what it makes through "client-node" is the client's node, named as such).
bool makesNodesOfItsOwn(const std::string& factory) { return factory == "adapter" || factory == "spa-node-factory"; }

} // namespace

// ---- reading ----------------------------------------------------------------------

const GraphMirrorReading::Object* GraphMirrorReading::node(std::uint32_t id) const
{
    const auto it = tables_.nodes.find(id);
    return it == tables_.nodes.end() ? nullptr : it->second.get();
}

const GraphMirrorReading::Object* GraphMirrorReading::clientOf(const Object& n) const
{
    const auto clientID = integerProperty(n.props, "client.id");
    if (!clientID) return nullptr;
    const auto it = tables_.clients.find(static_cast<std::uint32_t>(*clientID));
    return it == tables_.clients.end() ? nullptr : it->second.get();
}

const Properties& GraphMirrorReading::deviceProps(const Object& n) const
{
    static const Properties none;
    const auto deviceID = integerProperty(n.props, "device.id");
    if (!deviceID) return none;
    const auto it = tables_.devices.find(static_cast<std::uint32_t>(*deviceID));
    return it == tables_.devices.end() ? none : it->second->props;
}

const GraphMirrorReading::Object* GraphMirrorReading::nodeNamed(const std::string& name) const
{
    for (const auto& [id, n] : tables_.nodes)
        if (property(n->props, "node.name") == name) return n.get();
    return nullptr;
}

bool GraphMirrorReading::isOurs(const Object& n) const
{
    if (!property(n.props, privateKey)) return false;
    if (const auto factory = integerProperty(n.props, "factory.id")) {
        const auto it = tables_.factories.find(static_cast<std::uint32_t>(*factory));
        if (it != tables_.factories.end() && makesNodesOfItsOwn(it->second)) {
            const auto serial = integerProperty(n.props, "object.serial");
            if (!serial || tables_.ownNodeSerials.count(*serial) == 0) return false;
            // The daemon names the client that made a node unless the node
            // lingers past it (as the hold sinks do): one that names another
            // client's is that client's, whatever a record says of it.
            if (!integerProperty(n.props, "client.id")) return true;
        }
    }
    const Object* client = clientOf(n);
    if (client == nullptr) return false;
    if (!client->ofTheService) {
        const auto pid = integerProperty(client->props, "pipewire.sec.pid");
        // Not answered for good before the daemon has said which process the
        // client is. A tap worker binds another process's client only once a
        // node of it is there, and the client's properties come a moment
        // after the node's: a pass in between took a replacement's filter
        // for another program's from then on, so the worker being replaced
        // never heard silence for it, and its application was heard on the
        // old device and the new one until the service retired that worker.
        if (!pid) return false;
        client->ofTheService = *pid > 0 && *pid <= INT32_MAX && isServiceProcess(static_cast<std::int32_t>(*pid));
    }
    return *client->ofTheService;
}

bool GraphMirrorReading::isOwnHold(const Object& n) const
{
    // Not by the device it stands in for: one made for an application that
    // is not running names none, and the daemon keeps no empty property.
    return isHoldName(property(n.props, "node.name")) && property(n.props, PW_KEY_MEDIA_CLASS) == holdMediaClass
        && isOurs(n);
}

const std::vector<const GraphMirrorReading::Object*>& GraphMirrorReading::holdNamedNodes() const
{
    if (holdNamedRevision_ == graph_.revision()) return holdNamed_;
    holdNamed_.clear();
    for (const auto& [id, n] : tables_.nodes)
        if (isHoldName(property(n->props, "node.name"))) holdNamed_.push_back(n.get());
    holdNamedRevision_ = graph_.revision();
    return holdNamed_;
}

const GraphMirrorReading::Object* GraphMirrorReading::ownHold(const std::string& name) const
{
    const Object* found = nullptr;
    const auto serial = [](const Object& n) { return integerProperty(n.props, "object.serial").value_or(0); };
    for (const Object* n : holdNamedNodes())
        if (property(n->props, "node.name") == name && isOwnHold(*n) && (found == nullptr || serial(*n) > serial(*found)))
            found = n;
    return found;
}

std::optional<std::string> GraphMirrorReading::holdTarget(const std::string& name) const
{
    const Object* hold = ownHold(name);
    if (hold == nullptr) return std::nullopt;
    const auto serial = property(hold->props, "object.serial");
    if (serial) ownHoldNames_[*serial] = name;
    return serial;
}

std::optional<std::string> GraphMirrorReading::holdNamedBy(const std::optional<std::string>& target) const
{
    if (!target || target->empty()) return std::nullopt;
    if (isHoldName(target)) return target;
    if (const auto known = ownHoldNames_.find(*target); known != ownHoldNames_.end()) return known->second;
    if (target->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    for (const Object* n : holdNamedNodes()) {
        if (property(n->props, "object.serial") != *target || !isOwnHold(*n)) continue;
        const auto name = property(n->props, "node.name");
        ownHoldNames_[*target] = *name;
        return name;
    }
    return std::nullopt;
}

void GraphMirrorReading::rememberOwnHolds()
{
    for (const Object* n : holdNamedNodes()) {
        const auto serial = property(n->props, "object.serial");
        if (serial && ownHoldNames_.count(*serial) == 0 && isOwnHold(*n))
            ownHoldNames_[*serial] = *property(n->props, "node.name");
    }
}

bool GraphMirrorReading::seesUnrecordedHold() const
{
    for (const Object* n : holdNamedNodes()) {
        if (property(n->props, PW_KEY_MEDIA_CLASS) != holdMediaClass) continue;
        const auto serial = integerProperty(n->props, "object.serial");
        if (serial && tables_.ownNodeSerials.count(*serial) == 0) return true;
    }
    return false;
}

bool GraphMirrorReading::isServiceProcess(std::int32_t pid) const
{
    if (pid <= 0) return false;
    const std::int32_t self = ::getpid();
    const std::int32_t service = graph_.serviceProcess() > 0 ? graph_.serviceProcess() : self;
    if (pid == service || pid == self) return true;
    const auto parent = parentProcess(pid);
    if (parent && (*parent == service || *parent == self)) return true;
    // A tap worker of an earlier run, or of the next: this user's process of
    // the tap worker's program.
    return !graph_.workerExecutable().empty() && platform::process::programOf(pid) == graph_.workerExecutable();
}

bool GraphMirrorReading::isAudioSystemStream(const Object& n) const
{
    static const Properties none;
    const Object* client = clientOf(n);
    return pipewire::isAudioSystemStream(n.props, client != nullptr ? client->props : none, [client](std::int32_t pid) {
        if (client == nullptr) return isAudioServer(pid);
        if (!client->audioSystemProcess) client->audioSystemProcess = isAudioServer(pid);
        return *client->audioSystemProcess;
    });
}

bool GraphMirrorReading::waitsForASink(const Object& n) const
{
    static const Properties none;
    const Object* client = clientOf(n);
    return pipewire::waitsForASink(n.props, client != nullptr ? client->props : none, [client](std::int32_t pid) {
        if (client == nullptr) return isAudioServer(pid);
        if (!client->audioSystemProcess) client->audioSystemProcess = isAudioServer(pid);
        return *client->audioSystemProcess;
    });
}

VolumeState GraphMirrorReading::volumeOf(const Object& n, const Object** device, std::optional<Route>* route) const
{
    const auto deviceID = integerProperty(n.props, "device.id");
    const auto it = deviceID ? tables_.devices.find(static_cast<std::uint32_t>(*deviceID)) : tables_.devices.end();
    if (it != tables_.devices.end()) {
        if (auto found = routeOfNode(it->second->routes, n.props, nodeKind(n.props) != NodeKind::source)) {
            if (device != nullptr) *device = it->second.get();
            if (route != nullptr) *route = found;
            return found->state;
        }
    }
    if (device != nullptr) *device = nullptr;
    return n.volume;
}

std::uint32_t GraphMirrorReading::portCount(std::uint32_t nodeID, bool output) const
{
    std::uint32_t count = 0;
    for (const auto& [id, port] : tables_.ports)
        if (port.node == nodeID && port.output == output && !port.monitor) ++count;
    return count;
}

std::uint32_t GraphMirrorReading::channels(const Object& n) const
{
    if (n.formatChannels != 0) return n.formatChannels;
    const NodeKind kind = nodeKind(n.props);
    const std::uint32_t counted = portCount(n.id, kind == NodeKind::source);
    if (counted != 0) return counted;
    return static_cast<std::uint32_t>(integerProperty(n.props, "audio.channels").value_or(0));
}

double GraphMirrorReading::graphRate() const
{
    if (const auto forced = forcedGraphRate()) return *forced;
    const auto it = tables_.settings.find("clock.rate");
    const double rate = it == tables_.settings.end() ? 0 : std::atof(it->second.c_str());
    return plausibleSampleRate(rate) ? rate : fallbackRate;
}

std::optional<double> GraphMirrorReading::forcedGraphRate() const
{
    const auto it = tables_.settings.find("clock.force-rate");
    const double rate = it == tables_.settings.end() ? 0 : std::atof(it->second.c_str());
    return plausibleSampleRate(rate) ? std::optional(rate) : std::nullopt;
}

std::optional<double> GraphMirrorReading::forcedRate(const Object& n) const
{
    const auto name = property(n.props, "node.name");
    if (!name) return std::nullopt;
    for (const auto& [id, node] : tables_.nodes) {
        if (!isOurs(*node) || property(node->props, forcedRateKey) != name) continue;
        const auto rate = integerProperty(node->props, "node.force-rate");
        if (rate && plausibleSampleRate(static_cast<double>(*rate))) return static_cast<double>(*rate);
    }
    return std::nullopt;
}

double GraphMirrorReading::rate(const Object& n) const
{
    if (const auto forced = forcedGraphRate()) return *forced;
    if (const auto forced = forcedRate(n)) return *forced;
    return plausibleSampleRate(n.formatRate) ? n.formatRate : graphRate();
}

std::uint32_t GraphMirrorReading::graphQuantum() const
{
    for (const char* key : {"clock.force-quantum", "clock.quantum"}) {
        const auto it = tables_.settings.find(key);
        if (it == tables_.settings.end()) continue;
        const long value = std::atol(it->second.c_str());
        if (value >= minQuantum && value <= maxQuantum) return static_cast<std::uint32_t>(value);
    }
    return fallbackQuantum;
}

std::uint32_t GraphMirrorReading::longestQuantumAhead() const
{
    const auto setting = [&](const char* key) -> std::uint32_t {
        const auto it = tables_.settings.find(key);
        if (it == tables_.settings.end()) return 0;
        const long value = std::atol(it->second.c_str());
        return value > 0 && value <= static_cast<long>(maxQuantum) * 16 ? static_cast<std::uint32_t>(value) : 0;
    };
    std::uint32_t longest = setting("clock.force-quantum");
    if (longest == 0) longest = std::max(setting("clock.max-quantum"), setting("clock.quantum"));
    if (longest == 0) longest = fallbackMaxQuantum;
    return std::clamp(longest, minQuantum, maxQuantum);
}

std::optional<std::string> GraphMirrorReading::defaultName(const char* key) const
{
    const auto subject = tables_.defaults.find(PW_ID_CORE);
    if (subject == tables_.defaults.end()) return std::nullopt;
    const auto it = subject->second.find(key);
    if (it == subject->second.end()) return std::nullopt;
    return defaultNodeName(it->second);
}

std::optional<std::string> GraphMirrorReading::target(std::uint32_t stream) const
{
    const auto subject = tables_.defaults.find(stream);
    if (subject == tables_.defaults.end()) return std::nullopt;
    const auto it = subject->second.find("target.object");
    if (it == subject->second.end()) return std::nullopt;
    return it->second;
}

std::vector<std::uint32_t> GraphMirrorReading::portsOf(std::uint32_t nodeID, bool output, bool monitor) const
{
    // In channel order: a port's index is its channel's place in the node's
    // format (FL FR FC LFE RL RR), which no ordering of the names gives.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const auto& [id, port] : tables_.ports)
        if (port.node == nodeID && port.output == output && port.monitor == monitor) found.emplace_back(port.index, id);
    std::sort(found.begin(), found.end());
    std::vector<std::uint32_t> ids;
    for (const auto& [index, id] : found) ids.push_back(id);
    return ids;
}

} // namespace platform::pipewire
