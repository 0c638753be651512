#pragma once

// Identifiers that name something in the service's records and requests (an
// application's bundle identifier, a device's UID). Each one is stored and
// shown in every status, so each is bounded in length and holds no control
// characters: one oversized or control-laden value would otherwise be shown
// as a row, or swell every later reply and the saved state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::Identifiers {

inline constexpr std::size_t maximumBytes = 255;

// Why `identifier` cannot name what `noun` says ("app identifier", "device
// identifier"): empty, longer than 255 bytes, or holding NUL or control
// characters. None when it can.
std::optional<std::string> problem(std::string_view identifier, const std::string& noun);

// Whether `identifier` has no problem.
bool isAcceptable(std::string_view identifier);

} // namespace kelmar::Identifiers
