#include "TolvanService/AUCatalogue.hpp"

#include "TolvanService/Log.hpp"

#include "TolvanCore/Text.hpp"

#include "Support/Clock.hpp"
#include "Platform/AudioUnits/ComponentRegistry.hpp"
#include "Platform/AudioUnits/FourCharCode.hpp"

#include <algorithm>
#include <string>

namespace tolvan {

namespace au = platform::audiounits;

AUCatalogue::AUCatalogue() : AUCatalogue(au::ComponentRegistry::shared(), kelmar::Clock::secondsSince1970) {}

AUCatalogue::AUCatalogue(au::ComponentRegistry& registry, Clock now) : registry_(&registry), now_(std::move(now)) {}

std::vector<AudioUnitInfo> AUCatalogue::rescan()
{
    std::vector<au::Component> components = registry_->components({au::componentTypeEffect, 0, 0, 0, 0});
    const auto musicEffects = registry_->components({au::componentTypeMusicEffect, 0, 0, 0, 0});
    components.insert(components.end(), musicEffects.begin(), musicEffects.end());

    const double scannedAt = now_();
    std::vector<AudioUnitInfo> units;
    units.reserve(components.size());
    for (const auto& component : components) {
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
    Log::info("tolvan: AU rescan found " + std::to_string(units.size()) + " effects");
    return units;
}

} // namespace tolvan
