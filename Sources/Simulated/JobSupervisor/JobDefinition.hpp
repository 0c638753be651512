#pragma once

// One agent as its property list describes it: what to run, when, with
// which environment and where its output goes.

#include "PropertyLists/PropertyListValue.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace simulated::jobsupervisor {

struct JobDefinition {
    std::string label;
    std::vector<std::string> programArguments; // first: the executable's absolute path
    bool runAtLoad = false;
    bool keepAlive = false;
    double throttleInterval = 10; // seconds between two starts at least
    std::string processType;
    std::string standardOutPath; // empty: the null device
    std::string standardErrorPath;
    std::map<std::string, std::string> environmentVariables;

    // Throws LaunchdError naming the key that is missing or of the wrong type.
    static JobDefinition fromPropertyList(const kelmar::PropertyListValue& plist);
    // Reads an XML or binary property list file (bounded in size).
    static JobDefinition load(const std::filesystem::path& path);

    bool operator==(const JobDefinition&) const = default;
};

} // namespace simulated::jobsupervisor
