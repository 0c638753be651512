#include "Platform/DBus/BusConnection.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::dbus {

namespace {

using Clock = std::chrono::steady_clock;
// The pause before the first attempt to reach a bus that went away, doubled
// after each failed one up to the last.
constexpr auto firstRetry = std::chrono::milliseconds(250);
constexpr auto lastRetry = std::chrono::milliseconds(10'000);

// A new connection to the bus at `address` (the system bus when empty).
int connectTo(const std::string& address, sd_bus** bus)
{
    if (address.empty()) return sd_bus_open_system(bus);
    int r = sd_bus_new(bus);
    if (r >= 0) r = sd_bus_set_address(*bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(*bus, 1);
    if (r >= 0) r = sd_bus_start(*bus);
    if (r < 0) *bus = sd_bus_unref(*bus);
    return r;
}

} // namespace

struct BusConnection::State {
    sd_bus* bus = nullptr;
    std::string address;
    int wake = -1; // eventfd: posted work or a stop
    std::function<void()> closed;
    std::function<void(sd_bus*, bool)> connected;
    std::thread thread;
    std::atomic<bool> stopping{false};

    std::mutex lock; // guards `work`
    std::vector<std::function<void(sd_bus*)>> work;

    ~State()
    {
        if (bus != nullptr) sd_bus_close_unref(bus);
        if (wake >= 0) ::close(wake);
    }

    void runPosted()
    {
        std::vector<std::function<void(sd_bus*)>> batch;
        {
            std::lock_guard guard(lock);
            batch.swap(work);
        }
        for (auto& item : batch) item(bus);
    }

    // Milliseconds until sd-bus next needs to run (a call's timeout), -1 for none.
    int pollTimeout() const
    {
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowUsec = std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
        if (until <= nowUsec) return 0;
        const std::uint64_t ms = (until - nowUsec + 999) / 1000;
        return ms > 60000 ? 60000 : static_cast<int>(ms);
    }

    // A new connection in place of the dropped one, when the bus is back.
    bool reconnect()
    {
        sd_bus* fresh = nullptr;
        if (connectTo(address, &fresh) < 0) return false;
        sd_bus_close_unref(bus);
        bus = fresh;
        return true;
    }

    void run()
    {
        if (connected) connected(bus, false);
        bool isConnected = true;
        auto retryPause = firstRetry;
        Clock::time_point retryAt;
        while (!stopping.load()) {
            runPosted();
            while (isConnected) {
                const int r = sd_bus_process(bus, nullptr);
                if (r > 0) continue;
                if (r < 0) {
                    isConnected = false;
                    if (closed) closed();
                    retryPause = firstRetry;
                    retryAt = Clock::now() + retryPause;
                }
                break;
            }
            if (!isConnected && connected && Clock::now() >= retryAt) {
                if (reconnect()) {
                    isConnected = true;
                    connected(bus, true);
                    continue;
                }
                retryPause = std::min(retryPause * 2, lastRetry);
                retryAt = Clock::now() + retryPause;
            }
            pollfd fds[2] = {{wake, POLLIN, 0}, {-1, 0, 0}};
            nfds_t count = 1;
            int timeout = -1;
            if (isConnected) {
                const int events = sd_bus_get_events(bus);
                fds[1] = {sd_bus_get_fd(bus), static_cast<short>(events < 0 ? POLLIN : events), 0};
                count = 2;
                timeout = pollTimeout();
            } else if (connected) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(retryAt - Clock::now()).count();
                timeout = static_cast<int>(std::max<decltype(wait)>(wait, 0));
            }
            if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                eventfd_t ignored = 0;
                ::eventfd_read(wake, &ignored);
            }
        }
    }

    void wakeUp() const { ::eventfd_write(wake, 1); }
};

std::shared_ptr<BusConnection> BusConnection::open(const std::string& address, std::string& error,
    std::function<void()> closed, std::function<void(sd_bus*, bool)> connected)
{
    auto state = std::make_unique<State>();
    state->address = address;
    const int r = connectTo(address, &state->bus);
    if (r < 0) {
        error = std::strerror(-r);
        return nullptr;
    }
    state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    state->closed = std::move(closed);
    state->connected = std::move(connected);
    State* raw = state.get();
    try {
        state->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& failure) {
        error = failure.what();
        return nullptr;
    }
    return std::shared_ptr<BusConnection>(new BusConnection(std::move(state)));
}

BusConnection::BusConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}

BusConnection::~BusConnection()
{
    state_->stopping = true;
    state_->wakeUp();
    if (state_->thread.get_id() == std::this_thread::get_id()) {
        // The last owner went in one of the connection's own handlers: the
        // loop ends after it returns, and its state must outlive it.
        state_->thread.detach();
        (void)state_.release();
        return;
    }
    state_->thread.join();
}

void BusConnection::post(std::function<void(sd_bus* bus)> work)
{
    {
        std::lock_guard guard(state_->lock);
        state_->work.push_back(std::move(work));
    }
    state_->wakeUp();
}

int BusConnection::callAsync(sd_bus* bus, sd_bus_slot** slot, const char* destination, const char* path,
    const char* interface, const char* member, double timeoutSeconds, sd_bus_message_handler_t callback,
    void* userdata)
{
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus, &call, destination, path, interface, member);
    if (r < 0) return r;
    r = sd_bus_message_set_auto_start(call, 0);
    if (r >= 0)
        r = sd_bus_call_async(bus, slot, call, callback, userdata,
            static_cast<std::uint64_t>(std::llround(timeoutSeconds * 1e6)));
    sd_bus_message_unref(call);
    return r;
}

} // namespace platform::dbus
