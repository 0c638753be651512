#include "TolvanAppModel/ServiceBootstrap.hpp"

#include "TolvanAppModel/JoinedText.hpp"
#include "TolvanAppModel/UpdateInfo.hpp"

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/MainBundle.hpp"
#include "Platform/Files/FileOperations.hpp"
#include "Platform/Syslog/Syslog.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"
#include "Security/CodeSigning.hpp"
#include "TolvanCore/InstallationVersion.hpp"
#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanFolders.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"
#include "Support/UserFolders.hpp"

#include <QFile>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvan {

namespace fs = std::filesystem;
using kelmar::PropertyListDictionary;
using kelmar::PropertyListSerialization;
using kelmar::PropertyListValue;

namespace {

constexpr const char* launchctl = "/bin/launchctl";
constexpr const char* systemctl = "systemctl";
constexpr const char* serviceName = "TolvanService";

// A value for the inside of double quotes as a unit file reads it: quotes
// and backslashes escaped, control characters as \xNN (so no value can start
// a directive of its own), "%" doubled (specifiers), and in a command "$"
// doubled too.
std::string unitEscaped(const std::string& value, bool command)
{
    std::string out;
    for (const char ch : value) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') out += {'\\', ch};
        else if (byte < 0x20 || byte == 0x7f) out += fmt::format("\\x{:02x}", byte);
        else if (ch == '%') out += "%%";
        else if (ch == '$' && command) out += "$$";
        else out += ch;
    }
    return out;
}

// The process that holds the service's lock, as the lock file names it;
// none when no process holds the lock (or it names no process).
std::optional<pid_t> lockHolder(const fs::path& lock)
{
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> holder;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char text[32] = {};
        if (::pread(fd, text, sizeof text - 1, 0) > 0) {
            const long pid = std::strtol(text, nullptr, 10);
            if (pid > 1) holder = static_cast<pid_t>(pid);
        }
    }
    ::close(fd);
    return holder;
}

std::optional<PropertyListValue> readPropertyList(const fs::path& path)
{
    try {
        return PropertyListSerialization::readFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<InstallationVersion> versionOf(const platform::bundles::Bundle& bundle)
{
    auto version = bundle.string("CFBundleShortVersionString");
    auto build = bundle.string("CFBundleVersion");
    if (!version || !build) return std::nullopt;
    return InstallationVersion::parse(*version, *build);
}

// What identifies the user's systemd instance now: its private socket
// ($XDG_RUNTIME_DIR/systemd/private, through which `systemctl --user`
// reaches it), which the instance makes anew each time it starts.
std::string systemdUserInstance()
{
    const fs::path runtime = kelmar::UserFolders::runtime();
    if (runtime.empty()) return {};
    const fs::path socket = runtime / "systemd" / "private";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0) return socket.string();
    return fmt::format("{} {}:{} {}.{}", socket.string(), st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// Whether a systemd user instance answers. The setup assistant asks about
// once a second and each answer of `systemctl --user` costs a program: it is
// asked again only once the instance has changed (started, stopped, started
// anew), for every bootstrap of this process.
bool systemdUserAnswers()
{
    struct Answer {
        std::mutex mutex;
        std::optional<std::string> instance;
        bool answers = false;
    };
    static Answer kept;
    const std::string instance = systemdUserInstance();
    const std::lock_guard guard(kept.mutex);
    if (kept.instance != instance) {
        kept.answers = runProgram({systemctl, "--user", "show-environment"}, {}) == 0;
        kept.instance = instance;
    }
    return kept.answers;
}

fs::path launchctlProgram()
{
    if (const char* explicitPath = std::getenv("TOLVAN_LAUNCHCTL"); explicitPath != nullptr && *explicitPath != 0)
        return explicitPath;
    // Beside the program (an ".app" bundle) or in an installed package's
    // libexec folder; an installed copy never reaches into a build folder.
    if (auto helper = platform::bundles::helperProgramPath("tolvan-launchctl"); !helper.empty()) return helper;
#ifdef TOLVAN_BUILT_LAUNCHCTL
    if (!platform::bundles::runsFromInstalledPackage()) return TOLVAN_BUILT_LAUNCHCTL;
#endif
    return "tolvan-launchctl";
}

void systemLog(const std::string& line) { platform::syslog::log(line); }

bool exchangeIsOK(const std::string& socket, const TolvanRequest& request, double timeout)
{
    try {
        const std::string text = kelmar::json::dump(request.toJSON());
        const auto bytes = kelmar::ControlTransport::roundTrip(
            socket, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), timeout);
        return TolvanReply::fromJSON(kelmar::json::parse(bytes)).ok;
    } catch (const std::exception&) {
        return false;
    }
}

// A helper outside this process waits a second (this one has quit by then)
// and starts the installed program; no shell, no command text.
bool spawnDelayedRelaunch(const fs::path& bundle)
{
    const std::string program = (bundle / "Contents" / "MacOS" / "Tolvan").string();
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        ::sleep(1);
        ::execve(program.c_str(), argv, environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

} // namespace

bool stagedCopyIsVerified(const fs::path& staged, const std::optional<simulated::bundlesignature::DesignatedRequirement>& requirement,
    const InstallationVersion& expectedVersion)
{
    if (requirement && !simulated::bundlesignature::verifyBundle(staged, requirement, true, true).valid) return false;
    const auto copy = platform::bundles::Bundle::open(staged);
    return copy && copy->bundleIdentifier() == std::string(ServiceBootstrap::bundleIdentifier)
        && versionOf(*copy) == expectedVersion;
}

void replaceInstalledCopy(const fs::path& staged, const fs::path& installed)
{
    std::error_code ec;
    std::optional<fs::path> movedAside;
    if (fs::exists(fs::symlink_status(installed, ec))) {
        const auto folder = platform::files::makeTrashFolder("Tolvan previous app " + kelmar::UUID::make(), installed);
        platform::files::moveItem(installed, folder / installed.filename());
        movedAside = folder / installed.filename();
    }
    try {
        platform::files::moveItem(staged, installed);
    } catch (const platform::files::FileOperationError& error) {
        if (!movedAside) throw;
        try {
            platform::files::moveItem(*movedAside, installed);
        } catch (const platform::files::FileOperationError& restore) {
            // No copy is installed now: the caller must say where the old one is.
            throw platform::files::FileOperationError(std::string(error.what()) +
                                                      "; the previous copy could not be put back and is at " +
                                                      movedAside->string() + ": " + restore.what());
        }
        throw;
    }
}

void StartupCancellation::cancel()
{
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool StartupCancellation::cancelled() const
{
    const std::lock_guard lock(mutex_);
    return cancelled_;
}

int StartupCancellation::runUnlessCancelled(const std::function<int()>& step)
{
    const std::lock_guard lock(mutex_);
    return cancelled_ ? -1 : step();
}

std::string fillServiceUnit(const std::string& unitTemplate, const std::map<std::string, std::string>& values)
{
    std::string text;
    std::size_t start = 0;
    while (start < unitTemplate.size()) {
        auto end = unitTemplate.find('\n', start);
        end = end == std::string::npos ? unitTemplate.size() : end + 1;
        std::string line = unitTemplate.substr(start, end - start);
        start = end;
        bool complete = true;
        for (auto open = line.find('@'); open != std::string::npos; open = line.find('@', open)) {
            const auto close = line.find('@', open + 1);
            if (close == std::string::npos) break;
            const auto value = values.find(line.substr(open + 1, close - open - 1));
            if (value == values.end()) {
                complete = false;
                break;
            }
            line.replace(open, close - open + 1, value->second);
            open += value->second.size();
        }
        if (complete) text += line;
    }
    return text;
}

bool relaunchInstalledCopy(const fs::path& installedBundle) { return spawnDelayedRelaunch(installedBundle); }

std::optional<InstallationVersion> bundleVersion(const fs::path& bundle)
{
    const auto opened = platform::bundles::Bundle::open(bundle);
    return opened ? versionOf(*opened) : std::nullopt;
}

bool isEphemeralLocation(const std::string& path)
{
    if (path.find("/AppTranslocation/") != std::string::npos) return true;
    for (const char* prefix : {"/Volumes/", "/media/", "/run/media/", "/mnt/", "/tmp/.mount_"})
        if (path.rfind(prefix, 0) == 0) return true;
    return false;
}

BootstrapContext currentBootstrapContext()
{
    BootstrapContext context;
    std::error_code ec;
    const auto program = fs::read_symlink("/proc/self/exe", ec);
    const auto bundle = platform::bundles::bundlePathForExecutable(program);
    // A development copy, with no bundle around it, is the program itself.
    context.bundlePath = bundle == program.parent_path() ? program : bundle;
    context.configFolder = TolvanFolders::configuration();
    context.stateFolder = TolvanFolders::state();
    context.runtimeFolder = TolvanFolders::runtime();
    context.systemdUnitFolder = kelmar::UserFolders::configuration() / "systemd" / "user";
    context.uid = ::getuid();
    context.applicationsFolder = applicationsFolder();
#ifdef TOLVAN_TEAM_KEY_ID
    context.teamKeyID = TOLVAN_TEAM_KEY_ID;
#endif
    return context;
}

fs::path applicationsFolder()
{
    if (const char* folder = std::getenv("TOLVAN_APPLICATIONS_DIR"); folder != nullptr && *folder == '/') return folder;
    return {};
}

int runProgram(const std::vector<std::string>& arguments, const std::function<void(const std::string&)>& log)
{
    if (arguments.empty()) return -1;
    std::vector<std::string> resolved = arguments;
    if (resolved.front() == launchctl) resolved.front() = launchctlProgram().string();
    std::vector<char*> argv;
    for (auto& a : resolved) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (log) log("Tolvan: failed to run " + join(arguments, " ") + ": " + std::strerror(rc));
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

ServiceBootstrap::ServiceBootstrap(BootstrapContext context, BootstrapPorts ports)
    : context_(std::move(context)), ports_(std::move(ports))
{
}

ServiceBootstrap ServiceBootstrap::live(BootstrapContext context, std::function<void()> terminateLeavingServiceRunning,
                                        std::shared_ptr<StartupCancellation> cancellation)
{
    auto ports = livePorts(context, std::move(terminateLeavingServiceRunning));
    ports.cancellation = std::move(cancellation);
    return ServiceBootstrap(std::move(context), std::move(ports));
}

BootstrapPorts ServiceBootstrap::livePorts(const BootstrapContext& context, std::function<void()> terminateLeavingServiceRunning)
{
    const std::string socket = TolvanChannel::socketPath(context.runtimeFolder.string());
    BootstrapPorts ports;
    ports.log = systemLog;
    ports.run = [](const std::vector<std::string>& arguments) { return runProgram(arguments, systemLog); };
    ports.ping = [socket] { return exchangeIsOK(socket, TolvanRequest::Ping{}, 0.6); };
    ports.sendShutdown = [socket] { exchangeIsOK(socket, TolvanRequest::Shutdown{}, 2.0); };
    ports.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    ports.relaunch = spawnDelayedRelaunch;
    ports.terminateLeavingServiceRunning = std::move(terminateLeavingServiceRunning);
    ports.systemdUserAvailable = systemdUserAnswers;
    return ports;
}

fs::path ServiceBootstrap::agentPropertyListPath() const
{
    return context_.configFolder / "LaunchAgents" / (std::string(agentLabel) + ".plist");
}
fs::path ServiceBootstrap::legacyPropertyListPath() const
{
    return context_.configFolder / "LaunchAgents" / (std::string(legacyAgentLabel) + ".plist");
}
fs::path ServiceBootstrap::serviceUnitPath() const { return context_.systemdUnitFolder / unitName; }
fs::path ServiceBootstrap::serviceExecutable() const
{
    return platform::bundles::bundledHelperPath(context_.bundlePath, serviceName);
}
fs::path ServiceBootstrap::serviceLog() const { return context_.stateFolder / "Tolvan-service.log"; }
fs::path ServiceBootstrap::controlSocket() const { return TolvanChannel::socketPath(context_.runtimeFolder.string()); }
std::string ServiceBootstrap::domain() const { return fmt::format("gui/{}", context_.uid); }
std::string ServiceBootstrap::serviceTarget() const { return domain() + "/" + agentLabel; }
fs::path ServiceBootstrap::installedApplication() const { return context_.applicationsFolder / "Tolvan.app"; }

int ServiceBootstrap::run(const std::vector<std::string>& arguments) const
{
    if (stopping_ || !ports_.cancellation) return ports_.run(arguments);
    return ports_.cancellation->runUnlessCancelled([&] { return ports_.run(arguments); });
}

bool ServiceBootstrap::cancelled() const { return !stopping_ && ports_.cancellation && ports_.cancellation->cancelled(); }

void ServiceBootstrap::pause(double seconds)
{
    if (!cancelled()) ports_.sleep(seconds);
}

bool ServiceBootstrap::usesSystemd() const
{
    if (!systemd_) systemd_ = ports_.systemdUserAvailable && ports_.systemdUserAvailable();
    return *systemd_;
}

bool ServiceBootstrap::isRunningFromEphemeralLocation() const { return isEphemeralLocation(context_.bundlePath.string()); }

PropertyListValue ServiceBootstrap::agentPropertyList() const
{
    PropertyListDictionary d;
    d["Label"] = agentLabel;
    d["ProgramArguments"] = PropertyListValue::Array{serviceExecutable().string()};
    d["RunAtLoad"] = true;
    d["KeepAlive"] = true;
    d["ProcessType"] = "Interactive";
    d["ThrottleInterval"] = 5;
    d["StandardOutPath"] = serviceLog().string();
    d["StandardErrorPath"] = serviceLog().string();
    PropertyListDictionary environment;
    for (const auto& [name, value] : serviceEnvironment()) environment[name] = value;
    if (!environment.empty()) d["EnvironmentVariables"] = environment;
    return d;
}

std::map<std::string, std::string> ServiceBootstrap::serviceEnvironment() const
{
    std::map<std::string, std::string> environment;
    if (auto bundle = platform::bundles::Bundle::open(context_.bundlePath))
        if (auto version = bundle->string("CFBundleShortVersionString"); version && !version->empty())
            environment["TOLVAN_APP_VERSION"] = *version;
    return environment;
}

std::string ServiceBootstrap::serviceUnitText() const
{
    QFile file(QStringLiteral(":/tolvan/tolvan-service.service.in"));
    const std::string unitTemplate = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    std::map<std::string, std::string> values{
        {"TOLVAN_SERVICE_PROGRAM", "\"" + unitEscaped(serviceExecutable().string(), true) + "\""}};
    const auto environment = serviceEnvironment();
    if (const auto version = environment.find("TOLVAN_APP_VERSION"); version != environment.end())
        values["TOLVAN_APP_VERSION"] = unitEscaped(version->second, false);
    return fillServiceUnit(unitTemplate, values);
}

bool ServiceBootstrap::agentInstalled() const
{
    if (usesSystemd()) {
        std::error_code ec;
        return fs::is_regular_file(serviceUnitPath(), ec) && ::access(serviceExecutable().c_str(), X_OK) == 0;
    }
    auto plist = readPropertyList(agentPropertyListPath());
    if (!plist || plist->dictionary() == nullptr) return false;
    auto it = plist->dictionary()->find("ProgramArguments");
    if (it == plist->dictionary()->end() || it->second.array() == nullptr || it->second.array()->empty()) return false;
    for (const auto& a : *it->second.array())
        if (a.get<std::string>() == nullptr) return false;
    const fs::path program = *it->second.array()->front().get<std::string>();
    std::error_code ec;
    return fs::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0;
}

void ServiceBootstrap::removeLegacyAppAgent()
{
    std::error_code ec;
    if (!fs::exists(legacyPropertyListPath(), ec)) return;
    run({launchctl, "disable", domain() + "/" + legacyAgentLabel});
    fs::remove(legacyPropertyListPath(), ec);
}

bool ServiceBootstrap::pingSeries()
{
    for (int attempt = 0; attempt < 20 && !cancelled(); ++attempt) {
        if (ports_.ping()) return true;
        pause(0.3);
    }
    return false;
}

bool ServiceBootstrap::ensureRunning(bool forceRepair)
{
    removeLegacyAppAgent();
    const bool firstPing = ports_.ping();
    if (!platform::bundles::isPackagedCopy(context_.bundlePath)) return firstPing;
    const bool installed = agentInstalled();
    if (relocateOutOfTranslocationIfNeeded()) return false;
    if (isRunningFromEphemeralLocation()) {
        ports_.log("Tolvan: still running from an ephemeral location (" + context_.bundlePath.string()
            + "); not installing the service agent");
        return firstPing;
    }
    installServiceAgent(forceRepair || !installed);
    if (pingSeries()) return true;
    if (cancelled()) return false;
    const bool jobLoaded = usesSystemd() ? run({systemctl, "--user", "is-active", "--quiet", unitName}) == 0
                                         : run({launchctl, "print", serviceTarget()}) == 0;
    if (!forceRepair && jobLoaded) {
        ports_.log("Tolvan: service job is running but still warming up; polling will keep retrying");
        return true;
    }
    installServiceAgent(true);
    if (pingSeries()) return true;
    if (cancelled()) return false;
    ports_.log("Tolvan: service did not answer after bootstrap; polling will keep retrying");
    // The service never answered: reporting success here would let callers
    // act on a service that is not there.
    return false;
}

void ServiceBootstrap::installServiceAgent(bool force)
{
    std::error_code ec;
    const auto executable = serviceExecutable();
    if (context_.bundlePath.empty() || !fs::is_regular_file(executable, ec)) {
        ports_.log("Tolvan: bundled TolvanService is missing");
        return;
    }
    // The agent starts this program at every login and keeps it alive: a
    // program that someone else could replace must not be registered.
    if (!platform::files::isProtectedFromOtherUsers(executable, platform::bundles::installationRoot(context_.bundlePath))) {
        ports_.log("Tolvan: not installing the service agent: " + executable.string()
            + " or a folder above it can be changed by other users");
        return;
    }
    if (usesSystemd()) {
        installServiceUnit(force);
        return;
    }
    const auto plist = agentPropertyList();
    if (!force) {
        if (auto existing = readPropertyList(agentPropertyListPath()); existing && *existing == plist) return;
    }
    trimOversizedServiceLog(serviceLog());
    writeAndBootstrap(plist, agentLabel, agentPropertyListPath(), true);
}

void ServiceBootstrap::installServiceUnit(bool force)
{
    const std::string text = serviceUnitText();
    if (!force) {
        try {
            if (kelmar::FileIO::readFile(serviceUnitPath()) == text) return;
        } catch (const kelmar::Error&) {
        }
    }
    trimOversizedServiceLog(serviceLog());
    if (cancelled()) return;
    std::error_code ec;
    fs::create_directories(serviceUnitPath().parent_path(), ec);
    try {
        kelmar::FileIO::writeAtomically(serviceUnitPath(), text, 0644);
    } catch (const std::exception&) {
        ports_.log("Tolvan: could not write " + serviceUnitPath().string());
        return;
    }
    run({systemctl, "--user", "daemon-reload"});
    run({systemctl, "--user", "enable", unitName});
    run({systemctl, "--user", "restart", unitName});
}

void ServiceBootstrap::trimOversizedServiceLog(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size <= maximumLogBytes) return;
    fs::remove(path, ec);
}

void ServiceBootstrap::writeAndBootstrap(const PropertyListValue& plist, const std::string& label, const fs::path& path,
    bool kickstart)
{
    if (cancelled()) return;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    try {
        kelmar::FileIO::writeAtomically(path, PropertyListSerialization::writeXML(plist), 0644);
    } catch (const std::exception&) {
        ports_.log("Tolvan: could not write " + path.string());
        return;
    }
    const std::string target = domain() + "/" + label;
    run({launchctl, "enable", target});
    run({launchctl, "bootout", target});
    for (int attempt = 0; attempt < 80; ++attempt) {
        if (run({launchctl, "print", target}) != 0) break;
        pause(0.1);
    }
    bool loaded = false;
    for (int attempt = 0; attempt < 8 && !loaded; ++attempt) {
        if (run({launchctl, "bootstrap", domain(), path.string()}) == 0 || run({launchctl, "print", target}) == 0) {
            loaded = true;
            break;
        }
        pause(0.25);
    }
    if (cancelled()) return;
    if (!loaded) {
        ports_.log("Tolvan: the service supervisor could not start " + label + " after retries");
        return;
    }
    if (kickstart) run({launchctl, "kickstart", target});
}

void ServiceBootstrap::stopForUserQuit()
{
    // The launch's start-up check stops first, so it cannot bring back what
    // this stops.
    if (ports_.cancellation) ports_.cancellation->cancel();
    stopping_ = true;
    std::error_code ec;
    if (usesSystemd()) {
        ports_.sendShutdown();
        run({systemctl, "--user", "disable", "--now", unitName});
        fs::remove(serviceUnitPath(), ec);
        run({systemctl, "--user", "daemon-reload"});
    } else {
        run({launchctl, "disable", serviceTarget()});
        ports_.sendShutdown();
        run({launchctl, "bootout", serviceTarget()});
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (run({launchctl, "print", serviceTarget()}) != 0) break;
            ports_.sleep(0.04);
        }
        fs::remove(agentPropertyListPath(), ec);
    }
    stopLockedService();
    fs::remove(controlSocket(), ec);
}

void ServiceBootstrap::stopLockedService()
{
    // Only the service of this user's runtime folder, the one process that
    // holds its lock: never every program of the same name (another
    // checkout's service, a test's).
    const fs::path lock = context_.runtimeFolder / "service.lock";
    const auto holder = lockHolder(lock);
    if (!holder) return;
    ::kill(*holder, SIGTERM);
    for (int attempt = 0; attempt < 25 && lockHolder(lock) == holder; ++attempt) ports_.sleep(0.04);
    if (lockHolder(lock) == holder) ::kill(*holder, SIGKILL);
}

bool ServiceBootstrap::relocateOutOfTranslocationIfNeeded()
{
    if (!isRunningFromEphemeralLocation()) return false;
    if (context_.applicationsFolder.empty()) {
        ports_.log("Tolvan: a copy run from removable media or a mounted image installs nothing; install the package");
        return false;
    }
    const auto& bundlePath = context_.bundlePath;
    const simulated::bundlesignature::DesignatedRequirement requirement{bundleIdentifier, context_.teamKeyID};
    const bool verified = !context_.teamKeyID.empty()
        && simulated::bundlesignature::verifyBundle(bundlePath, requirement, false, false).valid
        && simulated::bundlesignature::verifyBundle(bundlePath, std::nullopt, true, true).valid
        && simulated::bundlesignature::validateStaple(bundlePath, context_.notaryKeys).valid;
    if (!verified) {
        ports_.log("Tolvan: refusing to install an unverified mounted app");
        return false;
    }
    const auto running = platform::bundles::Bundle::open(bundlePath);
    if (!running || running->bundleIdentifier() != std::string(bundleIdentifier)) return false;
    const auto runningVersion = versionOf(*running);
    if (!runningVersion) return false;

    const auto installedPath = installedApplication();
    std::error_code ec;
    bool replace = true;
    if (fs::exists(installedPath, ec)) {
        const auto installed = platform::bundles::Bundle::open(installedPath);
        const auto installedVersion = installed ? versionOf(*installed) : std::nullopt;
        const auto runningKey = updateinfo::string(*running, updateinfo::Entry::publicKey);
        const auto installedKey = installed ? updateinfo::string(*installed, updateinfo::Entry::publicKey) : std::nullopt;
        const bool ambiguous = !installed || installed->bundleIdentifier() != std::string(bundleIdentifier)
            || runningKey != installedKey || !installedVersion;
        if (ambiguous) {
            ports_.log("Tolvan: existing installation metadata is ambiguous; preserving both copies");
            return false;
        }
        replace = runningVersion->canReplace(*installedVersion);
    }

    try {
        if (replace) {
            const auto staging = context_.applicationsFolder / (".Tolvan-install-" + kelmar::UUID::make() + ".app");
            bool staged = true;
            try {
                platform::files::copyTree(bundlePath, staging);
            } catch (const platform::files::FileOperationError&) {
                staged = false;
            }
            // The staged copy must be what was verified: the same signer and
            // identifier, the same bundle and version, nothing changed in it.
            if (staged) staged = stagedCopyIsVerified(staging, requirement, *runningVersion);
            if (!staged) {
                ports_.log("Tolvan: could not verify the staged app; preserving the installed copy");
                return false;
            }
            replaceInstalledCopy(staging, installedPath);
        }
        if (!ports_.relaunch(installedPath)) throw platform::files::FileOperationError("the relaunch could not start");
    } catch (const std::exception& e) {
        // The folder it was copying to, as configured: not a folder of another platform.
        ports_.log("Tolvan: could not copy itself to " + context_.applicationsFolder.string() + ": " + e.what());
        return false;
    }
    ports_.terminateLeavingServiceRunning();
    return true;
}

} // namespace tolvan
