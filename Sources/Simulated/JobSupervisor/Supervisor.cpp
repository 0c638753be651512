#include "Simulated/JobSupervisor/Supervisor.hpp"

#include "Simulated/JobSupervisor/Commands.hpp"
#include "Simulated/JobSupervisor/JobTable.hpp"
#include "Simulated/JobSupervisor/LaunchdError.hpp"

#include "Support/DescriptorIO.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UserFolders.hpp"

#include <algorithm>
#include <optional>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace simulated::jobsupervisor {

namespace json = kelmar::json;

namespace {

constexpr std::size_t maximumRequestBytes = 64 * 1024;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Starts job programs in a session of their own, with the supervisor's
// environment plus the job's, standard input from the null device and the
// two output streams appended to their files.
class ProcessSpawner : public Spawner {
public:
    std::optional<pid_t> spawn(const JobDefinition& job) override
    {
        for (const auto* path : {&job.standardOutPath, &job.standardErrorPath}) {
            if (path->empty()) continue;
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), ec);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const int outFlags = O_WRONLY | O_CREAT | O_APPEND;
        posix_spawn_file_actions_addopen(&actions, 1,
            job.standardOutPath.empty() ? "/dev/null" : job.standardOutPath.c_str(), outFlags, 0644);
        posix_spawn_file_actions_addopen(&actions, 2,
            job.standardErrorPath.empty() ? "/dev/null" : job.standardErrorPath.c_str(), outFlags, 0644);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGTERM, SIGINT, SIGCHLD, SIGPIPE, SIGHUP}) sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            const auto name = entry.substr(0, entry.find('='));
            if (job.environmentVariables.count(name) == 0) environment.push_back(std::move(entry));
        }
        for (const auto& [name, value] : job.environmentVariables) environment.push_back(name + "=" + value);

        std::vector<char*> argv;
        for (const auto& a : job.programArguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) return std::nullopt;
        return pid;
    }

    void signal(pid_t pid, int number) override
    {
        if (pid > 0) ::kill(pid, number);
    }
};

std::set<std::string> loadDisabled(const std::filesystem::path& path)
{
    std::set<std::string> labels;
    try {
        const auto document = json::parse(kelmar::FileIO::readFile(path));
        if (document.is_array())
            for (const auto& item : document)
                if (item.is_string()) labels.insert(item.get<std::string>());
    } catch (const std::exception&) {
        // Missing or unreadable: nothing is disabled.
    }
    return labels;
}

void saveDisabled(const std::filesystem::path& path, const std::set<std::string>& labels)
{
    try {
        kelmar::FileIO::createDirectories(path.parent_path());
        kelmar::FileIO::writeJSON(path, json::Json(std::vector<std::string>(labels.begin(), labels.end())), 0600);
    } catch (const std::exception&) {
        // The state then lives only as long as the supervisor.
    }
}

bool readLine(int fd, std::string& line)
{
    char buffer[4096];
    while (line.find('\n') == std::string::npos) {
        const ssize_t n = kelmar::DescriptorIO::readSome(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        line.append(buffer, static_cast<std::size_t>(n));
        if (line.size() > maximumRequestBytes) return false;
    }
    line.resize(line.find('\n'));
    return true;
}

void writeAll(int fd, const std::string& text)
{
    kelmar::DescriptorIO::sendAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void serveConnection(int fd, JobTable& table)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return;
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string line;
    if (!readLine(fd, line)) return;
    CommandResult result;
    try {
        const auto request = json::parse(line);
        const auto arguments = json::decodeArrayOf<std::string>(json::member(request, "arguments"), "arguments");
        result = performCommand(table, arguments, ::getuid(), now());
    } catch (const std::exception& e) {
        result = {kUsage, std::string("unreadable request: ") + e.what() + "\n"};
    }
    writeAll(fd, json::dump(json::Json{{"status", result.status}, {"output", result.output}}) + "\n");
}

void reap(JobTable& table)
{
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        table.processExited(pid, status, now());
    }
}

} // namespace

int runSupervisor(const SupervisorOptions& options)
{
    const auto folder = options.socketPath.parent_path();
    try {
        kelmar::UserFolders::preparePrivateFolder(folder);
    } catch (const kelmar::Error& error) {
        // The control socket must not be reachable by other users.
        throw LaunchdError(error.what());
    }

    // One supervisor per socket: the second one leaves at once.
    Fd lock(::open((folder / "supervisor.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) throw LaunchdError("cannot open the supervisor lock: " + std::string(std::strerror(errno)));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return 0;

    sigset_t handled;
    sigemptyset(&handled);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, s);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    Fd signals(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = options.socketPath.string();
    if (path.size() >= sizeof address.sun_path) throw LaunchdError("the socket path is too long: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(path.c_str());
    const mode_t previous = ::umask(077);
    const int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(listener.get(), 16) != 0)
        throw LaunchdError("cannot listen at " + path + ": " + std::strerror(errno));

    ProcessSpawner spawner;
    const auto disabledPath = options.disabledLabelsPath;
    JobTable table(spawner, loadDisabled(disabledPath),
        [disabledPath](const std::set<std::string>& labels) { saveDisabled(disabledPath, labels); });

    bool stopping = false;
    double lastBusy = now();
    for (;;) {
        if (stopping && table.empty()) break;
        if (!table.empty()) lastBusy = now();
        else if (now() - lastBusy >= options.idleExitSeconds) break;
        std::optional<double> deadline = table.nextDeadline();
        if (table.empty()) deadline = lastBusy + options.idleExitSeconds;
        int timeout = -1;
        if (deadline) timeout = static_cast<int>(std::clamp(std::ceil((*deadline - now()) * 1000.0), 0.0, 60000.0));
        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
        const int ready = ::poll(fds, stopping ? 1 : 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGCHLD) continue;
                if (!stopping) {
                    stopping = true;
                    table.stopAll(now());
                }
            }
            reap(table);
        }
        if (!stopping && (fds[1].revents & POLLIN)) {
            Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.get() >= 0) serveConnection(connection.get(), table);
            lastBusy = now();
        }
        table.tick(now());
    }
    ::unlink(path.c_str());
    return 0;
}

} // namespace simulated::jobsupervisor
