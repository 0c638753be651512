#include "Platform/Dispatch/SerialQueue.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

namespace platform::dispatch {
namespace {

std::chrono::steady_clock::duration toDuration(double seconds)
{
    if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

namespace {
// The queue whose work the calling thread runs outside the queue's thread.
thread_local const SerialQueue::Impl* inlineQueue = nullptr;
} // namespace

struct SerialQueue::Impl {
    std::string label;
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
    std::thread::id threadID;
    // Held while a work item runs, wherever it runs: one at a time.
    std::mutex running;
    // Work submitted with `async` or `sync` that has not started yet; work
    // run on a caller's thread must not overtake it.
    std::atomic<std::size_t> waiting{0};

    void runGuarded(const std::function<void()>& work)
    {
        std::lock_guard lock(running);
        runCaught(work);
    }

    // Submitted work, counted as waiting until it holds the queue.
    void runSubmitted(const std::function<void()>& work)
    {
        std::lock_guard lock(running);
        waiting.fetch_sub(1, std::memory_order_relaxed);
        runCaught(work);
    }

    // A failure escaping a work item must not take the queue down with it.
    void runCaught(const std::function<void()>& work)
    {
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvan: uncaught error on queue %s: %s\n", label.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "tolvan: uncaught error on queue %s\n", label.c_str());
        }
    }
};

SerialQueue::SerialQueue(std::string label) : impl_(std::make_unique<Impl>())
{
    impl_->label = std::move(label);
    std::promise<void> started;
    auto ready = started.get_future();
    impl_->thread = std::thread([impl = impl_.get(), &started] {
        impl->threadID = std::this_thread::get_id();
        pthread_setname_np(pthread_self(), impl->label.substr(0, 15).c_str());
        started.set_value();
        impl->io.run();
    });
    ready.wait();
}

SerialQueue::~SerialQueue()
{
    // Everything posted before now runs first (the queue is FIFO); then stop.
    asio::post(impl_->io, [impl = impl_.get()] { impl->io.stop(); });
    impl_->guard.reset();
    if (impl_->thread.joinable()) impl_->thread.join();
}

const std::string& SerialQueue::label() const { return impl_->label; }

void SerialQueue::async(std::function<void()> work)
{
    impl_->waiting.fetch_add(1, std::memory_order_relaxed);
    asio::post(impl_->io, [impl = impl_.get(), work = std::move(work)] { impl->runSubmitted(work); });
}

void SerialQueue::sync(const std::function<void()>& work)
{
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    impl_->waiting.fetch_add(1, std::memory_order_relaxed);
    asio::post(impl_->io, [&, impl = impl_.get()] {
        std::exception_ptr failure;
        {
            std::lock_guard lock(impl->running);
            impl->waiting.fetch_sub(1, std::memory_order_relaxed);
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // The caller goes on once the queue is free again.
        if (failure) done.set_exception(failure);
        else done.set_value();
    });
    finished.get();
}

bool SerialQueue::runIfIdle(void (*call)(void*), void* context)
{
    auto& impl = *impl_;
    std::unique_lock lock(impl.running, std::try_to_lock);
    // Checked while holding the queue: submitted work takes it before it
    // stops counting as waiting.
    if (!lock.owns_lock() || impl.waiting.load(std::memory_order_relaxed) != 0) return false;
    const SerialQueue::Impl* outer = std::exchange(inlineQueue, &impl);
    try {
        call(context);
    } catch (...) {
        inlineQueue = outer;
        throw;
    }
    inlineQueue = outer;
    return true;
}

void SerialQueue::after(double seconds, std::function<void()> work)
{
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, toDuration(seconds));
    timer->async_wait([impl = impl_.get(), timer, work = std::move(work)](const asio::error_code& ec) {
        if (!ec) impl->runGuarded(work);
    });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == impl_->threadID || inlineQueue == impl_.get();
}

// ---- Timer -----------------------------------------------------------------

struct Timer::State : std::enable_shared_from_this<Timer::State> {
    SerialQueue::Impl* queue;
    asio::steady_timer timer;
    std::chrono::steady_clock::duration interval;
    std::function<void()> handler;
    std::mutex mutex;
    bool cancelled = false;

    State(SerialQueue::Impl* q, double seconds, std::function<void()> h)
        : queue(q), timer(q->io), interval(toDuration(seconds)), handler(std::move(h))
    {
    }

    void arm(std::chrono::steady_clock::time_point when)
    {
        timer.expires_at(when);
        timer.async_wait([weak = weak_from_this(), when](const asio::error_code& ec) {
            auto self = weak.lock();
            if (!self || ec) return;
            {
                std::lock_guard lock(self->mutex);
                if (self->cancelled) return;
            }
            self->queue->runGuarded(self->handler);
            // Fixed rate from the first deadline, without drift.
            auto next = when + self->interval;
            const auto now = std::chrono::steady_clock::now();
            if (next < now) next = now;
            std::lock_guard lock(self->mutex);
            if (!self->cancelled) self->arm(next);
        });
    }
};

Timer::Timer(SerialQueue& queue, double intervalSeconds, std::function<void()> handler)
    : state_(std::make_shared<State>(&queue.impl(), intervalSeconds, std::move(handler)))
{
}

Timer::~Timer() { cancel(); }

void Timer::start(double initialDelaySeconds)
{
    auto state = state_;
    const auto when = std::chrono::steady_clock::now() + toDuration(initialDelaySeconds);
    asio::post(state->queue->io, [state, when] {
        std::lock_guard lock(state->mutex);
        if (!state->cancelled) state->arm(when);
    });
}

void Timer::cancel()
{
    auto state = state_;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) return;
        state->cancelled = true;
    }
    // The asio timer belongs to the queue's thread; cancel it there. The
    // shared state keeps it alive until then.
    asio::post(state->queue->io, [state] { state->timer.cancel(); });
}

// ---- SignalSource ----------------------------------------------------------

struct SignalSource::State : std::enable_shared_from_this<SignalSource::State> {
    SerialQueue::Impl* queue;
    asio::signal_set signals;
    std::function<void()> handler;

    State(SerialQueue::Impl* q, int signalNumber, std::function<void()> h)
        : queue(q), signals(q->io, signalNumber), handler(std::move(h))
    {
    }

    void listen()
    {
        signals.async_wait([weak = weak_from_this()](const asio::error_code& ec, int) {
            auto self = weak.lock();
            if (!self || ec) return;
            self->queue->runGuarded(self->handler);
            self->listen();
        });
    }
};

SignalSource::SignalSource(SerialQueue& queue, int signalNumber, std::function<void()> handler)
    : state_(std::make_shared<State>(&queue.impl(), signalNumber, std::move(handler)))
{
    auto state = state_;
    asio::post(state->queue->io, [state] { state->listen(); });
}

SignalSource::~SignalSource()
{
    auto state = state_;
    asio::post(state->queue->io, [state] {
        asio::error_code ignored;
        state->signals.cancel(ignored);
        state->signals.clear(ignored);
    });
}

// ---- Semaphore -------------------------------------------------------------

struct Semaphore::State {
    std::mutex mutex;
    std::condition_variable condition;
    long count;
};

Semaphore::Semaphore(long initial) : state_(std::make_unique<State>()) { state_->count = initial; }
Semaphore::~Semaphore() = default;

void Semaphore::signal()
{
    {
        std::lock_guard lock(state_->mutex);
        ++state_->count;
    }
    state_->condition.notify_one();
}

bool Semaphore::wait(double seconds)
{
    std::unique_lock lock(state_->mutex);
    const auto ready = [&] { return state_->count > 0; };
    if (seconds < 0) {
        state_->condition.wait(lock, ready);
    } else if (!state_->condition.wait_for(lock, toDuration(seconds), ready)) {
        return false;
    }
    --state_->count;
    return true;
}

} // namespace platform::dispatch
