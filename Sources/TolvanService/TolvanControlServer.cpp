#include "TolvanService/TolvanControlServer.hpp"

#include "TolvanService/ControlRequestHandling.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/Log.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/FileDescriptor.hpp"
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
#include <variant>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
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
// reply or the reply wait running out) answers it.
struct TolvanControlServer::Connection {
    explicit Connection(int fd) : fd(fd) {}
    const int fd;
    std::atomic<bool> claimed{false};
};

// What the event thread, the workers and the completions of requests share.
// Descriptors are the event thread's alone: the rest name a connection by
// its descriptor and hand it back, and the event thread closes it only once
// nothing else can name it (after its reply, or after its request failed).
struct TolvanControlServer::Shared {
    explicit Shared(double dropLogInterval) : drops(dropLogInterval) {}

    // A whole request read, for a worker to decode and hand on.
    struct Request {
        int fd;
        std::vector<std::uint8_t> frame;
    };
    // A reply, for a worker to encode.
    struct Reply {
        int fd;
        TolvanReply reply;
    };
    using Job = std::variant<Request, Reply>;
    struct Awaiting {
        double deadline;
        std::shared_ptr<Connection> connection;
    };
    // For the event thread: the reply to write, or none to close the
    // connection without one.
    struct Finished {
        int fd;
        std::optional<kelmar::ControlTransport::FrameWriter> reply;
    };

    // Queues a job for the workers; after stop it is dropped (the event
    // thread has closed every connection).
    void post(Job job)
    {
        std::lock_guard guard(lock);
        if (stopping) return;
        jobs.push_back(std::move(job));
        jobReady.notify_one();
    }

    void answer(const std::shared_ptr<Connection>& connection, TolvanReply reply)
    {
        if (connection->claimed.exchange(true)) return; // answered already: dropped
        post(Reply{connection->fd, std::move(reply)});
    }

    void finish(int fd, std::optional<kelmar::ControlTransport::FrameWriter> reply)
    {
        {
            std::lock_guard guard(lock);
            if (stopping) return;
            finished.push_back({fd, std::move(reply)});
        }
        wake();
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
    std::vector<Finished> finished;
    bool stopping = false;
    int wakeFD = -1;
    DropLog drops;
};

// Every connection as the event thread keeps it: reading its request
// (watched for input), handed on (watched for nothing: the next frame is
// not read before this one is answered) or writing its reply (watched for
// output), after which it reads its next request. The connections reading
// and those writing are each kept in order of their deadlines, which are
// all equally long.
class TolvanControlServer::Connections {
public:
    Connections(const Timing& timing, Shared& shared, int poll)
        : timing_(timing), shared_(shared), poll_(poll),
          timeoutReason_("no whole request within " + seconds(timing.socketTimeout) + " s"),
          replyTimeoutReason_("the reply was not taken within " + seconds(timing.socketTimeout) + " s")
    {
    }

    ~Connections()
    {
        for (const auto& [fd, client] : clients_) {
            if (client.watched) ::epoll_ctl(poll_, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
        }
    }

    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    bool owns(int fd) const { return clients_.contains(fd); }

    // Takes the connections waiting to be accepted, a batch at a time so a
    // client that connects without end cannot keep the rest waiting.
    void accept(int listenFD)
    {
        for (int batch = 0; batch < 64; ++batch) {
            const int fd = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors: the oldest waiting connection makes room.
                if ((errno == EMFILE || errno == ENFILE)
                    && dropOldestWaiting(std::string("accept failed: ") + std::strerror(errno)))
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return;
            }
            try {
                checkPeer(fd);
            } catch (const std::exception& error) {
                ::close(fd);
                shared_.drops.dropped(error.what(), steadySeconds());
                continue;
            }
            const std::uint64_t limit = kelmar::openFileLimits().soft;
            if (const auto shortage = descriptorShortage(fd, limit)) {
                ::close(fd);
                shared_.drops.dropped(*shortage, steadySeconds());
                continue;
            }
            const std::size_t cap = idleCap(limit);
            while (waiting_.size() >= cap
                   && dropOldestWaiting("over " + std::to_string(cap) + " idle connections; the oldest was closed")) {
            }
            Client& client = clients_[fd];
            client.deadline = steadySeconds() + timing_.socketTimeout;
            client.queued = waiting_.insert(waiting_.end(), fd);
            if (!watch(fd, client, EPOLLIN | EPOLLRDHUP))
                drop(fd, std::string("cannot watch a connection: ") + std::strerror(errno));
        }
    }

    // The connection has something for us, or room for more of its reply.
    void ready(int fd)
    {
        Client& client = clients_.at(fd);
        switch (client.phase) {
        case Phase::request:
            return readRequest(fd, client);
        case Phase::handled:
            return;
        case Phase::reply:
            return writeReply(fd, client);
        }
    }

    void finished(Shared::Finished outcome)
    {
        const auto found = clients_.find(outcome.fd);
        if (found == clients_.end() || found->second.phase != Phase::handled) return;
        Client& client = found->second;
        if (!outcome.reply) return close(outcome.fd); // the request was not read; already logged
        client.reply = std::move(outcome.reply);
        client.phase = Phase::reply;
        client.deadline = steadySeconds() + timing_.socketTimeout;
        client.queued = writing_.insert(writing_.end(), outcome.fd);
        writeReply(outcome.fd, client);
    }

    void expire(double now)
    {
        while (!waiting_.empty() && clients_.at(waiting_.front()).deadline <= now) {
            const int fd = waiting_.front();
            if (betweenRequests(clients_.at(fd)))
                close(fd); // idle since its last reply: the client opens another when it needs one
            else
                drop(fd, timeoutReason_);
        }
        while (!writing_.empty() && clients_.at(writing_.front()).deadline <= now)
            drop(writing_.front(), replyTimeoutReason_);
    }

    std::optional<double> nextDeadline() const
    {
        std::optional<double> next;
        for (const auto* order : {&waiting_, &writing_}) {
            if (order->empty()) continue;
            const double deadline = clients_.at(order->front()).deadline;
            next = next ? std::min(*next, deadline) : deadline;
        }
        return next;
    }

private:
    enum class Phase { request, handled, reply };
    struct Client {
        Phase phase = Phase::request;
        bool watched = false;
        bool answered = false; // at least one reply went out
        double deadline = 0;
        std::list<int>::iterator queued; // in waiting_ or writing_ by phase
        kelmar::ControlTransport::FrameReader request;
        std::optional<kelmar::ControlTransport::FrameWriter> reply;
    };

    // The reason to refuse a new connection: accepting it leaves fewer than
    // the reserve of the current limit free. The newest connection is the
    // one refused, so those already being served go on.
    std::optional<std::string> descriptorShortage(int fd, std::uint64_t limit) const
    {
        // Uncountable (no /proc): at least every descriptor below this one is open.
        const std::uint64_t open = kelmar::openDescriptorCount().value_or(static_cast<std::size_t>(fd) + 1);
        if (open <= limit && limit - open >= timing_.reservedDescriptors) return std::nullopt;
        return "refused a new connection to keep " + std::to_string(timing_.reservedDescriptors)
            + " descriptors free for saves and tap workers (" + std::to_string(open) + " of "
            + std::to_string(limit) + " open)";
    }

    std::size_t idleCap(std::uint64_t limit) const
    {
        if (timing_.maximumIdleConnections > 0) return timing_.maximumIdleConnections;
        return static_cast<std::size_t>(std::max<std::uint64_t>(16, std::min<std::uint64_t>(limit / 4, 1u << 30)));
    }

    bool watch(int fd, Client& client, std::uint32_t events)
    {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        if (::epoll_ctl(poll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
        client.watched = true;
        return true;
    }

    void unwatch(int fd, Client& client)
    {
        if (!client.watched) return;
        ::epoll_ctl(poll_, EPOLL_CTL_DEL, fd, nullptr);
        client.watched = false;
    }

    void readRequest(int fd, Client& client)
    {
        try {
            if (!client.request.readAvailable(fd)) return;
        } catch (const std::exception& error) {
            // A client closing the connection it kept is no failure.
            if (betweenRequests(client)) return close(fd);
            return drop(fd, error.what());
        }
        // Whole: a worker takes it from here.
        unwatch(fd, client);
        waiting_.erase(client.queued);
        client.phase = Phase::handled;
        shared_.post(Shared::Request{fd, client.request.takePayload()});
    }

    void writeReply(int fd, Client& client)
    {
        try {
            if (client.reply->writeAvailable(fd)) return awaitNextRequest(fd, client);
        } catch (const std::exception& error) {
            return drop(fd, error.what());
        }
        if (!client.watched && !watch(fd, client, EPOLLOUT))
            drop(fd, std::string("cannot watch a connection: ") + std::strerror(errno));
    }

    // The reply is out: the client may send its next request on the same
    // connection, which then waits as a new one does, its whole next
    // request due within the socket time-out.
    void awaitNextRequest(int fd, Client& client)
    {
        writing_.erase(client.queued);
        client.reply.reset();
        client.phase = Phase::request;
        client.answered = true;
        client.deadline = steadySeconds() + timing_.socketTimeout;
        client.queued = waiting_.insert(waiting_.end(), fd);
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (client.watched ? ::epoll_ctl(poll_, EPOLL_CTL_MOD, fd, &event) == 0 : watch(fd, client, event.events))
            return;
        drop(fd, std::string("cannot watch a connection: ") + std::strerror(errno));
    }

    // A connection that has had its replies and has sent nothing since:
    // closing it, from either end, ends nothing half done.
    static bool betweenRequests(const Client& client)
    {
        return client.answered && client.phase == Phase::request && client.request.empty();
    }

    bool dropOldestWaiting(const std::string& reason)
    {
        if (waiting_.empty()) return false;
        drop(waiting_.front(), reason);
        return true;
    }

    void drop(int fd, const std::string& reason)
    {
        close(fd);
        shared_.drops.dropped(reason, steadySeconds());
    }

    void close(int fd)
    {
        const auto found = clients_.find(fd);
        if (found == clients_.end()) return;
        Client& client = found->second;
        unwatch(fd, client);
        switch (client.phase) {
        case Phase::request:
            waiting_.erase(client.queued);
            break;
        case Phase::handled:
            break;
        case Phase::reply:
            writing_.erase(client.queued);
            break;
        }
        clients_.erase(found);
        ::close(fd);
    }

    const Timing& timing_;
    Shared& shared_;
    const int poll_;
    const std::string timeoutReason_;
    const std::string replyTimeoutReason_;
    std::unordered_map<int, Client> clients_;
    std::list<int> waiting_; // reading their request
    std::list<int> writing_; // writing their reply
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
        if (auto* request = std::get_if<Shared::Request>(&job)) {
            handleRequest(request->fd, request->frame);
            continue;
        }
        auto& reply = std::get<Shared::Reply>(job);
        try {
            shared_->finish(reply.fd, kelmar::ControlTransport::FrameWriter(encodeReply(reply.reply)));
        } catch (const std::exception& error) {
            shared_->drops.dropped(error.what(), steadySeconds());
            shared_->finish(reply.fd, std::nullopt);
        }
    }
}

std::string TolvanControlServer::encodeReply(const TolvanReply& reply)
{
    std::string text = reply.toJSONText();
    if (text.size() <= kelmar::ControlTransport::maximumFrameLength) return text;
    const std::string why = "the reply (" + std::to_string(text.size()) +
                            " bytes) is larger than the control connection's 16 MiB limit";
    Log::info("tolvan: " + why + "; answered with a refusal");
    return kelmar::json::dump(TolvanReply{false, why, std::nullopt, std::nullopt}.toJSON());
}

void TolvanControlServer::handleRequest(int fd, const std::vector<std::uint8_t>& frame)
{
    std::optional<TolvanRequest> request;
    try {
        request = TolvanRequest::fromJSON(kelmar::json::parse(frame));
    } catch (const std::exception& error) {
        shared_->drops.dropped(error.what(), steadySeconds());
        shared_->finish(fd, std::nullopt);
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
    for (const int fd : {listenFD, shared_->wakeFD}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(poll, EPOLL_CTL_ADD, fd, &event);
    }
    {
        Connections connections(timing_, *shared_, poll);
        std::vector<epoll_event> events(64);
        std::vector<Shared::Finished> finished;
        while (running_) {
            double next = steadySeconds() + 1.0;
            if (const auto deadline = connections.nextDeadline()) next = std::min(next, *deadline);
            {
                std::lock_guard guard(shared_->lock);
                if (!shared_->awaiting.empty()) next = std::min(next, shared_->awaiting.front().deadline);
            }
            if (const auto due = shared_->drops.dueAt()) next = std::min(next, *due);
            const int timeoutMs =
                static_cast<int>(std::clamp((next - steadySeconds()) * 1000.0 + 1.0, 0.0, 1000.0));
            const int count = ::epoll_wait(poll, events.data(), static_cast<int>(events.size()), timeoutMs);
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                if (fd == shared_->wakeFD) {
                    std::uint64_t value;
                    (void)!::read(fd, &value, sizeof value);
                } else if (fd == listenFD) {
                    connections.accept(listenFD);
                } else if (connections.owns(fd)) {
                    connections.ready(fd);
                }
            }
            {
                std::lock_guard guard(shared_->lock);
                finished.swap(shared_->finished);
            }
            for (auto& outcome : finished) connections.finished(std::move(outcome));
            finished.clear();

            const double now = steadySeconds();
            connections.expire(now);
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
        // Stopped: the connections close as they go out of scope.
    }
    {
        std::lock_guard guard(shared_->lock);
        shared_->awaiting.clear();
        shared_->jobs.clear();
        shared_->finished.clear();
    }
    const int fd = listenFD_.exchange(-1);
    if (fd >= 0) ::close(fd);
    ::close(poll);
}

} // namespace tolvan
