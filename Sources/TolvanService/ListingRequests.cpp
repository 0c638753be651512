// Lists only the service can make: the installed applications with its own
// judgement of which play audio, the processes using audio now, the Audio
// Unit effects, and the diagnostics document. None of them changes anything.

#include "TolvanService/ListingRequests.hpp"

#include "TolvanService/AUCatalogue.hpp"
#include "TolvanService/AudioProcessDiscovery.hpp"
#include "TolvanService/AppDirectory.hpp"
#include "TolvanService/Diagnostics.hpp"
#include "TolvanService/RecencyTracker.hpp"
#include "TolvanService/RunningApp.hpp"

#include "TolvanCore/AudioUnitInfo.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/Clock.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace tolvan {

namespace {

nlohmann::json encodeUnits(const std::vector<AudioUnitInfo>& units)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& unit : units) list.push_back(unit.toJSON());
    return list;
}

} // namespace

std::vector<std::uint8_t> ListingRequests::buildDiagnostics()
{
    Diagnostics report;
    report.config = *engine_.config(); // before the status ranks new rows
    report.version = version_.value_or("unknown");
    report.timestamp = kelmar::Clock::secondsSince1970();
    report.status = host_.buildStatus();
    report.healthLog = engine_.healthLog();
    report.auCount = static_cast<std::int64_t>(host_.auCatalogue().units().size());
    report.os = operatingSystemVersionString();
    try {
        const std::string text = report.toJSON().dump();
        return std::vector<std::uint8_t>(text.begin(), text.end());
    } catch (const std::exception&) {
        return {};
    }
}

TolvanReply ListingRequests::on(const R::ListInstalledApps&)
{
    auto apps = AppDirectory::installedApps();
    const auto held = engine_.config();
    const auto& heard = held->historicallyAudibleAppIDs;
    const std::set<std::string> audible(heard.begin(), heard.end());
    nlohmann::json list = nlohmann::json::array();
    for (auto& app : apps) {
        if (audible.contains(app.id)) app.audioCapable = true;
        list.push_back(app.toJSON());
    }
    return ListingRequests::list(list);
}

TolvanReply ListingRequests::on(const R::ListRunningAudioApps&)
{
    // A read now, on this queue; an unreadable process list is empty.
    const auto read = host_.audioDiscovery().probe ? host_.audioDiscovery().probe() : std::nullopt;
    nlohmann::json list = nlohmann::json::array();
    if (read)
        for (const auto& process : read->processes) {
            const RunningApp app{process.bundleID, process.pid, process.isRunning,
                                 host_.recency().secondsSince(process.bundleID)};
            list.push_back(app.toJSON());
        }
    return ListingRequests::list(list);
}

TolvanReply ListingRequests::on(const R::ScanAudioUnits&)
{
    return list(encodeUnits(host_.auCatalogue().rescan()));
}

TolvanReply ListingRequests::on(const R::ListAudioUnits&)
{
    AUCatalogue& catalogue = host_.auCatalogue();
    if (!catalogue.lastScan()) return list(encodeUnits(catalogue.rescan()));
    return list(encodeUnits(catalogue.units()));
}

TolvanReply ListingRequests::on(const R::Diagnostics&)
{
    TolvanReply reply{true, "", std::nullopt, buildDiagnostics()};
    return reply;
}

} // namespace tolvan
