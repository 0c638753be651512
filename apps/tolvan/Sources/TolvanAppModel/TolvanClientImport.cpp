#include "TolvanAppModel/TolvanClientImport.hpp"

#include "Support/Error.hpp"

#include <exception>
#include <utility>

namespace tolvan {

TolvanClientImport::TolvanClientImport(Port& port, Importer importer) : port_(port), importer_(std::move(importer)) {}

void TolvanClientImport::run(std::function<void(bool)> completion)
{
    SoundSourceImportOutcome result;
    try {
        if (!importer_) throw kelmar::Error("There are no SoundSource settings to import.");
        result = importer_(port_.localConfig(), port_.storedAutoDirect());
    } catch (const std::exception& error) {
        port_.reportFailure(error.what());
        summary_ = error.what();
        succeeded_ = false;
        port_.changed();
        if (completion) completion(false);
        return;
    }
    auto succeed = [this, result, completion] {
        port_.editLocalConfig([&](TolvanConfig& local) { local = result.config; });
        std::string summary = "Imported " + std::to_string(result.importedApps) + " apps.";
        if (result.importedEffects != 0)
            summary += " " + std::to_string(result.importedEffects) + " useful effect setting(s) came across.";
        else
            summary += " Flat/default effects stayed on the direct path.";
        if (!result.skippedEffects.empty())
            summary += " " + std::to_string(result.skippedEffects.size()) + " proprietary preset(s) need review.";
        summary_ = summary;
        succeeded_ = true;
        port_.changed();
        port_.syncLocalConfigSoon();
        if (completion) completion(true);
    };
    auto reject = [this, completion] {
        summary_ = "Nothing was changed because the audio service rejected the import.";
        succeeded_ = false;
        port_.changed();
        if (completion) completion(false);
    };
    port_.send(TolvanRequest::ImportConfiguration{result.config, result.autoDirect}, succeed, reject);
}

} // namespace tolvan
