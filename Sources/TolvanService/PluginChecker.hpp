#pragma once

// The service's side of its plug-in check process (see PluginCheckMain):
// one process at a time, started for the first check and kept while checks
// follow one another; `release` lets it end once there is nothing left to
// check. A process that dies during a check, or stays silent longer than a
// plug-in may take to load, fails that check (and is replaced by the next
// one); no check ever fails the service.
//
// One thread at a time calls `check` and `release`.

#include "TolvanService/PluginCheck.hpp"

#include <filesystem>
#include <memory>

namespace tolvan {

class PluginChecker {
public:
    // `executable` is started with the check flag; by default this program.
    explicit PluginChecker(std::filesystem::path executable = "/proc/self/exe",
        double answerTimeout = PluginCheck::loadTimeout + 5.0);
    ~PluginChecker();
    PluginChecker(const PluginChecker&) = delete;
    PluginChecker& operator=(const PluginChecker&) = delete;

    // The result of the request, blocking until it is known.
    PluginCheckResult check(const PluginCheckRequest& request);
    // Lets the process end; the next check starts another.
    void release();

    // Why a check process that ended during a check (with this status, by
    // a signal or not) failed it.
    static std::string endReason(int status, bool bySignal);

private:
    struct Process;
    std::filesystem::path executable_;
    double answerTimeout_;
    std::shared_ptr<Process> process_;
};

} // namespace tolvan
