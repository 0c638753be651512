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

// When process `pid` started (clock ticks since boot, as /proc tells it);
// 0 when there is none, or it ended while its file was read.
inline unsigned long long processStartTime(pid_t pid)
{
    if (pid <= 0) return 0;
    const std::string text = procFile("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the name, which may hold spaces, in parentheses: the
    // state is the first of them and the start time the twentieth.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) {}
    return fields ? std::strtoull(field.c_str(), nullptr, 10) : 0;
}

// Take it as soon as the id is read: the process may end any time after.
inline ProcessIdentity identityOf(pid_t pid) { return {pid, processStartTime(pid)}; }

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
