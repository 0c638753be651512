// Installing a whole imported configuration with its auto-direct list. The
// list is written first and the configuration second; when either write
// fails, the previous configuration and list are put back in force (and the
// list on disk), so a failed import leaves the mixer as it was.

#include "TolvanService/ImportRequest.hpp"

#include "TolvanService/AppMutation.hpp"

#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/Log.hpp"
#include "Support/Identifiers.hpp"

namespace tolvan {

namespace {

// What makes an imported configuration unfit to install: too many
// applications, or any identifier the requests themselves would refuse.
// Every identifier ends up in every status, so one oversized or
// control-laden value would be shown as a row or swell every later reply.
std::optional<std::string> importProblem(const TolvanConfig& config)
{
    if (config.apps.size() > TolvanConfig::maximumImportedApps)
        return "the import holds " + std::to_string(config.apps.size()) + " apps; at most " +
               std::to_string(TolvanConfig::maximumImportedApps) + " can be imported.";
    std::optional<std::string> problem;
    // Notes the first problem; `where` says which entry held it.
    const auto check = [&problem](const std::string& where, const std::string& value, const char* noun) {
        if (problem) return;
        if (auto found = kelmar::Identifiers::problem(value, noun)) problem = where + ": " + *found;
    };
    const auto checkIfSet = [&check](const std::string& where, const std::string& value, const char* noun) {
        if (!value.empty()) check(where, value, noun);
    };
    const auto entry = [](const char* list, std::size_t index) { return std::string(list) + " " + std::to_string(index + 1); };
    for (std::size_t i = 0; i < config.apps.size(); ++i) {
        check(entry("app", i), config.apps[i].id, "app identifier");
        checkIfSet(entry("app", i), config.apps[i].redirectUID, "output device identifier");
    }
    // Records other than applications may leave a reference unset; what is
    // set must still be an identifier.
    for (std::size_t i = 0; i < config.devices.size(); ++i)
        checkIfSet(entry("device", i), config.devices[i].id, "device identifier");
    for (std::size_t i = 0; i < config.groups.size(); ++i) {
        checkIfSet(entry("output group", i), config.groups[i].id, "output group identifier");
        for (const auto& member : config.groups[i].members)
            checkIfSet(entry("output group", i), member.id, "device identifier");
    }
    for (std::size_t i = 0; i < config.lanes.size(); ++i) {
        checkIfSet(entry("lane", i), config.lanes[i].id, "lane identifier");
        checkIfSet(entry("lane", i), config.lanes[i].appBundleID, "app identifier");
        checkIfSet(entry("lane", i), config.lanes[i].deviceUID, "device identifier");
    }
    for (std::size_t i = 0; i < config.duckRules.size(); ++i) {
        checkIfSet(entry("Auto-Duck rule", i), config.duckRules[i].id, "rule identifier");
        checkIfSet(entry("Auto-Duck rule", i), config.duckRules[i].triggerBundleID, "app identifier");
        for (const auto& id : config.duckRules[i].duckedBundleIDs)
            checkIfSet(entry("Auto-Duck rule", i), id, "app identifier");
    }
    for (std::size_t i = 0; i < config.focusLinks.size(); ++i)
        checkIfSet(entry("Focus link", i), config.focusLinks[i].id, "link identifier");
    for (const auto& id : config.historicallyAudibleAppIDs) check("the audible apps", id, "app identifier");
    for (const auto& [id, at] : config.audibleAppLastHeardAt) check("the audible apps", id, "app identifier");
    return problem;
}

} // namespace

TolvanReply ImportRequest::on(const R::ImportConfiguration& r)
{
    if (const auto problem = importProblem(r.config))
        return host_.refusedWithStatus("SoundSource settings could not be imported: " + *problem);
    EngagementEngine& engine = engine_;
    TolvanConfigStore& store = store_;

    const auto previousHeld = engine.config();
    const TolvanConfig& previous = *previousHeld;
    TolvanConfig imported = r.config;
    // What the user removed from or added to the mixer by hand is theirs.
    imported.hiddenAppIDs = previous.hiddenAppIDs;
    imported.manuallyVisibleAppIDs = previous.manuallyVisibleAppIDs;
    AutoDirectList previousList;
    try {
        previousList = store.loadAutoDirectList();
    } catch (const std::exception&) {
        previousList = engine.snapshot().autoDirect;
    }

    engine.applyImportedConfig(imported, r.autoDirect);
    bool listWritten = false;
    std::optional<std::string> failure;
    try {
        store.saveAutoDirectList(r.autoDirect);
        listWritten = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // A failed save leaves the stored configuration as it was (an
    // unreadable one included): only the engine and the list go back.
    if (!failure) failure = host_.saveConfig(*engine.config());
    if (failure) {
        engine.applyImportedConfig(previous, previousList);
        if (listWritten) {
            try {
                store.saveAutoDirectList(previousList);
            } catch (const std::exception& error) {
                Log::info(std::string("tolvan: could not put the auto-direct list back after a failed import: ") +
                          error.what());
                *failure += std::string("; the previous auto-direct list could not be put back: ") + error.what();
            }
        }
    }
    host_.applyDevicePolicies();
    host_.syncAUSlots();
    if (failure) return host_.refusedWithStatus("SoundSource settings could not be saved: " + *failure);
    return host_.done("Imported " + std::to_string(engine.config()->apps.size()) + " app settings safely.");
}

} // namespace tolvan
