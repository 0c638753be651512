#include "Simulated/JobSupervisor/Commands.hpp"

#include "Simulated/JobSupervisor/LaunchdError.hpp"

#include <fmt/format.h>

#include <optional>

namespace simulated::jobsupervisor {

namespace {

constexpr const char* usage =
    "usage: launchctl bootstrap|bootout|print|enable|disable|kickstart [-k] [-p] DOMAIN[/LABEL] [PLIST]\n";

bool isOwnDomain(const std::string& domain, uid_t uid)
{
    return domain == fmt::format("gui/{}", uid) || domain == fmt::format("user/{}", uid);
}

// The label of "gui/<uid>/<label>", when the domain is this user's.
std::optional<std::string> labelOf(const std::string& target, uid_t uid)
{
    const auto first = target.find('/');
    if (first == std::string::npos) return std::nullopt;
    const auto second = target.find('/', first + 1);
    if (second == std::string::npos || second + 1 >= target.size()) return std::nullopt;
    if (!isOwnDomain(target.substr(0, second), uid)) return std::nullopt;
    return target.substr(second + 1);
}

CommandResult badTarget(const std::string& target)
{
    return {kNotLoaded, fmt::format("Could not find service or domain: {}\n", target)};
}

std::optional<JobDefinition> loadJob(const std::string& path, CommandResult& failure, const char* verb)
{
    try {
        return JobDefinition::load(path);
    } catch (const LaunchdError& e) {
        failure = {kInputOutputError, fmt::format("{} failed: 5: Input/output error ({})\n", verb, e.what())};
        return std::nullopt;
    }
}

} // namespace

CommandResult performCommand(JobTable& table, const std::vector<std::string>& arguments, uid_t uid, double now)
{
    if (arguments.empty()) return {kUsage, usage};
    const std::string& verb = arguments[0];
    if (verb == "bootstrap") {
        if (arguments.size() != 3) return {kUsage, usage};
        if (!isOwnDomain(arguments[1], uid)) return badTarget(arguments[1]);
        CommandResult failure;
        auto job = loadJob(arguments[2], failure, "Bootstrap");
        if (!job) return failure;
        return table.bootstrap(*job, now);
    }
    if (verb == "bootout") {
        if (arguments.size() == 3) {
            if (!isOwnDomain(arguments[1], uid)) return badTarget(arguments[1]);
            CommandResult failure;
            auto job = loadJob(arguments[2], failure, "Boot-out");
            if (!job) return failure;
            return table.bootout(job->label, now);
        }
        if (arguments.size() != 2) return {kUsage, usage};
        auto label = labelOf(arguments[1], uid);
        if (!label) return badTarget(arguments[1]);
        return table.bootout(*label, now);
    }
    if (verb == "print") {
        if (arguments.size() != 2) return {kUsage, usage};
        if (isOwnDomain(arguments[1], uid)) return {0, fmt::format("{} = {{\n}}\n", arguments[1])};
        auto label = labelOf(arguments[1], uid);
        if (!label) return badTarget(arguments[1]);
        return table.print(*label, arguments[1]);
    }
    if (verb == "enable" || verb == "disable") {
        if (arguments.size() != 2) return {kUsage, usage};
        auto label = labelOf(arguments[1], uid);
        if (!label) return badTarget(arguments[1]);
        return verb == "enable" ? table.enable(*label) : table.disable(*label);
    }
    if (verb == "kickstart") {
        bool kill = false;
        std::optional<std::string> target;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            const auto& a = arguments[i];
            if (a == "-k") kill = true;
            else if (a == "-p") continue;
            else if (!target && !a.empty() && a.front() != '-') target = a;
            else return {kUsage, usage};
        }
        if (!target) return {kUsage, usage};
        auto label = labelOf(*target, uid);
        if (!label) return badTarget(*target);
        auto result = table.kickstart(*label, kill, now);
        // -p prints the process ID of the started job.
        if (result.status == 0 && arguments.size() > 2) {
            for (const auto& a : arguments)
                if (a == "-p")
                    if (auto pid = table.pid(*label)) result.output = fmt::format("{}\n", *pid);
        }
        return result;
    }
    return {kUsage, usage};
}

} // namespace simulated::jobsupervisor
