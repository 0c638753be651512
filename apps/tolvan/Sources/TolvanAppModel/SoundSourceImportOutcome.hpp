#pragma once

// What an import of the other mixer's settings produced: the importer's own
// result, so the application keeps no second copy of its fields.

#include "TolvanCore/SoundSourceImporter.hpp"

namespace tolvan {

using SoundSourceImportOutcome = SoundSourceImportResult;

} // namespace tolvan
