#pragma once

// The plug-in slots a set of chains wants hosted, by id: those of the
// plug-in kind that name a component, neither they nor their chain
// bypassed; a later slot with the same id wins. The service checks each
// one out of process, a tap worker hosts them; both ask this.

#include "KelmarCore/ChainSettings.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelmar {

// The slots point into `chains`.
std::map<std::string, const EffectSlot*, std::less<>> wantedPluginSlots(const std::vector<ChainSettings>& chains);

} // namespace kelmar
