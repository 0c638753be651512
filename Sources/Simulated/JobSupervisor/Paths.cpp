#include "Simulated/JobSupervisor/Paths.hpp"

#include "Support/UserFolders.hpp"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace simulated::jobsupervisor {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string{} : std::string(value);
}

} // namespace

std::filesystem::path controlSocketPath()
{
    if (auto explicitPath = environment("TOLVAN_LAUNCHD_SOCKET"); !explicitPath.empty()) return explicitPath;
    if (auto runtime = kelmar::UserFolders::runtime(); !runtime.empty())
        return runtime / "tolvan-launchd" / "control.sock";
    return std::filesystem::path("/tmp") / ("tolvan-launchd-" + std::to_string(::getuid())) / "control.sock";
}

std::filesystem::path disabledLabelsPath()
{
    if (auto explicitPath = environment("TOLVAN_LAUNCHD_STATE"); !explicitPath.empty()) return explicitPath;
    return kelmar::UserFolders::state() / "tolvan-launchd" / "disabled.json";
}

} // namespace simulated::jobsupervisor
