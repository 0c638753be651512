#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldState.hpp"

#include "Support/JSONCoding.hpp"

#include <utility>

namespace platform::audio {

namespace json = kelmar::json;

namespace {

struct VolumeControlName {
    VolumeControl control;
    const char* name;
};
constexpr VolumeControlName volumeControlNames[] = {
    {VolumeControl::mainAndChannels, "mainAndChannels"},
    {VolumeControl::main, "main"},
    {VolumeControl::channels, "channels"},
    {VolumeControl::virtualMain, "virtual"},
    {VolumeControl::none, "none"},
};

struct PolicyName {
    ApplicationActivationPolicy policy;
    const char* name;
};
constexpr PolicyName policyNames[] = {
    {ApplicationActivationPolicy::regular, "regular"},
    {ApplicationActivationPolicy::accessory, "accessory"},
    {ApplicationActivationPolicy::prohibited, "prohibited"},
};

} // namespace

// ---- specs -------------------------------------------------------------------

nlohmann::json DeviceSpec::toJSON() const
{
    json::Json out = json::Json::object();
    out["uid"] = uid;
    out["name"] = name;
    out["transport"] = fourCCText(transport);
    out["outputChannels"] = outputChannels;
    out["inputChannels"] = inputChannels;
    out["sampleRate"] = json::encode(nominalSampleRate);
    out["availableSampleRates"] = json::encodeArray(availableSampleRates, [](double r) { return json::encode(r); });
    for (const auto& v : volumeControlNames)
        if (v.control == volumeControl) out["volumeControl"] = v.name;
    out["volume"] = json::encode(volume);
    out["hasMute"] = hasMute;
    out["muted"] = muted;
    out["bufferFrameSizeRange"] = json::Json::array({bufferFrameSizeRange.minimum, bufferFrameSizeRange.maximum});
    out["bufferFrameSize"] = bufferFrameSize;
    out["related"] = json::encodeArrayOf(relatedUIDs);
    return out;
}

DeviceSpec DeviceSpec::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "device");
    DeviceSpec d;
    d.uid = json::required<std::string>(in, "uid");
    if (d.uid.empty()) throw json::DecodingError("uid: must not be empty");
    d.name = json::optional<std::string>(in, "name").value_or(d.uid);
    if (auto t = json::optional<std::string>(in, "transport")) {
        // Accept the four-character code or a friendly name.
        static const std::pair<const char*, std::uint32_t> names[] = {
            {"builtin", kAudioDeviceTransportTypeBuiltIn}, {"usb", kAudioDeviceTransportTypeUSB},
            {"bluetooth", kAudioDeviceTransportTypeBluetooth}, {"bluetoothLE", kAudioDeviceTransportTypeBluetoothLE},
            {"airplay", kAudioDeviceTransportTypeAirPlay}, {"aggregate", kAudioDeviceTransportTypeAggregate},
            {"virtual", kAudioDeviceTransportTypeVirtual}, {"other", kAudioDeviceTransportTypeUnknown}};
        bool found = false;
        for (const auto& [name, code] : names) {
            if (*t == name) {
                d.transport = code;
                found = true;
            }
        }
        if (!found) {
            auto code = fourCCFromText(*t);
            if (!code) throw json::DecodingError("transport: unknown transport " + *t);
            d.transport = *code;
        }
    }
    d.outputChannels = json::optional<std::uint32_t>(in, "outputChannels").value_or(d.outputChannels);
    d.inputChannels = json::optional<std::uint32_t>(in, "inputChannels").value_or(d.inputChannels);
    if (d.outputChannels > 64 || d.inputChannels > 64) throw json::DecodingError("channels: at most 64");
    d.nominalSampleRate = json::optional<double>(in, "sampleRate").value_or(d.nominalSampleRate);
    if (const auto* rates = json::find(in, "availableSampleRates"); rates != nullptr && !rates->is_null())
        d.availableSampleRates = json::decodeArrayOf<double>(*rates, "availableSampleRates");
    if (auto v = json::optional<std::string>(in, "volumeControl")) {
        bool found = false;
        for (const auto& c : volumeControlNames) {
            if (*v == c.name) {
                d.volumeControl = c.control;
                found = true;
            }
        }
        if (!found) throw json::DecodingError("volumeControl: unknown volume control " + *v);
    }
    d.volume = json::optional<float>(in, "volume").value_or(d.volume);
    d.hasMute = json::optional<bool>(in, "hasMute").value_or(d.hasMute);
    d.muted = json::optional<bool>(in, "muted").value_or(d.muted);
    if (const auto* range = json::find(in, "bufferFrameSizeRange"); range != nullptr && !range->is_null()) {
        const auto values = json::decodeArrayOf<double>(*range, "bufferFrameSizeRange");
        if (values.size() != 2) throw json::DecodingError("bufferFrameSizeRange: expected [minimum, maximum]");
        d.bufferFrameSizeRange = {values[0], values[1]};
    }
    d.bufferFrameSize = json::optional<std::uint32_t>(in, "bufferFrameSize").value_or(d.bufferFrameSize);
    if (const auto* related = json::find(in, "related"); related != nullptr && !related->is_null())
        d.relatedUIDs = json::decodeArrayOf<std::string>(*related, "related");
    if (!(d.nominalSampleRate >= 8000 && d.nominalSampleRate <= 384000))
        throw json::DecodingError("sampleRate: must be from 8000 to 384000");
    if (!(d.volume >= 0 && d.volume <= 1)) throw json::DecodingError("volume: must be from 0 to 1");
    return d;
}

ApplicationSpec ApplicationSpec::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "application");
    ApplicationSpec a;
    a.pid = json::optional<std::int32_t>(in, "pid").value_or(0);
    a.bundleID = json::optional<std::string>(in, "bundleID");
    a.name = json::optional<std::string>(in, "name").value_or(a.bundleID.value_or(""));
    if (auto p = json::optional<std::string>(in, "policy")) {
        bool found = false;
        for (const auto& n : policyNames) {
            if (*p == n.name) {
                a.policy = n.policy;
                found = true;
            }
        }
        if (!found) throw json::DecodingError("policy: unknown activation policy " + *p);
    }
    return a;
}

ProcessSpec ProcessSpec::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "process");
    ProcessSpec p;
    p.pid = json::optional<std::int32_t>(in, "pid").value_or(0);
    p.bundleID = json::optional<std::string>(in, "bundleID");
    p.responsiblePID = json::optional<std::int32_t>(in, "responsiblePID");
    p.parentPID = json::optional<std::int32_t>(in, "parentPID");
    if (const auto* d = json::find(in, "devices"); d != nullptr && !d->is_null())
        p.deviceUIDs = json::decodeArrayOf<std::string>(*d, "devices");
    if (const auto* s = json::find(in, "signal"); s != nullptr && !s->is_null()) p.signal = ProcessSignal::fromJSON(*s);
    p.runningOutput = json::optional<bool>(in, "runningOutput").value_or(p.runningOutput);
    p.runningInput = json::optional<bool>(in, "runningInput").value_or(p.runningInput);
    return p;
}

// ---- the whole machine, for the front end -------------------------------------------

nlohmann::json World::describe() const
{
    std::lock_guard lock(state_->mutex);
    const auto& s = *state_;
    json::Json out = json::Json::object();
    json::Json devices = json::Json::array();
    for (const auto& [id, d] : s.devices) {
        json::Json e = d.spec.toJSON();
        e["id"] = id;
        e["alive"] = d.alive;
        e["muted"] = d.muted;
        e["volume"] = json::encode(d.spec.volumeControl == VolumeControl::virtualMain ? d.virtualVolume : d.elementVolume[0]);
        e["bufferFrameSize"] = d.bufferFrames;
        if (d.aggregate) {
            e["aggregate"] = d.description.toDictionary();
            e["owner"] = d.owner;
            e["sampleRate"] = json::encode(s.deviceRate(d));
        }
        devices.push_back(e);
    }
    out["devices"] = devices;
    json::Json processes = json::Json::array();
    for (const auto& [id, p] : s.processes) {
        json::Json e = json::Json::object();
        e["id"] = id;
        e["pid"] = p.spec.pid;
        json::putOptional(e, "bundleID", p.spec.bundleID);
        json::putOptional(e, "responsiblePID", p.spec.responsiblePID);
        e["devices"] = json::encodeArrayOf(p.spec.deviceUIDs);
        e["signal"] = p.spec.signal.toJSON();
        e["runningOutput"] = p.spec.runningOutput;
        e["runningInput"] = p.spec.runningInput;
        e["pidUnreadable"] = p.pidUnreadable;
        processes.push_back(e);
    }
    out["processes"] = processes;
    json::Json apps = json::Json::array();
    for (const auto& [pid, a] : s.applications) {
        json::Json e = json::Json::object();
        e["pid"] = pid;
        json::putOptional(e, "bundleID", a.app.bundleIdentifier);
        e["name"] = a.app.localizedName;
        for (const auto& n : policyNames)
            if (n.policy == a.app.activationPolicy) e["policy"] = n.name;
        e["frontmost"] = pid == s.frontmost;
        apps.push_back(e);
    }
    out["applications"] = apps;
    json::Json taps = json::Json::array();
    for (const auto& [id, t] : s.taps) {
        json::Json e = t.description.toJSON();
        e["id"] = id;
        e["owner"] = t.owner;
        e["held"] = t.held;
        taps.push_back(e);
    }
    out["taps"] = taps;
    json::Json procs = json::Json::array();
    for (const auto& [id, p] : s.ioProcs)
        procs.push_back({{"id", id}, {"device", p.device}, {"owner", p.owner}, {"running", p.running}});
    out["ioProcs"] = procs;
    out["defaultOutput"] = s.defaultOutput;
    out["defaultInput"] = s.defaultInput;
    out["systemOutput"] = s.systemOutput;
    out["asleep"] = s.asleep;
    out["clients"] = s.clients.size();
    out["statistics"] = {{"cycles", s.statistics.cycles}, {"ioCycles", s.statistics.ioCycles},
        {"missedDeadlines", s.statistics.missedDeadlines}};
    return out;
}

} // namespace platform::audio

