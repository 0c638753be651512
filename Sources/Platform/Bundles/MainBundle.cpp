#include "Platform/Bundles/MainBundle.hpp"

#include <system_error>

namespace platform::bundles {

namespace {

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isRegularFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool isExecutableFile(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    return (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
}

// A folder path without a trailing separator, so its parent is the folder above.
std::filesystem::path normalFolder(const std::filesystem::path& folder)
{
    auto normal = folder.lexically_normal();
    return normal.filename().empty() ? normal.parent_path() : normal;
}

std::filesystem::path runningExecutable()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

// "<prefix>" for a program in "<prefix>/bin" or "<prefix>/libexec/tolvan".
std::optional<std::filesystem::path> packagePrefix(const std::filesystem::path& executable)
{
    const auto folder = executable.lexically_normal().parent_path();
    if (folder.filename() == "bin") return folder.parent_path();
    if (folder.filename() == "tolvan" && folder.parent_path().filename() == "libexec") {
        return folder.parent_path().parent_path();
    }
    return std::nullopt;
}

} // namespace

bool isAppBundlePath(const std::filesystem::path& bundlePath)
{
    return endsWith(bundlePath.lexically_normal().string(), ".app") ||
           endsWith(bundlePath.lexically_normal().string(), ".app/");
}

bool isInstalledPackagePath(const std::filesystem::path& bundlePath)
{
    const auto folder = normalFolder(bundlePath);
    return folder.filename() == "tolvan" && folder.parent_path().filename() == "share" &&
           isRegularFile(folder / "Info.json");
}

bool runsFromInstalledPackage() { return isInstalledPackagePath(mainBundlePath()); }

bool isPackagedCopy(const std::filesystem::path& bundlePath)
{
    return isAppBundlePath(bundlePath) || isInstalledPackagePath(bundlePath);
}

std::filesystem::path installationRoot(const std::filesystem::path& bundlePath)
{
    if (!isInstalledPackagePath(bundlePath)) return bundlePath;
    return normalFolder(bundlePath).parent_path().parent_path();
}

std::filesystem::path programPath(const std::filesystem::path& bundlePath, const std::string& name)
{
    if (isInstalledPackagePath(bundlePath)) return installationRoot(bundlePath) / "bin" / name;
    return bundlePath / "Contents" / "MacOS" / name;
}

std::filesystem::path bundledHelperPath(const std::filesystem::path& bundlePath, const std::string& name)
{
    if (isInstalledPackagePath(bundlePath)) return installationRoot(bundlePath) / "libexec" / "tolvan" / name;
    return bundlePath / "Contents" / "Resources" / name;
}

std::optional<std::filesystem::path> installedPackagePathForExecutable(const std::filesystem::path& executable)
{
    const auto prefix = packagePrefix(executable);
    if (!prefix) return std::nullopt;
    auto data = *prefix / "share" / "tolvan";
    if (!isInstalledPackagePath(data)) return std::nullopt;
    return data;
}

std::filesystem::path bundlePathForExecutable(const std::filesystem::path& executable)
{
    const auto folder = executable.parent_path();
    const auto contents = folder.parent_path();
    const auto bundle = contents.parent_path();
    if (folder.filename() == "MacOS" && contents.filename() == "Contents" && isAppBundlePath(bundle)) return bundle;
    if (auto installed = installedPackagePathForExecutable(executable)) return *installed;
    return folder;
}

std::filesystem::path mainBundlePath()
{
    const auto executable = runningExecutable();
    if (executable.empty()) {
        std::error_code error;
        return std::filesystem::current_path(error);
    }
    return bundlePathForExecutable(executable);
}

std::filesystem::path resourcePath(const std::filesystem::path& bundlePath)
{
    if (isInstalledPackagePath(bundlePath)) return bundlePath;
    return bundlePath / "Contents" / "Resources";
}

std::filesystem::path helperProgramPath(const std::filesystem::path& executable, const std::string& name)
{
    const auto beside = executable.parent_path() / name;
    if (isExecutableFile(beside)) return beside;
    if (const auto prefix = packagePrefix(executable)) {
        const auto installed = *prefix / "libexec" / "tolvan" / name;
        if (isExecutableFile(installed)) return installed;
    }
    return {};
}

std::filesystem::path helperProgramPath(const std::string& name)
{
    return helperProgramPath(runningExecutable(), name);
}

} // namespace platform::bundles
