#include "TolvanCore/InputMeteringMode.hpp"

namespace tolvan {

std::string_view rawValue(InputMeteringMode mode)
{
    switch (mode) {
    case InputMeteringMode::passive: return "passive";
    case InputMeteringMode::active: return "active";
    case InputMeteringMode::disabled: return "disabled";
    }
    return "passive";
}

std::optional<InputMeteringMode> inputMeteringModeFromRawValue(std::string_view text)
{
    for (const InputMeteringMode mode : allInputMeteringModes) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

} // namespace tolvan
