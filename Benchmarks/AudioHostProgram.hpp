#pragma once

// The simulated audio host program started as the benchmarks need it: on
// `socket`, 48 kHz, 512-frame cycles, its standard output discarded.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

inline pid_t spawnBenchAudioHost(const std::string& socket)
{
    std::vector<std::string> args = {AUDIO_HOST_PATH, "--socket", socket, "--rate", "48000", "--buffer-frames", "512"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, AUDIO_HOST_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}
