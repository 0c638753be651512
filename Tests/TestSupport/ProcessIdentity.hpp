#pragma once

// A process a test signals but did not start itself (a tap worker, a
// daemon a script started): its id is freed once it ends and its parent
// reaps it, and may be another program's (another test shard's) by the
// time of the signal. Its start time, taken when the id is read, tells the
// one it was from any later holder of the id.

#include "TestSupport/ProcFile.hpp"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/types.h>

struct ProcessIdentity {
    pid_t pid = 0;
    unsigned long long startTime = 0; // 0: none ran under the id when it was read
};

// What /proc/PID/stat says of a process, read at once: its parent and
// when it started (clock ticks since boot); zeros when there is none, or it
// ended while its file was read.
struct ProcessStat {
    pid_t parent = 0;
    unsigned long long startTime = 0;
};
inline ProcessStat processStat(pid_t pid)
{
    if (pid <= 0) return {};
    const std::string text = procFile("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the name, which may hold spaces, in parentheses: the
    // state is the first of them, the parent the second and the start time
    // the twentieth.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    ProcessStat stat;
    for (int i = 0; i < 20 && fields >> field; ++i)
        if (i == 1) stat.parent = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
    if (!fields) return {};
    stat.startTime = std::strtoull(field.c_str(), nullptr, 10);
    return stat;
}
inline unsigned long long processStartTime(pid_t pid) { return processStat(pid).startTime; }

// Take it as soon as the id is read: the process may end any time after.
inline ProcessIdentity identityOf(pid_t pid) { return {pid, processStartTime(pid)}; }

// The identity of `pid` while it is a child of `parent`; none (start time
// 0) otherwise. For an id read from a log, which stays there after the
// process has ended: what runs under the id now may be anyone's.
inline ProcessIdentity identityOfChild(pid_t parent, pid_t pid)
{
    const ProcessStat stat = processStat(pid);
    return {pid, parent > 0 && stat.parent == parent ? stat.startTime : 0};
}

inline std::vector<ProcessIdentity> identitiesOf(const std::vector<pid_t>& pids)
{
    std::vector<ProcessIdentity> identities;
    identities.reserve(pids.size());
    for (const pid_t pid : pids) identities.push_back(identityOf(pid));
    return identities;
}

// Whether the process still runs under its id (a zombie not yet reaped
// counts: it keeps the id).
inline bool stillRuns(const ProcessIdentity& process)
{
    return process.pid > 0 && process.startTime != 0 && processStartTime(process.pid) == process.startTime;
}

// Signals the process while it is the one `process` was taken from; false
// (and nothing signalled) once that one has gone.
inline bool signalIfStill(const ProcessIdentity& process, int signal)
{
    return stillRuns(process) && ::kill(process.pid, signal) == 0;
}
