#pragma once

// The supervisor's jobs and what it does with them, apart from the real
// processes and the real clock: the spawner and the time are given, so the
// rules (run at load, keep alive no sooner than the throttle interval, a
// stop that escalates to SIGKILL, disabled labels) are testable as they are.
//
// Commands answer an exit status and a text the way the platform's
// launchctl does: 0 for success, 113 for a service that is not loaded, 119
// for a disabled service, 37 for one already loaded, 5 for a property list
// that cannot be used.

#include "Simulated/JobSupervisor/JobDefinition.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <sys/types.h>

namespace simulated::jobsupervisor {

struct CommandResult {
    int status = 0;
    std::string output;
};

inline constexpr int kNotLoaded = 113;
inline constexpr int kDisabled = 119;
inline constexpr int kAlreadyLoaded = 37;
inline constexpr int kInputOutputError = 5;
inline constexpr int kUsage = 64;
// The exit status a job gets when its program cannot be started.
inline constexpr int kSpawnFailed = 78;
// Seconds between SIGTERM and SIGKILL when a job is booted out.
inline constexpr double kExitTimeout = 5;

class Spawner {
public:
    virtual ~Spawner() = default;
    // Starts the job's program; the process ID, or none when it cannot start.
    virtual std::optional<pid_t> spawn(const JobDefinition& job) = 0;
    virtual void signal(pid_t pid, int number) = 0;
};

class JobTable {
public:
    // `disabled` is the set of disabled labels the table starts with;
    // `persist` is called with the whole set after every change.
    JobTable(Spawner& spawner, std::set<std::string> disabled,
        std::function<void(const std::set<std::string>&)> persist = {});

    CommandResult bootstrap(const JobDefinition& job, double now);
    CommandResult bootout(const std::string& label, double now);
    CommandResult print(const std::string& label, const std::string& target) const;
    CommandResult kickstart(const std::string& label, bool killRunning, double now);
    CommandResult enable(const std::string& label);
    CommandResult disable(const std::string& label);

    // A child has ended (the status as `waitpid` gives it).
    void processExited(pid_t pid, int waitStatus, double now);
    // Starts the jobs whose throttle has passed and kills the ones that did
    // not stop in time.
    void tick(double now);
    // When `tick` next has something to do.
    std::optional<double> nextDeadline() const;

    // Sends SIGTERM to every running job and forgets the rest (supervisor exit).
    void stopAll(double now);
    bool empty() const { return jobs_.empty(); }
    bool isLoaded(const std::string& label) const { return jobs_.count(label) != 0; }
    std::optional<pid_t> pid(const std::string& label) const;
    bool isDisabled(const std::string& label) const { return disabled_.count(label) != 0; }

private:
    struct Job {
        JobDefinition definition;
        std::optional<pid_t> pid;
        std::optional<double> lastStart;
        std::optional<double> startAt;  // a start is due at this time
        std::optional<double> killAt;   // booting out: SIGKILL at this time
        bool bootingOut = false;
        int runs = 0;
        std::optional<int> lastExitStatus;
    };

    void start(Job& job, double now);
    void scheduleStart(Job& job, double now);
    void changeDisabled(const std::string& label, bool disabled);

    Spawner& spawner_;
    std::map<std::string, Job> jobs_;
    std::set<std::string> disabled_;
    std::function<void(const std::set<std::string>&)> persist_;
};

} // namespace simulated::jobsupervisor
