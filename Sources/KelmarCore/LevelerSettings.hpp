#pragma once

// The stored record of the leveller ("Magic Boost"): one amount and an on
// switch, in the form it shares with the noise suppressor.

#include "KelmarCore/AmountSettings.hpp"

namespace kelmar {

using LevelerSettings = AmountSettings;

} // namespace kelmar
