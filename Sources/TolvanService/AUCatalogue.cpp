#include "TolvanService/AUCatalogue.hpp"

#include "TolvanCore/Text.hpp"
#include "TolvanCore/Log.hpp"

#include "Support/Clock.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "Platform/Plugins/LV2ScanCache.hpp"

#include <algorithm>
#include <string>

namespace tolvan {

namespace plugins = platform::plugins;

// The process's registry is filled (installed plug-ins found) at its first
// scan, not when the service starts.
AUCatalogue::AUCatalogue()
    : now_(kelmar::Clock::secondsSince1970),
      discover_([] {
          plugins::lv2::registerComponents(plugins::ComponentRegistry::shared(), std::nullopt, plugins::lv2::defaultScanCacheFile());
      })
{
}

AUCatalogue::AUCatalogue(plugins::ComponentRegistry& registry, Clock now, Discover discover)
    : registry_(&registry), now_(std::move(now)), discover_(std::move(discover))
{
}

std::vector<AudioUnitInfo> AUCatalogue::rescan()
{
    auto& registry = registry_ != nullptr ? *registry_ : plugins::ComponentRegistry::shared();
    // The registry found what was installed when it was made.
    if (lastScan_ && discover_) discover_();
    std::vector<plugins::Component> components = registry.components({plugins::componentTypeEffect, 0, 0, 0, 0});
    const auto musicEffects = registry.components({plugins::componentTypeMusicEffect, 0, 0, 0, 0});
    components.insert(components.end(), musicEffects.begin(), musicEffects.end());

    const double scannedAt = now_();
    std::vector<AudioUnitInfo> units;
    units.reserve(components.size());
    for (const auto& component : components) {
        if (!component.listed) continue;
        AudioUnitInfo info;
        info.key = kelmar::AUComponentKey{component.description.componentType,
            component.description.componentSubType, component.description.componentManufacturer, component.name,
            component.manufacturerName};
        info.id = AudioUnitInfo::identifier(info.key);
        info.favorite = false;
        info.lastScanAt = scannedAt;
        units.push_back(std::move(info));
    }

    std::stable_sort(units.begin(), units.end(), [](const AudioUnitInfo& a, const AudioUnitInfo& b) {
        const auto maker = Text::canonicalCompare(a.key.manufacturerName, b.key.manufacturerName);
        if (maker != Text::Ordering::same) return maker == Text::Ordering::ascending;
        return Text::canonicalCompare(a.key.name, b.key.name) == Text::Ordering::ascending;
    });

    units_ = units;
    lastScan_ = now_();
    Log::info("tolvan: plug-in rescan found " + std::to_string(units.size()) + " effects");
    return units;
}

} // namespace tolvan
