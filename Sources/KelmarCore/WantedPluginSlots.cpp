#include "KelmarCore/WantedPluginSlots.hpp"

namespace kelmar {

std::map<std::string, const EffectSlot*, std::less<>> wantedPluginSlots(const std::vector<ChainSettings>& chains)
{
    std::map<std::string, const EffectSlot*, std::less<>> wanted;
    for (const auto& chain : chains) {
        if (chain.bypassed) continue;
        for (const auto& slot : chain.slots) {
            if (slot.kind != EffectKind::audioUnit || slot.bypassed || !slot.auComponent) continue;
            wanted[slot.id] = &slot;
        }
    }
    return wanted;
}

} // namespace kelmar
