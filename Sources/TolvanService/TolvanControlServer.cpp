#include "TolvanService/TolvanControlServer.hpp"

#include "TolvanService/ControlRequestHandling.hpp"
#include "TolvanService/Log.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolvan {

namespace {

// Seconds as a person reads them: "15", "0.2".
std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The peer must be this user; anything else is refused before it is read.
void checkPeer(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        throw kelmar::Error(std::string("cannot identify the peer: ") + std::strerror(errno));
    if (credentials.uid != ::geteuid())
        throw kelmar::Error("peer user " + std::to_string(credentials.uid) + " is not the service's user");
}

void setTimeouts(int fd, double seconds)
{
    const timeval timeout = kelmar::ControlTransport::socketTimeout(seconds);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

std::size_t openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// Dropped connections as few log lines: the first drop after a quiet
// interval is logged with its reason at once; the ones that follow within
// the interval are counted and summed up in one line when it ends.
class DropLog {
public:
    explicit DropLog(double interval) : interval_(interval) {}

    void dropped(const std::string& reason, double now)
    {
        std::lock_guard guard(lock_);
        flushLocked(now);
        if (now - windowStart_ >= interval_) {
            windowStart_ = now;
            Log::info("tolvan control connection error: " + reason);
            return;
        }
        ++suppressed_;
        lastReason_ = reason;
    }

    void flush(double now)
    {
        std::lock_guard guard(lock_);
        flushLocked(now);
    }

    // When the next summary is due; none while nothing waits for one.
    std::optional<double> dueAt()
    {
        std::lock_guard guard(lock_);
        if (suppressed_ == 0) return std::nullopt;
        return windowStart_ + interval_;
    }

private:
    void flushLocked(double now)
    {
        if (suppressed_ == 0 || now - windowStart_ < interval_) return;
        Log::info("tolvan control: " + std::to_string(suppressed_) + " more connection"
                  + (suppressed_ == 1 ? "" : "s") + " dropped within " + seconds(interval_)
                  + " s (last: " + lastReason_ + ")");
        suppressed_ = 0;
        // The window goes on: a steady stream of drops gives one line per
        // interval until an interval passes without any.
        windowStart_ = now;
    }

    std::mutex lock_;
    const double interval_;
    double windowStart_ = -std::numeric_limits<double>::infinity();
    std::size_t suppressed_ = 0;
    std::string lastReason_;
};

} // namespace

// A connection whose request was handed on: whoever first claims it (the
// reply or the reply wait running out) writes to it and closes it.
struct TolvanControlServer::Connection {
    explicit Connection(int fd) : fd(fd) {}
    const int fd;
    std::atomic<bool> claimed{false};
};

// What the event thread, the workers and the completions of requests share.
struct TolvanControlServer::Shared {
    explicit Shared(double dropLogInterval) : drops(dropLogInterval) {}

    struct Job {
        int fd;
        std::optional<TolvanReply> reply; // none: read the request
    };
    struct Awaiting {
        double deadline;
        std::shared_ptr<Connection> connection;
    };

    // Queues a job for the workers; after stop the connection is closed.
    void post(Job job)
    {
        {
            std::lock_guard guard(lock);
            if (!stopping) {
                jobs.push_back(std::move(job));
                jobReady.notify_one();
                return;
            }
        }
        ::close(job.fd);
    }

    void answer(const std::shared_ptr<Connection>& connection, TolvanReply reply)
    {
        if (connection->claimed.exchange(true)) return; // answered already: dropped
        post({connection->fd, std::move(reply)});
    }

    void wake() const
    {
        const std::uint64_t one = 1;
        (void)!::write(wakeFD, &one, sizeof one);
    }

    std::mutex lock;
    std::condition_variable jobReady;
    std::deque<Job> jobs;
    std::deque<Awaiting> awaiting; // by deadline: every wait is equally long
    bool stopping = false;
    int wakeFD = -1;
    DropLog drops;
};

ControlServerError::ControlServerError(int code) : kelmar::Error(std::strerror(code)), code_(code) {}

std::shared_ptr<TolvanControlServer> TolvanControlServer::make(std::shared_ptr<ControlRequestHandling> handler,
                                                                std::string path, Timing timing)
{
    return std::make_shared<TolvanControlServer>(PrivateTag{}, std::move(handler), std::move(path), timing);
}

std::shared_ptr<TolvanControlServer> TolvanControlServer::make(std::shared_ptr<ControlRequestHandling> handler,
                                                                std::string path)
{
    return make(std::move(handler), std::move(path), Timing{});
}

TolvanControlServer::TolvanControlServer(PrivateTag, std::shared_ptr<ControlRequestHandling> handler,
                                         std::string path, Timing timing)
    : handler_(std::move(handler)), path_(std::move(path)), timing_(timing),
      shared_(std::make_shared<Shared>(timing.dropLogInterval))
{
}

TolvanControlServer::~TolvanControlServer()
{
    if (shared_->wakeFD >= 0) ::close(shared_->wakeFD);
}

void TolvanControlServer::start()
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    ::unlink(path_.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw ControlServerError(EADDRNOTAVAIL);

    if (path_.size() > kelmar::ControlTransport::maximumSocketPathLength) {
        ::close(fd);
        Log::info("tolvan: control socket path too long (" + std::to_string(path_.size()) + " bytes); not starting");
        throw ControlServerError(ENAMETOOLONG);
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    // The file takes the socket's own mode when bound, so no other user can
    // connect in the moment before the chmod below.
    ::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        throw ControlServerError(EADDRINUSE);
    }
    ::chmod(path_.c_str(), 0600);

    shared_->wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listenFD_ = fd;
    running_ = true;
    Log::info("tolvan control server listening at " + path_);
    // The threads keep the server until it stops.
    std::thread([self = shared_from_this()] { self->eventLoop(); }).detach();
    for (std::size_t i = 0; i < std::max<std::size_t>(timing_.workers, 1); ++i)
        std::thread([self = shared_from_this()] { self->work(); }).detach();
}

void TolvanControlServer::stop()
{
    running_ = false;
    {
        std::lock_guard guard(shared_->lock);
        shared_->stopping = true;
    }
    shared_->jobReady.notify_all();
    if (shared_->wakeFD >= 0) shared_->wake();
    // The event thread closes the listening socket once it has seen the stop.
    ::unlink(path_.c_str());
}

void TolvanControlServer::work()
{
    for (;;) {
        Shared::Job job;
        {
            std::unique_lock guard(shared_->lock);
            shared_->jobReady.wait(guard, [&] { return !shared_->jobs.empty() || shared_->stopping; });
            if (shared_->jobs.empty()) return;
            job = std::move(shared_->jobs.front());
            shared_->jobs.pop_front();
        }
        if (!job.reply) {
            readRequest(job.fd);
            continue;
        }
        try {
            kelmar::ControlTransport::writeFrame(job.fd, encodeReply(*job.reply));
        } catch (const std::exception& error) {
            shared_->drops.dropped(error.what(), steadySeconds());
        }
        ::close(job.fd);
    }
}

std::string TolvanControlServer::encodeReply(const TolvanReply& reply)
{
    std::string text = kelmar::json::dump(reply.toJSON());
    if (text.size() <= kelmar::ControlTransport::maximumFrameLength) return text;
    const std::string why = "the reply (" + std::to_string(text.size()) +
                            " bytes) is larger than the control connection's 16 MiB limit";
    Log::info("tolvan: " + why + "; answered with a refusal");
    return kelmar::json::dump(TolvanReply{false, why, std::nullopt, std::nullopt}.toJSON());
}

void TolvanControlServer::readRequest(int fd)
{
    std::optional<TolvanRequest> request;
    try {
        setTimeouts(fd, timing_.socketTimeout);
        const auto frame = kelmar::ControlTransport::readFrame(fd);
        request = TolvanRequest::fromJSON(kelmar::json::parse(frame));
    } catch (const std::exception& error) {
        shared_->drops.dropped(error.what(), steadySeconds());
        ::close(fd);
        return;
    }

    auto connection = std::make_shared<Connection>(fd);
    bool first = false;
    {
        std::lock_guard guard(shared_->lock);
        first = shared_->awaiting.empty();
        shared_->awaiting.push_back({steadySeconds() + timing_.replyWait, connection});
    }
    if (first) shared_->wake(); // the event thread's next deadline changed
    handler_->handleAsync(*request, [shared = shared_, connection](TolvanReply reply) {
        shared->answer(connection, std::move(reply));
    });
}

void TolvanControlServer::eventLoop()
{
    const int listenFD = listenFD_.load();
    const int poll = ::epoll_create1(EPOLL_CLOEXEC);
    const auto watch = [poll](int fd) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        return ::epoll_ctl(poll, EPOLL_CTL_ADD, fd, &event) == 0;
    };
    watch(listenFD);
    watch(shared_->wakeFD);

    struct Idle {
        int fd;
        double deadline;
    };
    std::list<Idle> idle; // oldest first
    std::unordered_map<int, std::list<Idle>::iterator> idleByFD;
    const std::size_t idleCap = timing_.maximumIdleConnections > 0
        ? timing_.maximumIdleConnections
        : std::max<std::size_t>(16, openFileLimit() / 4);
    const auto forget = [&](std::list<Idle>::iterator it) {
        ::epoll_ctl(poll, EPOLL_CTL_DEL, it->fd, nullptr);
        idleByFD.erase(it->fd);
        idle.erase(it);
    };
    const auto dropOldestIdle = [&](const std::string& reason) {
        if (idle.empty()) return false;
        const int fd = idle.front().fd;
        forget(idle.begin());
        ::close(fd);
        shared_->drops.dropped(reason, steadySeconds());
        return true;
    };
    const std::string idleTimeoutReason = "no request within " + seconds(timing_.socketTimeout) + " s";
    const std::string capReason = "over " + std::to_string(idleCap) + " idle connections; the oldest was closed";

    const auto accept = [&] {
        for (;;) {
            const int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: the oldest idle connection makes room.
                if ((errno == EMFILE || errno == ENFILE)
                    && dropOldestIdle(std::string("accept failed: ") + std::strerror(errno)))
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            }
            try {
                checkPeer(fd);
            } catch (const std::exception& error) {
                ::close(fd);
                shared_->drops.dropped(error.what(), steadySeconds());
                continue;
            }
            if (idle.size() >= idleCap) dropOldestIdle(capReason);
            if (!watch(fd)) {
                ::close(fd);
                shared_->drops.dropped(std::string("cannot watch a connection: ") + std::strerror(errno),
                                       steadySeconds());
                continue;
            }
            idle.push_back({fd, steadySeconds() + timing_.socketTimeout});
            idleByFD[fd] = std::prev(idle.end());
        }
    };

    std::vector<epoll_event> events(64);
    while (running_) {
        double next = steadySeconds() + 1.0;
        if (!idle.empty()) next = std::min(next, idle.front().deadline);
        {
            std::lock_guard guard(shared_->lock);
            if (!shared_->awaiting.empty()) next = std::min(next, shared_->awaiting.front().deadline);
        }
        if (const auto due = shared_->drops.dueAt()) next = std::min(next, *due);
        const int timeoutMs = static_cast<int>(std::clamp((next - steadySeconds()) * 1000.0 + 1.0, 0.0, 1000.0));
        const int count = ::epoll_wait(poll, events.data(), static_cast<int>(events.size()), timeoutMs);
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == shared_->wakeFD) {
                std::uint64_t value;
                (void)!::read(fd, &value, sizeof value);
            } else if (fd == listenFD) {
                accept();
            } else if (const auto it = idleByFD.find(fd); it != idleByFD.end()) {
                // Its request arrived (or the peer hung up): a worker reads it.
                forget(it->second);
                shared_->post({fd, std::nullopt});
            }
        }

        const double now = steadySeconds();
        while (!idle.empty() && idle.front().deadline <= now) dropOldestIdle(idleTimeoutReason);
        std::vector<std::shared_ptr<Connection>> expired;
        {
            std::lock_guard guard(shared_->lock);
            while (!shared_->awaiting.empty() && shared_->awaiting.front().deadline <= now) {
                expired.push_back(std::move(shared_->awaiting.front().connection));
                shared_->awaiting.pop_front();
            }
        }
        for (const auto& connection : expired)
            shared_->answer(connection, TolvanReply{false, timedOutMessage, std::nullopt, std::nullopt});
        shared_->drops.flush(now);
    }

    // Stopped: nothing waits any longer.
    for (const Idle& connection : idle) ::close(connection.fd);
    std::deque<Shared::Awaiting> awaiting;
    {
        std::lock_guard guard(shared_->lock);
        awaiting.swap(shared_->awaiting);
    }
    for (const auto& entry : awaiting)
        if (!entry.connection->claimed.exchange(true)) ::close(entry.connection->fd);
    const int fd = listenFD_.exchange(-1);
    if (fd >= 0) ::close(fd);
    ::close(poll);
}

} // namespace tolvan
