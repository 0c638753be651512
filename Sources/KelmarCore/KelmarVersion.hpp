#pragma once

// Version texts of the engine library.

namespace kelmar::KelmarVersion {

inline constexpr const char* string = "1.0.0";
inline constexpr const char* driver = "0.1";
inline constexpr const char* build = "1";

} // namespace kelmar::KelmarVersion
