#pragma once

// A child process started from an executable with an argument list: its
// standard input is a pipe this side writes to, its standard output a pipe
// this side reads through a readability handler, and its standard error the
// null device. The environment and working directory are inherited; signal
// dispositions and the signal mask start at their defaults in the child.
//
// A program named through one of this process's descriptors of it
// ("/proc/self/fd/N", see KeptProgram) is started through that descriptor,
// which the child keeps open: the interpreter of a script reads the script
// through it once the child has started.
//
// Handlers run on two threads the program's children share, however many
// there are: the readability handler once per chunk as it arrives (and once
// with an empty chunk when the child closes its output) on the thread that
// reads every child's output, so it must not wait long; the termination
// handler once when the child has ended, on another, so it may wait for the
// child's last output. The end is passed on as soon as it is known, possibly
// before the child is reaped: a third shared thread reaps it afterwards, as
// the kernel's letting go of a dead process can take most of a second on a
// busy machine. Both handlers may outlive this object: they are held until
// they have run or the child has ended. Either may be replaced while the
// child runs (a process started ahead of need, handed to its user later).

#include "Support/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// A child that could not be started; the text names the reason.
class ProcessError : public kelmar::Error {
public:
    using Error::Error;
};

class ChildProcess {
public:
    using ReadabilityHandler = std::function<void(std::span<const std::uint8_t> chunk)>;
    // The exit code, or the number of the signal that ended the child.
    using TerminationHandler = std::function<void(int status)>;

    // `name` is the child's argv[0], the command `ps` shows for it (the
    // executable's path when empty).
    ChildProcess(std::filesystem::path executable, std::vector<std::string> arguments, std::string name = {});
    // Closes this side of its input; a child still running is left running,
    // and what it writes from then on is read and dropped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // The moved-from object owns no child.
    ChildProcess(ChildProcess&&) noexcept = default;

    // Replaces the handler that runs once the child has ended; one set after
    // the child has ended runs at once, on the caller's thread, so a handler
    // is never missed. Only the handler set last when the child ends runs.
    void setTerminationHandler(TerminationHandler handler);
    // May be replaced or removed (nullptr) at any time; chunks that arrive
    // while none is set are dropped.
    void setReadabilityHandler(ReadabilityHandler handler);

    // Throws ProcessError when the child cannot be started. Once only.
    void launch();

    // False once the child has ended (reaped or not yet).
    bool isRunning() const;
    // Valid once the child has ended.
    int terminationStatus() const;
    // Whether a signal ended it (the status is then the signal's number);
    // valid once the child has ended.
    bool terminatedBySignal() const;
    // 0 before launch.
    std::int32_t processIdentifier() const;

    // Writes every byte to the child's standard input; false when that fails
    // (the child has gone, or closed its input). Needs SIGPIPE ignored or
    // handled by the program, as a write to a closed pipe raises it.
    bool writeToInput(std::string_view bytes);
    // Closes this side of the child's standard input (it then reads an end).
    void closeInput();

    // SIGTERM, while the child runs.
    void terminate();
    // Any signal, while the child runs: never once its end is known, and so
    // never to a process reaped already (whose PID may name another).
    void signal(int number);

    // Waits up to `seconds` for the child to end (not for its reap); true
    // when it has.
    bool waitForExit(double seconds) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::process
