#include "TolvanAppModel/AuxiliaryDestination.hpp"

namespace tolvan {

std::string rawValue(AuxiliaryDestination d)
{
    switch (d) {
    case AuxiliaryDestination::devices: return "devices";
    case AuxiliaryDestination::configs: return "configs";
    case AuxiliaryDestination::groups: return "groups";
    case AuxiliaryDestination::settings: return "settings";
    }
    return "devices";
}

std::optional<AuxiliaryDestination> auxiliaryDestinationFromRawValue(const std::string& raw)
{
    for (auto d : allAuxiliaryDestinations)
        if (rawValue(d) == raw) return d;
    return std::nullopt;
}

AuxiliaryWindowSpec windowSpec(AuxiliaryDestination d)
{
    switch (d) {
    case AuxiliaryDestination::devices: return {"Audio Devices", 760, 500};
    case AuxiliaryDestination::configs: return {"Scenes", 500, 380};
    case AuxiliaryDestination::groups: return {"Output Groups", 560, 400};
    case AuxiliaryDestination::settings: return {"Tolvan Settings", 620, 620};
    }
    return {};
}

std::string windowIdentifier(AuxiliaryDestination d) { return "tolvan." + rawValue(d); }
std::string savedFrameName(AuxiliaryDestination d) { return "Tolvan." + rawValue(d); }

} // namespace tolvan
