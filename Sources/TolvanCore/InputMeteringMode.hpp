#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tolvan {

// How the system input row meters; stored as its case name.
enum class InputMeteringMode { passive, active, disabled };

inline constexpr std::array<InputMeteringMode, 3> allInputMeteringModes{
    InputMeteringMode::passive, InputMeteringMode::active, InputMeteringMode::disabled};

std::string_view rawValue(InputMeteringMode mode);
// The case whose stored name equals the text exactly, else nothing.
std::optional<InputMeteringMode> inputMeteringModeFromRawValue(std::string_view text);

} // namespace tolvan
