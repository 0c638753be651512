#include "Simulated/AudioHost/CATapDescription.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"

namespace platform::audio {

namespace json = kelmar::json;

CATapDescription::CATapDescription() : uuid_(kelmar::UUID::make()) {}

CATapDescription CATapDescription::stereoMixdownOfProcesses(std::vector<AudioObjectID> processes)
{
    CATapDescription d;
    d.processes_ = std::move(processes);
    return d;
}

CATapDescription CATapDescription::withProcesses(std::vector<AudioObjectID> processes, std::string deviceUID,
    std::uint32_t stream)
{
    CATapDescription d;
    d.processes_ = std::move(processes);
    d.mixdown_ = false;
    d.deviceUID_ = std::move(deviceUID);
    d.stream_ = stream;
    return d;
}

CATapDescription CATapDescription::stereoGlobalTapButExcludeProcesses(std::vector<AudioObjectID> excluded)
{
    CATapDescription d;
    d.processes_ = std::move(excluded);
    d.exclusive_ = true;
    return d;
}

nlohmann::json CATapDescription::toJSON() const
{
    json::Json out = json::Json::object();
    out["uuid"] = uuid_;
    out["name"] = name_;
    out["private"] = private_;
    out["muteBehavior"] = static_cast<std::uint32_t>(muteBehavior_);
    out["processes"] = json::encodeArrayOf(processes_);
    out["exclusive"] = exclusive_;
    out["mixdown"] = mixdown_;
    out["deviceUID"] = deviceUID_;
    out["stream"] = stream_;
    return out;
}

CATapDescription CATapDescription::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "tap description");
    CATapDescription d;
    d.uuid_ = json::required<std::string>(in, "uuid");
    d.name_ = json::required<std::string>(in, "name");
    d.private_ = json::required<bool>(in, "private");
    const auto mute = json::required<std::uint32_t>(in, "muteBehavior");
    if (mute > 2) throw json::DecodingError("muteBehavior: unknown mute behaviour " + std::to_string(mute));
    d.muteBehavior_ = static_cast<CATapMuteBehavior>(mute);
    d.processes_ = json::decodeArrayOf<AudioObjectID>(json::member(in, "processes"), "processes");
    d.exclusive_ = json::required<bool>(in, "exclusive");
    d.mixdown_ = json::required<bool>(in, "mixdown");
    d.deviceUID_ = json::required<std::string>(in, "deviceUID");
    d.stream_ = json::required<std::uint32_t>(in, "stream");
    return d;
}

} // namespace platform::audio
