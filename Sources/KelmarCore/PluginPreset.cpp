#include "KelmarCore/PluginPreset.hpp"

#include "Platform/AudioUnits/PropertyListSerialization.hpp"

namespace kelmar {

std::variant<platform::audiounits::PropertyListDictionary, std::string> PluginPreset::read(
    const std::vector<std::uint8_t>& data)
{
    try {
        platform::audiounits::PropertyListValue value = platform::audiounits::PropertyListSerialization::read(data);
        if (const auto* dict = value.dictionary()) return *dict;
        return std::string("plug-in preset is not a property-list dictionary");
    } catch (const platform::audiounits::PropertyListError& error) {
        return std::string("format/allocate: ") + error.what();
    }
}

} // namespace kelmar
