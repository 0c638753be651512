#include "Platform/Process/ChildProcess.hpp"

#include "Platform/Process/ChildEventLoop.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::process {

namespace {

// A write to the child's input that cannot go on for this long fails, so a
// child that stopped reading never blocks the writer for good.
constexpr int inputWriteTimeoutMilliseconds = 2000;

void closeFD(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The descriptor of this process that names the program, for a path of the
// form "/proc/self/fd/N" (a KeptProgram's); none for any other path.
std::optional<int> programDescriptor(const std::filesystem::path& executable)
{
    constexpr std::string_view prefix = "/proc/self/fd/";
    const std::string_view path = executable.native();
    if (path.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string_view number = path.substr(prefix.size());
    int fd = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    if (error != std::errc() || end != number.data() + number.size() || fd <= STDERR_FILENO) return std::nullopt;
    return fd;
}

// A descriptor closed with the last reference to it.
// A constructor of its own, not an aggregate: make_shared initialises it
// with parentheses, which Clang before 16 does not take for an aggregate.
struct OwnedFD {
    explicit OwnedFD(int descriptor) noexcept : fd(descriptor) {}
    OwnedFD(const OwnedFD&) = delete;
    OwnedFD& operator=(const OwnedFD&) = delete;
    ~OwnedFD() { closeFD(fd); }
    int fd;
};

} // namespace

struct ChildProcess::State {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::string name; // argv[0]; the executable's path when empty

    mutable std::mutex mutex; // guards the fields below, held while signalling
    mutable std::condition_variable endedChanged;
    pid_t pid = 0;
    bool launched = false;
    // Cleared once the child's end is noted, before anything reaps it: a
    // signal sent while it is set reaches the child or its zombie, never a
    // process that took its PID.
    bool running = false;
    int status = 0;
    bool signaled = false;
    TerminationHandler termination;

    std::mutex inputMutex; // one writer at a time; guards inputFD
    int inputFD = -1;

    std::mutex handlerMutex; // guards readability
    ReadabilityHandler readability;
    int outputFD = -1; // read by the reader only, once launched

    ~State()
    {
        closeFD(inputFD);
        closeFD(outputFD);
    }

    void deliver(std::span<const std::uint8_t> chunk)
    {
        ReadabilityHandler handler;
        {
            std::lock_guard guard(handlerMutex);
            handler = readability;
        }
        if (handler) handler(chunk);
    }

    // Reads what the child has written so far, once: the reader comes back
    // while more is there. False once the output has ended (or cannot be
    // read).
    bool readOnce()
    {
        std::uint8_t buffer[16384];
        const ssize_t n = ::read(outputFD, buffer, sizeof buffer);
        if (n < 0) return errno == EINTR || errno == EAGAIN;
        if (n == 0) {
            deliver({});
            return false;
        }
        deliver(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
        return true;
    }

    // How a child ended, noted before it is reaped.
    struct End {
        TerminationHandler handler; // the one set when it ended
        int status;
        bool unreaped; // left to reap (a zombie, its PID reserved)
    };

    // Notes the child's end if it has ended, and how, from what the kernel
    // keeps of it until it is reaped, and leaves it unreaped.
    std::optional<End> noteEndIfEnded()
    {
        std::lock_guard guard(mutex);
        siginfo_t info{};
        int waited;
        do {
            waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (waited != 0 && errno == EINTR);
        if (waited == 0 && info.si_pid == 0) return std::nullopt;
        running = false;
        endedChanged.notify_all();
        if (waited != 0) {
            // Not there to wait for (reaped by someone else, or SIGCHLD
            // ignored): ended, how unknown, and nothing to reap.
            status = -1;
            signaled = false;
            return End{std::move(termination), status, false};
        }
        // The exit code, or the number of the signal that ended it.
        status = info.si_status;
        signaled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        return End{std::move(termination), status, true};
    }

    // Passes the child's end on, and then reaps it on the thread the
    // program's children share for that: the kernel's letting go of a dead
    // process (its memory, its /proc entries) can take most of a second on a
    // busy machine, and the child's user (a service whose spare worker takes
    // a dead worker's application over) must not wait for it.
    static void ended(const std::shared_ptr<State>& self, End end)
    {
        ChildEventLoop& loop = ChildEventLoop::shared();
        // Its handler may wait (for the child's last words, say): never on
        // the loop.
        if (end.handler)
            loop.atEnd([handler = std::move(end.handler), status = end.status] { handler(status); });
        if (!end.unreaped) return;
        // Nothing signals it from now on (`running` is cleared), so its PID
        // may go.
        loop.atReap([child = self->pid] {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        });
    }

    // One loop reads every child's output and notes every child's end, so a
    // program holds no thread per child. Where the loop cannot take a child,
    // the child gets threads of its own.
    static void watch(const std::shared_ptr<State>& self)
    {
        ChildEventLoop& loop = ChildEventLoop::shared();
        ::fcntl(self->outputFD, F_SETFL, ::fcntl(self->outputFD, F_GETFL) | O_NONBLOCK);
        if (!loop.watch(self->outputFD, [self] { return self->readOnce(); })) {
            ::fcntl(self->outputFD, F_SETFL, ::fcntl(self->outputFD, F_GETFL) & ~O_NONBLOCK);
            std::thread([self] {
                while (self->readOnce()) {
                }
            }).detach();
        }

        // The descriptor of the process is readable once it has ended; it
        // stays a zombie, its PID reserved (and safe to signal), until it is
        // reaped after its end has been noted.
        const auto process = std::make_shared<OwnedFD>(static_cast<int>(::syscall(SYS_pidfd_open, self->pid, 0)));
        const bool watched = loop.watch(process->fd, [self, process] {
            auto end = self->noteEndIfEnded();
            if (!end) return true;
            ended(self, std::move(*end));
            return false;
        });
        if (!watched) std::thread([self] { waitForEnd(self); }).detach();
    }

    static void waitForEnd(const std::shared_ptr<State>& self)
    {
        std::optional<End> end;
        while (!(end = self->noteEndIfEnded())) {
            // Wait without reaping, and without the lock, which signalling
            // the child takes meanwhile.
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(self->pid), &info, WEXITED | WNOWAIT);
        }
        ended(self, std::move(*end));
    }
};

ChildProcess::ChildProcess(std::filesystem::path executable, std::vector<std::string> arguments, std::string name)
    : state_(std::make_shared<State>())
{
    state_->executable = std::move(executable);
    state_->arguments = std::move(arguments);
    state_->name = std::move(name);
}

ChildProcess::~ChildProcess()
{
    if (!state_) return;
    {
        std::lock_guard guard(state_->handlerMutex);
        state_->readability = nullptr;
    }
    closeInput();
}

void ChildProcess::setTerminationHandler(TerminationHandler handler)
{
    int status = 0;
    {
        std::lock_guard guard(state_->mutex);
        // Ended: whatever handler was set then has been handed on.
        const bool ended = state_->launched && !state_->running && state_->pid != 0;
        if (!ended) {
            state_->termination = std::move(handler);
            return;
        }
        status = state_->status;
    }
    if (handler) handler(status);
}

void ChildProcess::setReadabilityHandler(ReadabilityHandler handler)
{
    std::lock_guard guard(state_->handlerMutex);
    state_->readability = std::move(handler);
}

void ChildProcess::launch()
{
    State& s = *state_;
    {
        std::lock_guard guard(s.mutex);
        if (s.launched) throw ProcessError("The process has already been launched.");
        s.launched = true;
    }

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    const auto fail = [&](int error) {
        for (int* fd : {&input[0], &input[1], &output[0], &output[1]}) closeFD(*fd);
        throw ProcessError("The process " + s.executable.string() + " could not be launched: " + std::strerror(error));
    };
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
        fail(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Closed on exec here; a descriptor duplicated onto itself is left open
    // in the child.
    if (const auto kept = programDescriptor(s.executable)) posix_spawn_file_actions_adddup2(&actions, *kept, *kept);

    // The child starts with every signal at its default and none blocked,
    // whatever this program ignores or blocks on its own threads.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv{s.name.empty() ? s.executable.string() : s.name};
    argv.insert(argv.end(), s.arguments.begin(), s.arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, s.executable.c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) fail(spawned);

    closeFD(input[0]);
    closeFD(output[1]);
    ::fcntl(input[1], F_SETFL, ::fcntl(input[1], F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard guard(s.inputMutex);
        s.inputFD = input[1];
    }
    s.outputFD = output[0];
    {
        std::lock_guard guard(s.mutex);
        s.pid = pid;
        s.running = true;
    }
    State::watch(state_);
}

bool ChildProcess::isRunning() const
{
    std::lock_guard guard(state_->mutex);
    return state_->running;
}

int ChildProcess::terminationStatus() const
{
    std::lock_guard guard(state_->mutex);
    return state_->status;
}

bool ChildProcess::terminatedBySignal() const
{
    std::lock_guard guard(state_->mutex);
    return state_->signaled;
}

std::int32_t ChildProcess::processIdentifier() const
{
    std::lock_guard guard(state_->mutex);
    return state_->pid;
}

bool ChildProcess::writeToInput(std::string_view bytes)
{
    std::lock_guard guard(state_->inputMutex);
    const int fd = state_->inputFD;
    if (fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(inputWriteTimeoutMilliseconds);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    return true;
}

void ChildProcess::closeInput()
{
    std::lock_guard guard(state_->inputMutex);
    closeFD(state_->inputFD);
}

void ChildProcess::terminate() { signal(SIGTERM); }

void ChildProcess::signal(int number)
{
    std::lock_guard guard(state_->mutex);
    if (state_->running) ::kill(state_->pid, number);
}

bool ChildProcess::waitForExit(double seconds) const
{
    std::unique_lock guard(state_->mutex);
    if (!state_->launched) return true;
    return state_->endedChanged.wait_for(guard, std::chrono::duration<double>(seconds > 0 ? seconds : 0),
        [&] { return !state_->running; });
}

} // namespace platform::process
