#pragma once

// A program of ours run as a child with a chosen environment (HOME, the XDG
// folders and the TOLVAN_ variables of the test's own environment left out),
// ended when dropped: SIGTERM, then SIGKILL after 3 s.

#include "TestSupport/TempDir.hpp"
#include "TestSupport/Eventually.hpp"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

class ChildProgram {
public:
    ChildProgram(const std::string& path, std::vector<std::string> arguments, std::vector<std::string> variables)
    {
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            if (isChosenByTheTest(variable)) continue;
            variables.push_back(variable);
        }
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~ChildProgram()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 3.0)) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};
