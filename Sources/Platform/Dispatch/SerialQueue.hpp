#pragma once

// A serial queue: work runs one item at a time, in submission order, on the
// queue's own thread (or, through `sync` and `runIfIdle`, on the caller's
// while the queue waits). Delayed work runs on the queue's thread when due.

#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs the work already submitted with `async`, drops delayed work that
    // is not yet due, and joins the thread. Must not run on the queue itself.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    void async(std::function<void()> work);
    // Runs `work` on the queue and waits for it; an exception it throws is
    // rethrown here. Called from the queue's own thread it runs inline.
    void sync(const std::function<void()>& work);
    // Runs `work` after `seconds` (0 or less: as soon as possible).
    void after(double seconds, std::function<void()> work);
    // When the queue is idle (no work running, none submitted and waiting),
    // runs `work` at once on the calling thread as the queue's own work: no
    // other work of the queue runs meanwhile, and `isCurrent()` holds. Then
    // true; otherwise false, and `work` does not run. Never waits, never
    // allocates: a thread with a deadline hands work to a queue this way
    // without waking the queue's thread.
    template <typename Work>
    bool runIfIdle(Work& work)
    {
        return runIfIdle([](void* context) { (*static_cast<Work*>(context))(); }, &work);
    }
    // Whether the calling thread runs this queue's work.
    bool isCurrent() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    bool runIfIdle(void (*call)(void*), void* context);

    std::unique_ptr<Impl> impl_;
};

// A repeating timer whose handler runs on a queue. Cancelled on destruction.
class Timer {
public:
    Timer(SerialQueue& queue, double intervalSeconds, std::function<void()> handler);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // First fire after `initialDelaySeconds`, then every interval.
    void start(double initialDelaySeconds);
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Delivers a POSIX signal to a handler on a queue (the signal's default
// action is replaced while the source lives).
class SignalSource {
public:
    SignalSource(SerialQueue& queue, int signalNumber, std::function<void()> handler);
    ~SignalSource();
    SignalSource(const SignalSource&) = delete;
    SignalSource& operator=(const SignalSource&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A counting semaphore with a time-out.
class Semaphore {
public:
    explicit Semaphore(long initial = 0);
    ~Semaphore();
    void signal();
    // True when signalled, false when `seconds` passed first (negative: forever).
    bool wait(double seconds = -1);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::dispatch
