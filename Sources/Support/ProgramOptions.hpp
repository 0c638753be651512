#pragma once

// What every installed program answers before it starts anything or makes
// a folder: its usage for --help and its version for --version, each on
// standard output with exit code 0; for an option it does not know, its
// usage on standard error with exit code 2.

#include <optional>
#include <string_view>

namespace kelmar::ProgramOptions {

inline constexpr std::string_view helpOption = "--help";
inline constexpr std::string_view versionOption = "--version";
inline constexpr int unknownOptionExit = 2;

// The version the programs were built as, the package's ("1.0.0").
const char* version();

// For --help, prints `usage`; for --version, "<program> <version>"; either
// on standard output, answering the exit code 0. None for any other
// argument.
std::optional<int> answer(std::string_view argument, std::string_view program, std::string_view usage);

// Prints `usage` on standard error and answers `unknownOptionExit`.
int refuse(std::string_view usage);

} // namespace kelmar::ProgramOptions
