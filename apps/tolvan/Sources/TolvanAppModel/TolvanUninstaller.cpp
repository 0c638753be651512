#include "TolvanAppModel/TolvanUninstaller.hpp"

#include "TolvanAppModel/LoginItem.hpp"
#include "TolvanAppModel/ShellKeys.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "Platform/Bundles/MainBundle.hpp"

#include <QCoreApplication>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tolvan::TolvanUninstaller {

namespace fs = std::filesystem;

std::function<void()>& quitHandler()
{
    static std::function<void()> handler;
    return handler;
}

Ports Ports::live()
{
    Ports p;
    p.bundlePath = platform::bundles::mainBundlePath();
    p.start = [](const std::vector<std::string>& arguments) { return startDetached(arguments); };
    p.setLoginItem = [](bool enabled) { return LoginItem::set(enabled); };
    p.terminate = [] {
        if (quitHandler()) {
            quitHandler()();
        } else {
            postToMain([] { QCoreApplication::exit(0); });
        }
    };
    return p;
}

fs::path scriptPath(const fs::path& bundlePath) { return platform::bundles::resourcePath(bundlePath) / scriptName; }

bool isAvailable(const fs::path& bundlePath)
{
    const std::string path = bundlePath.string();
    const std::string suffix = "Tolvan.app";
    if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    std::error_code error;
    return fs::is_regular_file(scriptPath(bundlePath), error);
}

bool isAvailable() { return isAvailable(platform::bundles::mainBundlePath()); }

std::vector<std::string> arguments(const fs::path& bundlePath, bool keepSettings)
{
    std::vector<std::string> out{"/bin/sh", scriptPath(bundlePath).string()};
    if (keepSettings) out.push_back("--keep-data");
    out.push_back("--app");
    out.push_back(bundlePath.string());
    return out;
}

void uninstall(bool keepSettings, TolvanClient& client, const Ports& ports)
{
    if (!isAvailable(ports.bundlePath)) {
        client.reportControlMessage(unavailableMessage);
        return;
    }
    if (const auto error = ports.start(arguments(ports.bundlePath, keepSettings))) {
        // Nothing changed: start at login stays as it was.
        client.reportControlMessage(startFailedPrefix + *error);
        return;
    }
    // Only once the script runs, so a failed start leaves start at login on.
    ports.setLoginItem(false);
    ports.terminate();
}

std::optional<std::string> startDetached(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) return std::string("no program given");
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<std::string> environment{"TOLVAN_APP_PID=" + std::to_string(::getpid())};
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TOLVAN_APP_PID=", 15) != 0) environment.emplace_back(*entry);
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t child = 0;
    const int result = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return std::string(std::strerror(result));
    return std::nullopt;
}

} // namespace tolvan::TolvanUninstaller
