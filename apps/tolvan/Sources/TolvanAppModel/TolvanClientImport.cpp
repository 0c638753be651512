#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/TolvanClientParts.hpp"

#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include <exception>

namespace tolvan {

using namespace clientparts;

// ---- Import of the other mixer's settings

void TolvanClient::importSoundSourceSettings(std::function<void(bool)> completion)
{
    SoundSourceImportOutcome result;
    try {
        if (!environment_.importer) throw kelmar::Error("There are no SoundSource settings to import.");
        result = environment_.importer(localConfig_, store_->loadAutoDirectList());
    } catch (const std::exception& error) {
        setLastError(error.what());
        soundSourceImportSummary_ = error.what();
        soundSourceImportSucceeded_ = false;
        Q_EMIT changed();
        if (completion) completion(false);
        return;
    }
    auto succeed = [this, result, completion] {
        localConfig_ = result.config;
        std::string summary = "Imported " + std::to_string(result.importedApps) + " apps.";
        if (result.importedEffects != 0)
            summary += " " + std::to_string(result.importedEffects) + " useful effect setting(s) came across.";
        else
            summary += " Flat/default effects stayed on the direct path.";
        if (!result.skippedEffects.empty())
            summary += " " + std::to_string(result.skippedEffects.size()) + " proprietary preset(s) need review.";
        soundSourceImportSummary_ = summary;
        soundSourceImportSucceeded_ = true;
        Q_EMIT changed();
        syncLocalConfigSoon();
        if (completion) completion(true);
    };
    auto reject = [this, completion] {
        soundSourceImportSummary_ = "Nothing was changed because the audio service rejected the import.";
        soundSourceImportSucceeded_ = false;
        Q_EMIT changed();
        if (completion) completion(false);
    };
    send(TolvanRequest::ImportConfiguration{result.config, result.autoDirect}, succeed, reject);
}

} // namespace tolvan
