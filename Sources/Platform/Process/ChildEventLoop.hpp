#pragma once

// The threads that wait on every child process of the program: each child's
// output pipe and its process descriptor are watched by one epoll set, so a
// program with many children (a service with a tap worker per application)
// holds three threads for all of them, not any per child.
//
// A watch's handler runs on the loop's thread each time its descriptor is
// readable or hung up, and answers whether to go on watching; the loop drops
// a watch (and the handler, with whatever it holds) only on its own thread,
// so a descriptor is never closed while the loop may still read it.
// Work that may wait (a child's end, whose handler may wait for the child's
// last words) is handed to the endings thread, so it never holds up the
// reading of any child's output. The reap of an ended child is handed to the
// reaping thread: the kernel's letting go of a dead process (its memory, its
// /proc entries) takes up to most of a second on a busy machine, and must
// hold up neither the reading of any output nor the handling of any end.

#include <functional>

namespace platform::process {

class ChildEventLoop {
public:
    // Made on first use, never destroyed: children may outlive every other
    // object of the program.
    static ChildEventLoop& shared();

    // Watches `fd` for reading until `ready` answers false. False when the
    // descriptor cannot be watched (the caller then watches it otherwise).
    bool watch(int fd, std::function<bool()> ready);

    // Runs `work` on the endings thread, after the work handed there before.
    void atEnd(std::function<void()> work);
    // Runs `work` on the reaping thread, after the work handed there before.
    void atReap(std::function<void()> work);

    ChildEventLoop(const ChildEventLoop&) = delete;
    ChildEventLoop& operator=(const ChildEventLoop&) = delete;

private:
    ChildEventLoop();
    void run();

    struct Impl;
    Impl* impl_;
};

} // namespace platform::process
