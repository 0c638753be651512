#pragma once

// The tap workers a running service started for one application, found
// among its child processes by their command lines, and whether a worker
// was started for a given process of its application.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/types.h>

inline std::vector<pid_t> tapWorkersOf(pid_t service, const std::string& bundleID)
{
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool child = false;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0) child = std::stoi(line.substr(5)) == service;
        if (!child) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (arguments.find("--tolvan-tap-worker") != std::string::npos && arguments.find(bundleID) != std::string::npos)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

inline bool workerTakesProcess(pid_t worker, pid_t process)
{
    std::ifstream cmdline("/proc/" + std::to_string(worker) + "/cmdline");
    const std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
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
