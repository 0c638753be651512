#pragma once

// The four ordinary windows besides the mixer, with what each is made with.

#include <array>
#include <optional>
#include <string>

namespace tolvan {

enum class AuxiliaryDestination { devices, configs, groups, settings };

inline constexpr std::array<AuxiliaryDestination, 4> allAuxiliaryDestinations{
    AuxiliaryDestination::devices, AuxiliaryDestination::configs, AuxiliaryDestination::groups,
    AuxiliaryDestination::settings};

struct AuxiliaryWindowSpec {
    std::string title;
    double width = 0;
    double height = 0;
};

std::string rawValue(AuxiliaryDestination destination);
std::optional<AuxiliaryDestination> auxiliaryDestinationFromRawValue(const std::string& raw);
AuxiliaryWindowSpec windowSpec(AuxiliaryDestination destination);
// "tolvan." + raw value.
std::string windowIdentifier(AuxiliaryDestination destination);
// "Tolvan." + raw value.
std::string savedFrameName(AuxiliaryDestination destination);

} // namespace tolvan
