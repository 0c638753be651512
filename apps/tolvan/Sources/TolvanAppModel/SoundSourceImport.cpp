#include "TolvanAppModel/SoundSourceImport.hpp"

#include "TolvanCore/SoundSourceImporter.hpp"

#include "Platform/Plugins/ComponentRegistry.hpp"

namespace tolvan {

SoundSourceImportOutcome importDefaultSoundSourceSettings(const TolvanConfig& base, const AutoDirectList& existing)
{
    // A plug-in slot is kept when this machine has its plug-in.
    auto installed = [](std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer) {
        platform::plugins::ComponentDescription search;
        search.componentType = type;
        search.componentSubType = subtype;
        search.componentManufacturer = manufacturer;
        return !platform::plugins::ComponentRegistry::shared().components(search).empty();
    };
    return SoundSourceImporter::loadDefault(base, existing, installed);
}

} // namespace tolvan
