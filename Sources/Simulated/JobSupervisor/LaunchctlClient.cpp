#include "Simulated/JobSupervisor/LaunchctlClient.hpp"

#include "Simulated/JobSupervisor/LaunchdError.hpp"

#include "Support/DescriptorIO.hpp"
#include "Support/JSONCoding.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace simulated::jobsupervisor {

namespace json = kelmar::json;

LaunchctlClient::LaunchctlClient(std::filesystem::path socketPath, std::optional<std::filesystem::path> supervisor)
    : socketPath_(std::move(socketPath)), supervisor_(std::move(supervisor))
{
}

std::filesystem::path LaunchctlClient::defaultSupervisorProgram()
{
    if (const char* explicitPath = std::getenv("TOLVAN_LAUNCHD"); explicitPath != nullptr && *explicitPath != 0)
        return explicitPath;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return self.parent_path() / "tolvan-launchd";
}

std::optional<CommandResult> LaunchctlClient::trySend(const std::vector<std::string>& arguments, bool& unreachable) const
{
    unreachable = false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath_.string();
    if (path.size() >= sizeof address.sun_path) throw LaunchdError("the supervisor's socket path is too long: " + path);
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw LaunchdError(std::string("cannot make a socket: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        unreachable = errno == ENOENT || errno == ECONNREFUSED;
        if (unreachable) return std::nullopt;
        throw LaunchdError("cannot reach the supervisor at " + path + ": " + std::strerror(errno));
    }
    // Commands answer at once; a wedged supervisor must not hang its caller.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const std::string request = json::dump(json::Json{{"arguments", arguments}}) + "\n";
    const auto requestBytes = std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    if (const int code = kelmar::DescriptorIO::sendAll(fd, requestBytes))
        throw LaunchdError("cannot send to the supervisor: " + std::string(std::strerror(code)));
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = kelmar::DescriptorIO::readSome(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
        if (reply.size() > 1024 * 1024) break;
    }
    try {
        const auto document = json::parse(reply.substr(0, reply.find('\n')));
        return CommandResult{json::required<int>(document, "status"), json::required<std::string>(document, "output")};
    } catch (const std::exception&) {
        throw LaunchdError("the supervisor gave no usable answer");
    }
}

void LaunchctlClient::startSupervisor() const
{
    const std::string program = supervisor_->string();
    const std::string socketArgument = socketPath_.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--daemonize"),
        const_cast<char*>("--socket"), const_cast<char*>(socketArgument.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw LaunchdError("cannot start " + program);
    // The program forks its daemon and exits; reap that first process.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

CommandResult LaunchctlClient::send(const std::vector<std::string>& arguments) const
{
    bool unreachable = false;
    if (auto result = trySend(arguments, unreachable)) return *result;
    if (!supervisor_) throw LaunchdError("no supervisor listens at " + socketPath_.string());
    startSupervisor();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (auto result = trySend(arguments, unreachable)) return *result;
    }
    throw LaunchdError("the supervisor did not start listening at " + socketPath_.string());
}

} // namespace simulated::jobsupervisor
