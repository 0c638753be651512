#include "KelmarCore/PluginPreset.hpp"

#include "PropertyLists/PropertyListSerialization.hpp"

namespace kelmar {

std::variant<kelmar::PropertyListDictionary, std::string> PluginPreset::read(
    const std::vector<std::uint8_t>& data)
{
    try {
        kelmar::PropertyListValue value = kelmar::PropertyListSerialization::read(data);
        if (const auto* dict = value.dictionary()) return *dict;
        return std::string("plug-in preset is not a property-list dictionary");
    } catch (const kelmar::PropertyListError& error) {
        return std::string("format/allocate: ") + error.what();
    }
}

} // namespace kelmar
