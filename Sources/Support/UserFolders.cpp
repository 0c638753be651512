#include "Support/UserFolders.hpp"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace kelmar::UserFolders {

std::filesystem::path home()
{
    if (const char* fromEnvironment = std::getenv("HOME"); fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

std::filesystem::path applicationSupport()
{
    const auto base = home();
    if (base.empty()) return {};
    return base / "Library" / "Application Support";
}

std::filesystem::path configuration()
{
    if (const char* fromEnvironment = std::getenv("XDG_CONFIG_HOME"); fromEnvironment != nullptr && fromEnvironment[0] == '/')
        return fromEnvironment;
    return home() / ".config";
}

} // namespace kelmar::UserFolders
