#pragma once

// The tap workers a running service started for one application, and the
// spare it keeps, found among its child processes by their command lines,
// and whether a worker was started for a given process of its application.

#include "TestSupport/ProcFile.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>

// The service's children whose command line holds every one of `words`.
inline std::vector<pid_t> childrenWith(pid_t service, const std::vector<std::string>& words)
{
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream status(procFile(entry.path() / "status"));
        std::string line;
        bool child = false;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0) child = std::stoi(line.substr(5)) == service;
        if (!child) continue;
        const std::string arguments = procFile(entry.path() / "cmdline");
        if (std::all_of(words.begin(), words.end(),
                [&](const std::string& word) { return arguments.find(word) != std::string::npos; }))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

inline std::vector<pid_t> tapWorkersOf(pid_t service, const std::string& bundleID)
{
    return childrenWith(service, {"--tolvan-tap-worker", bundleID});
}

// The spare worker, until it is given an application.
inline std::vector<pid_t> spareWorkersOf(pid_t service) { return childrenWith(service, {"--tolvan-spare-tap-worker"}); }

// The tap workers of `bundleID` started by a service whose home is `home`,
// whoever their parent is now (a worker outlives a service that stops).
inline std::vector<pid_t> tapWorkersWithHome(const std::filesystem::path& home, const std::string& bundleID)
{
    std::vector<pid_t> pids;
    const std::string homeVariable = "HOME=" + home.string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string arguments = procFile(entry.path() / "cmdline");
        if (arguments.find("--tolvan-tap-worker") == std::string::npos || arguments.find(bundleID) == std::string::npos)
            continue;
        const std::string environment = procFile(entry.path() / "environ");
        std::size_t start = 0;
        bool ours = false;
        while (start < environment.size() && !ours) {
            const std::size_t end = environment.find('\0', start);
            ours = environment.compare(start, (end == std::string::npos ? environment.size() : end) - start, homeVariable) == 0;
            start = end == std::string::npos ? environment.size() : end + 1;
        }
        if (ours) pids.push_back(std::stoi(name));
    }
    return pids;
}

inline bool workerTakesProcess(pid_t worker, pid_t process)
{
    const std::string arguments = procFile("/proc/" + std::to_string(worker) + "/cmdline");
    // Process ids are listed among the arguments, separated by anything but digits.
    std::string number;
    for (const char c : arguments + '\0') {
        if (c >= '0' && c <= '9') {
            number += c;
            continue;
        }
        if (number == std::to_string(process)) return true;
        number.clear();
    }
    return false;
}
