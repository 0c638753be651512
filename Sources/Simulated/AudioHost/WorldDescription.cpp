#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldState.hpp"

#include "Support/JSONCoding.hpp"

namespace platform::audio {

namespace json = kelmar::json;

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
    for (const auto& app : workspace_.runningApplications()) {
        json::Json e = json::Json::object();
        e["pid"] = app.processIdentifier;
        json::putOptional(e, "bundleID", app.bundleIdentifier);
        e["name"] = app.localizedName;
        e["policy"] = activationPolicyName(app.activationPolicy);
        e["frontmost"] = app.processIdentifier == workspace_.frontmostPID();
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
    out["asleep"] = workspace_.isAsleep();
    out["clients"] = s.clients.size();
    out["statistics"] = {{"cycles", s.statistics.cycles}, {"ioCycles", s.statistics.ioCycles},
        {"missedDeadlines", s.statistics.missedDeadlines}};
    return out;
}

} // namespace platform::audio

