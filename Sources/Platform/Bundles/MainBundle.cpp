#include "Platform/Bundles/MainBundle.hpp"

#include <system_error>

namespace platform::bundles {

namespace {

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

bool isAppBundlePath(const std::filesystem::path& bundlePath)
{
    return endsWith(bundlePath.lexically_normal().string(), ".app") ||
           endsWith(bundlePath.lexically_normal().string(), ".app/");
}

std::filesystem::path bundlePathForExecutable(const std::filesystem::path& executable)
{
    const auto folder = executable.parent_path();
    const auto contents = folder.parent_path();
    const auto bundle = contents.parent_path();
    if (folder.filename() == "MacOS" && contents.filename() == "Contents" && isAppBundlePath(bundle)) return bundle;
    return folder;
}

std::filesystem::path mainBundlePath()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error);
    return bundlePathForExecutable(executable);
}

std::filesystem::path resourcePath(const std::filesystem::path& bundlePath)
{
    return bundlePath / "Contents" / "Resources";
}

} // namespace platform::bundles
