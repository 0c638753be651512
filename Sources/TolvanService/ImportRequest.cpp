// Installing a whole imported configuration with its auto-direct list. The
// list is written first and the configuration second; when either write
// fails, the previous configuration and list are put back in force and on
// disk, so a failed import leaves the mixer as it was.

#include "TolvanService/RequestDispatcher.hpp"

#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanRequest.hpp"

namespace tolvan {

std::optional<TolvanReply> RequestDispatcher::handleImportRequest(const TolvanRequest& request)
{
    const auto* r = request.get<TolvanRequest::ImportConfiguration>();
    if (!r) return std::nullopt;
    EngagementEngine& engine = runtime_.engine();
    TolvanConfigStore& store = runtime_.store();

    const TolvanConfig previous = engine.config();
    TolvanConfig imported = r->config;
    // What the user removed from or added to the mixer by hand is theirs.
    imported.hiddenAppIDs = previous.hiddenAppIDs;
    imported.manuallyVisibleAppIDs = previous.manuallyVisibleAppIDs;
    AutoDirectList previousList;
    try {
        previousList = store.loadAutoDirectList();
    } catch (const std::exception&) {
        previousList = engine.autoDirect();
    }

    engine.applyImportedConfig(imported, r->autoDirect);
    std::optional<std::string> failure;
    try {
        store.saveAutoDirectList(r->autoDirect);
        runtime_.saveConfigToDisk(engine.config());
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        engine.applyImportedConfig(previous, previousList);
        try {
            store.saveAutoDirectList(previousList);
        } catch (const std::exception&) {
        }
        try {
            runtime_.saveConfigToDisk(previous);
        } catch (const std::exception&) {
        }
    }
    runtime_.applyDevicePolicies();
    runtime_.syncAUSlots();
    if (failure) return refusedWithStatus("SoundSource settings could not be saved: " + *failure);
    return done("Imported " + std::to_string(engine.config().apps.size()) + " app settings safely.");
}

} // namespace tolvan
