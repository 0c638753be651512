#include "Platform/X11Display/DisplayThread.hpp"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::x11 {

namespace {

// Set on each connection's own thread for its whole life: where the first
// X error of the current work is recorded. Other threads keep null and their
// errors go to whichever handler was installed before ours.
thread_local int* trappedError = nullptr;
XErrorHandler previousHandler = nullptr;

int recordError(Display* display, XErrorEvent* error)
{
    if (trappedError != nullptr) {
        if (*trappedError == 0) *trappedError = error->error_code;
        return 0;
    }
    return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

void installErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = XSetErrorHandler(recordError); });
}

} // namespace

struct DisplayThread::State {
    struct Command {
        Work work;
        std::promise<int> done;
    };

    Display* display = nullptr;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::thread::id threadID;
    std::mutex mutex; // guards the fields below
    std::deque<Command> commands;
    EventHandler handler;
    bool stopping = false;
    bool stopped = false;
    bool connectionLost = false;

    // Work on the connection's own thread, with its errors trapped.
    int perform(const Work& work)
    {
        int* const outer = trappedError;
        int error = 0;
        trappedError = &error;
        work(display);
        XSync(display, False);
        trappedError = outer;
        return error;
    }

    bool serverHungUp() const
    {
        char byte;
        const ssize_t n = ::recv(ConnectionNumber(display), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    void handlePendingEvents()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            EventHandler current;
            {
                const std::lock_guard guard(mutex);
                current = handler;
            }
            if (current) current(display, event);
        }
    }

    void loop()
    {
        int ignored = 0;
        trappedError = &ignored;
        for (;;) {
            handlePendingEvents();
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A server that went away would make the next Xlib read end the
            // process; the connection stops here instead.
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0 || ((fds[0].revents & POLLIN) != 0 && serverHungUp())) {
                const std::lock_guard guard(mutex);
                connectionLost = true;
                break;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                char bytes[64];
                while (::read(wake[0], bytes, sizeof bytes) > 0) {
                }
            }
            std::deque<Command> work;
            bool stop = false;
            {
                const std::lock_guard guard(mutex);
                work.swap(commands);
                stop = stopping;
            }
            for (auto& command : work) {
                const int error = perform(command.work);
                // What the server sent up to the round trip is handled
                // before the caller goes on.
                handlePendingEvents();
                command.done.set_value(error);
            }
            if (stop) break;
        }
        trappedError = nullptr;
        const std::lock_guard guard(mutex);
        stopped = true;
        for (auto& command : commands) command.done.set_value(-1);
        commands.clear();
    }
};

std::unique_ptr<DisplayThread> DisplayThread::open(const std::string& displayName)
{
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (name == nullptr || *name == '\0') return nullptr;
    installErrorHandler();
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return nullptr;
    auto state = std::make_unique<State>();
    state->display = display;
    if (::pipe2(state->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    ::fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->loop(); });
    state->threadID = state->thread.get_id();
    return std::unique_ptr<DisplayThread>(new DisplayThread(std::move(state)));
}

DisplayThread::DisplayThread(std::unique_ptr<State> state) : state_(std::move(state)) {}

DisplayThread::~DisplayThread()
{
    {
        const std::lock_guard guard(state_->mutex);
        state_->stopping = true;
    }
    (void)!::write(state_->wake[1], "x", 1);
    state_->thread.join();
    // A lost connection cannot be closed politely: Xlib would end the process.
    if (!state_->connectionLost) XCloseDisplay(state_->display);
    ::close(state_->wake[0]);
    ::close(state_->wake[1]);
}

void DisplayThread::setEventHandler(EventHandler handler)
{
    const std::lock_guard guard(state_->mutex);
    state_->handler = std::move(handler);
}

bool DisplayThread::isCurrent() const { return std::this_thread::get_id() == state_->threadID; }

int DisplayThread::run(const Work& work)
{
    if (isCurrent()) return state_->perform(work);
    std::future<int> done;
    {
        const std::lock_guard guard(state_->mutex);
        if (state_->stopped || state_->stopping) return -1;
        State::Command command{work, {}};
        done = command.done.get_future();
        state_->commands.push_back(std::move(command));
    }
    (void)!::write(state_->wake[1], "x", 1);
    return done.get();
}

} // namespace platform::x11
