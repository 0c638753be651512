#include "Simulated/JobSupervisor/JobTable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>

#include <sys/wait.h>

namespace simulated::jobsupervisor {

namespace {

CommandResult notLoaded(const std::string& label)
{
    return {kNotLoaded, fmt::format("Could not find service \"{}\" in domain\n", label)};
}

} // namespace

JobTable::JobTable(Spawner& spawner, std::set<std::string> disabled,
    std::function<void(const std::set<std::string>&)> persist)
    : spawner_(spawner), disabled_(std::move(disabled)), persist_(std::move(persist))
{
}

CommandResult JobTable::bootstrap(const JobDefinition& definition, double now)
{
    if (isDisabled(definition.label)) return {kDisabled, "Bootstrap failed: 119: Service is disabled\n"};
    if (isLoaded(definition.label)) return {kAlreadyLoaded, "Bootstrap failed: 37: Operation already in progress\n"};
    auto& job = jobs_[definition.label];
    job.definition = definition;
    // A kept-alive job runs from the moment it is loaded, as on the platform.
    if (definition.runAtLoad || definition.keepAlive) start(job, now);
    return {};
}

CommandResult JobTable::bootout(const std::string& label, double now)
{
    auto it = jobs_.find(label);
    if (it == jobs_.end()) return {kNotLoaded, "Boot-out failed: 113: Could not find specified service\n"};
    auto& job = it->second;
    if (!job.pid) {
        jobs_.erase(it);
        return {};
    }
    if (!job.bootingOut) {
        job.bootingOut = true;
        job.startAt.reset();
        job.killAt = now + kExitTimeout;
        spawner_.signal(*job.pid, SIGTERM);
    }
    // The job stays listed until its process has gone; callers poll `print`.
    return {};
}

CommandResult JobTable::print(const std::string& label, const std::string& target) const
{
    auto it = jobs_.find(label);
    if (it == jobs_.end()) return notLoaded(label);
    const auto& job = it->second;
    std::string text = fmt::format("{} = {{\n", target);
    text += fmt::format("\tstate = {}\n", job.pid ? (job.bootingOut ? "stopping" : "running") : "waiting");
    text += fmt::format("\tprogram = {}\n", job.definition.programArguments.front());
    text += "\targuments = {\n";
    for (const auto& a : job.definition.programArguments) text += fmt::format("\t\t{}\n", a);
    text += "\t}\n";
    if (!job.definition.standardOutPath.empty()) text += fmt::format("\tstdout path = {}\n", job.definition.standardOutPath);
    if (!job.definition.standardErrorPath.empty()) text += fmt::format("\tstderr path = {}\n", job.definition.standardErrorPath);
    text += fmt::format("\truns = {}\n", job.runs);
    if (job.pid) text += fmt::format("\tpid = {}\n", *job.pid);
    if (job.lastExitStatus) text += fmt::format("\tlast exit code = {}\n", *job.lastExitStatus);
    text += fmt::format("\tkeepalive = {}\n", job.definition.keepAlive ? "true" : "false");
    text += "}\n";
    return {0, text};
}

CommandResult JobTable::kickstart(const std::string& label, bool killRunning, double now)
{
    auto it = jobs_.find(label);
    if (it == jobs_.end()) return notLoaded(label);
    if (isDisabled(label)) return {kDisabled, "Kickstart failed: 119: Service is disabled\n"};
    auto& job = it->second;
    if (job.bootingOut) return {kNotLoaded, "Kickstart failed: the service is being removed\n"};
    if (job.pid) {
        if (!killRunning) return {};
        // Started again at once when the old process has gone.
        spawner_.signal(*job.pid, SIGKILL);
        job.startAt = now;
        return {};
    }
    start(job, now);
    return {};
}

CommandResult JobTable::enable(const std::string& label)
{
    changeDisabled(label, false);
    return {};
}

CommandResult JobTable::disable(const std::string& label)
{
    changeDisabled(label, true);
    return {};
}

void JobTable::changeDisabled(const std::string& label, bool disabled)
{
    const bool changed = disabled ? disabled_.insert(label).second : disabled_.erase(label) != 0;
    if (changed && persist_) persist_(disabled_);
    if (disabled) {
        // A disabled job is not started again; one that runs keeps running.
        if (auto it = jobs_.find(label); it != jobs_.end()) it->second.startAt.reset();
    }
}

void JobTable::start(Job& job, double now)
{
    job.startAt.reset();
    job.lastStart = now;
    ++job.runs;
    job.pid = spawner_.spawn(job.definition);
    if (!job.pid) {
        job.lastExitStatus = kSpawnFailed;
        scheduleStart(job, now);
    }
}

void JobTable::scheduleStart(Job& job, double now)
{
    if (!job.definition.keepAlive || job.bootingOut || isDisabled(job.definition.label)) return;
    const double earliest = job.lastStart ? *job.lastStart + job.definition.throttleInterval : now;
    job.startAt = std::max(now, earliest);
}

void JobTable::processExited(pid_t pid, int waitStatus, double now)
{
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        auto& job = it->second;
        if (job.pid != pid) continue;
        job.pid.reset();
        job.lastExitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
        if (job.bootingOut) {
            jobs_.erase(it);
            return;
        }
        // A kickstart -k asked for an immediate restart.
        if (job.startAt && *job.startAt <= now && !isDisabled(job.definition.label)) {
            start(job, now);
            return;
        }
        scheduleStart(job, now);
        return;
    }
}

void JobTable::tick(double now)
{
    for (auto& [label, job] : jobs_) {
        if (job.killAt && *job.killAt <= now && job.pid) {
            spawner_.signal(*job.pid, SIGKILL);
            job.killAt.reset();
        }
        if (job.startAt && *job.startAt <= now && !job.pid) start(job, now);
    }
}

std::optional<double> JobTable::nextDeadline() const
{
    std::optional<double> next;
    auto consider = [&](std::optional<double> t) {
        if (t && (!next || *t < *next)) next = t;
    };
    for (const auto& [label, job] : jobs_) {
        if (job.killAt && job.pid) consider(job.killAt);
        if (job.startAt && !job.pid) consider(job.startAt);
    }
    return next;
}

void JobTable::stopAll(double now)
{
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->second.pid) {
            bootout(it->first, now);
            ++it;
        } else {
            it = jobs_.erase(it);
        }
    }
}

std::optional<pid_t> JobTable::pid(const std::string& label) const
{
    auto it = jobs_.find(label);
    if (it == jobs_.end()) return std::nullopt;
    return it->second.pid;
}

} // namespace simulated::jobsupervisor
