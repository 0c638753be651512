#include "TolvanAppModel/SoundSourceImport.hpp"

#include "TolvanCore/SoundSourceImporter.hpp"

namespace tolvan {

SoundSourceImportOutcome importDefaultSoundSourceSettings(const TolvanConfig& base, const AutoDirectList& existing)
{
    auto result = SoundSourceImporter::loadDefault(base, existing);
    SoundSourceImportOutcome outcome;
    outcome.config = std::move(result.config);
    outcome.autoDirect = std::move(result.autoDirect);
    outcome.importedApps = result.importedApps;
    outcome.importedEffects = result.importedEffects;
    outcome.skippedEffects = std::move(result.skippedEffects);
    return outcome;
}

} // namespace tolvan
