#include "Simulated/AudioHost/WorldDescription.hpp"

#include "Support/JSONCoding.hpp"

namespace platform::audio {

namespace json = kelmar::json;

nlohmann::json WorldDescription::describe() const
{
    const WorldDevices& devices = port_.devices();
    const WorldStatistics statistics = port_.statistics();
    json::Json out = json::Json::object();
    out["devices"] = this->devices();
    out["processes"] = processes();
    out["applications"] = applications();
    out["taps"] = taps();
    out["ioProcs"] = ioProcs();
    out["defaultOutput"] = devices.defaultOutput();
    out["defaultInput"] = devices.defaultInput();
    out["systemOutput"] = devices.systemOutput();
    out["asleep"] = port_.workspace().isAsleep();
    out["clients"] = port_.clientCount();
    out["statistics"] = {{"cycles", statistics.cycles}, {"ioCycles", statistics.ioCycles},
        {"missedDeadlines", statistics.missedDeadlines}};
    return out;
}

nlohmann::json WorldDescription::devices() const
{
    const WorldDevices& devices = port_.devices();
    json::Json out = json::Json::array();
    for (const auto& [id, d] : devices.all()) {
        json::Json e = d.spec.toJSON();
        e["id"] = id;
        e["alive"] = d.alive;
        e["muted"] = d.muted;
        e["volume"] = json::encode(d.spec.volumeControl == VolumeControl::virtualMain ? d.virtualVolume : d.elementVolume[0]);
        e["bufferFrameSize"] = d.bufferFrames;
        if (d.aggregate) {
            e["aggregate"] = d.description.toDictionary();
            e["owner"] = d.owner;
            e["sampleRate"] = json::encode(devices.rate(d));
        }
        out.push_back(e);
    }
    return out;
}

nlohmann::json WorldDescription::processes() const
{
    json::Json out = json::Json::array();
    for (const auto& [id, p] : port_.processes().all()) {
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
        out.push_back(e);
    }
    return out;
}

nlohmann::json WorldDescription::applications() const
{
    const WorldWorkspace& workspace = port_.workspace();
    json::Json out = json::Json::array();
    for (const auto& app : workspace.runningApplications()) {
        json::Json e = json::Json::object();
        e["pid"] = app.processIdentifier;
        json::putOptional(e, "bundleID", app.bundleIdentifier);
        e["name"] = app.localizedName;
        e["policy"] = activationPolicyName(app.activationPolicy);
        e["frontmost"] = app.processIdentifier == workspace.frontmostPID();
        out.push_back(e);
    }
    return out;
}

nlohmann::json WorldDescription::taps() const
{
    json::Json out = json::Json::array();
    for (const auto& [id, t] : port_.taps().all()) {
        json::Json e = t.description.toJSON();
        e["id"] = id;
        e["owner"] = t.owner;
        e["held"] = t.held;
        out.push_back(e);
    }
    return out;
}

nlohmann::json WorldDescription::ioProcs() const
{
    json::Json out = json::Json::array();
    for (const auto& [id, p] : port_.ioProcs().all())
        out.push_back({{"id", id}, {"device", p.device}, {"owner", p.owner}, {"running", p.running}});
    return out;
}

} // namespace platform::audio
