#include "TolvanAppModel/TolvanUninstaller.hpp"

#include "TolvanAppModel/LoginItem.hpp"
#include "TolvanAppModel/ShellKeys.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "Platform/Bundles/MainBundle.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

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

SheetContent sheetContent(const std::optional<std::string>& refused)
{
    if (refused == std::string(packageManagedMessage)) return {packageManagedMessage, false, std::nullopt};
    SheetContent content{"Tolvan will quit. Its app, local audio service, login item, service unit, and logs will be "
                         "removed. Nothing else on your computer will be changed.",
        true, std::nullopt};
    // The script's own refusal where it would refuse this copy.
    if (refused)
        content.warning = *refused == unavailableMessage ? "Run uninstall from the installed copy of Tolvan."
                                                         : *refused;
    return content;
}

std::optional<std::string> refusal(const fs::path& bundlePath)
{
    if (platform::bundles::isInstalledPackagePath(bundlePath)) return std::string(packageManagedMessage);
    std::error_code error;
    if (bundlePath.filename() != "Tolvan.app" || !fs::is_regular_file(scriptPath(bundlePath), error))
        return std::string(unavailableMessage);
    // The script decides what it removes; the application only asks it.
    QProcess check;
    check.setProcessChannelMode(QProcess::SeparateChannels);
    check.start("/bin/sh", {QString::fromStdString(scriptPath(bundlePath).string()), "--check", "--app",
                            QString::fromStdString(bundlePath.string())});
    if (!check.waitForFinished(5000)) {
        check.kill();
        check.waitForFinished(1000);
        return std::string(refusedPrefix) + "it did not answer.";
    }
    if (check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0) return std::nullopt;
    QString reason = QString::fromUtf8(check.readAllStandardError()).trimmed();
    reason.remove(QRegularExpression("^uninstall-tolvan: "));
    const auto sentence = TolvanClient::sentence(reason.toStdString());
    return std::string(refusedPrefix) + sentence.value_or("it refused.");
}

std::optional<std::string> refusal() { return refusal(platform::bundles::mainBundlePath()); }

bool isAvailable(const fs::path& bundlePath) { return !refusal(bundlePath); }

bool isAvailable() { return !refusal(); }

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
    if (const auto why = refusal(ports.bundlePath)) {
        client.reportControlMessage(*why);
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
