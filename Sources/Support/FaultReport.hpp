#pragma once

// Names the code a process dies in. A thread about to run code that may
// crash the process (a hosted plug-in's) marks itself with a line prepared
// beforehand; should the process then die of a fault on that thread
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS), the handler
// writes that line to the descriptor given at installation, and the process
// ends by the same signal as it would have without the handler.
//
// Marking costs one thread-local store on each side of the call, so the
// render thread may mark. Work handed to another thread carries the mark by
// taking a copy of `current()` and marking that thread with it. A fault
// outside any mark, or on a thread without stack left (a stack overflow),
// ends the process without a line.

#include <string>

namespace kelmar::FaultReport {

// What the handler writes for a thread marked with it: one whole line,
// short enough to reach a pipe in one write. Kept alive while any thread is
// marked with it.
struct Note {
    std::string line;
};

// Installs the handlers for the process, writing to `fd`. Once per process.
void install(int fd);

// The note the calling thread is marked with; null when none.
const Note* current() noexcept;

// Marks the calling thread with `note` for the scope's lifetime (a null note
// leaves the mark as it is); marks nest.
class Scope {
public:
    explicit Scope(const Note* note) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const Note* previous_;
};

} // namespace kelmar::FaultReport
