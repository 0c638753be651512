#include "Support/FaultReport.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace kelmar::FaultReport {

namespace {

// Initial-exec: the handler reads it on the faulting thread, where the
// general dynamic model could allocate on a first use.
thread_local const Note* marked __attribute__((tls_model("initial-exec"))) = nullptr;
std::atomic<int> reportFD{-1};

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

void onFatalSignal(int number)
{
    const int errnoBefore = errno;
    const Note* note = marked;
    const int fd = reportFD.load(std::memory_order_relaxed);
    if (note != nullptr && fd >= 0) {
        const char* data = note->line.data();
        std::size_t left = note->line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    errno = errnoBefore;
    // The handler was reset on entry: the signal raised again (or the
    // faulting instruction, run again) ends the process once this returns.
    ::raise(number);
}

} // namespace

void install(int fd)
{
    reportFD.store(fd, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int number : fatalSignals) ::sigaction(number, &action, nullptr);
}

const Note* current() noexcept { return marked; }

Scope::Scope(const Note* note) noexcept : previous_(marked)
{
    if (note != nullptr) marked = note;
}

Scope::~Scope() { marked = previous_; }

} // namespace kelmar::FaultReport
