#include "Platform/Desktop/Workspace.hpp"

#include <utility>

namespace platform::desktop {

Workspace::~Workspace() = default;

std::vector<RunningApplication> Workspace::runningApplicationsWithBundleIdentifier(const std::string& bundleID)
{
    std::vector<RunningApplication> out;
    for (auto& app : runningApplications())
        if (app.bundleIdentifier == bundleID) out.push_back(std::move(app));
    return out;
}

std::optional<RunningApplication> Workspace::runningApplicationWithProcessIdentifier(std::int32_t pid)
{
    for (auto& app : runningApplications())
        if (app.processIdentifier == pid) return app;
    return std::nullopt;
}

} // namespace platform::desktop
