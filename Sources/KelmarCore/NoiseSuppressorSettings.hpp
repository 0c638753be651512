#pragma once

// The stored record of the noise suppressor: one amount and an on switch, in
// the form it shares with the leveller.

#include "KelmarCore/AmountSettings.hpp"

namespace kelmar {

using NoiseSuppressorSettings = AmountSettings;

} // namespace kelmar
