#pragma once

// What an import of the other mixer's settings produced.

#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvan {

struct SoundSourceImportOutcome {
    TolvanConfig config;
    AutoDirectList autoDirect;
    std::int64_t importedApps = 0;
    std::int64_t importedEffects = 0;
    std::vector<std::string> skippedEffects;
};

} // namespace tolvan
