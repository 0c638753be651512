#pragma once

// The client's importer: the other mixer's saved settings read from the
// user's Library, in the terms the client sends to the service.

#include "TolvanAppModel/TolvanClient.hpp"

namespace tolvan {

// Throws with a readable text when no saved mixer can be read.
SoundSourceImportOutcome importDefaultSoundSourceSettings(const TolvanConfig& base, const AutoDirectList& existing);

} // namespace tolvan
