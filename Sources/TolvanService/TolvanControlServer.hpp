#pragma once

// The service's end of the control socket: a Unix-domain stream socket on
// which a connection carries framed requests, one at a time, each answered
// by one framed reply before the next is read, so a client keeps one
// connection for all of its requests. One event thread owns every
// connection and does all of their reading and writing without blocking: a
// request is read whole there before anything else sees it, and a reply is
// written there as the client takes it, so a client that sends or reads
// slowly costs its own connection and never a thread. A small fixed pool of
// threads decodes the requests read, hands them on and encodes the
// replies, so the number of threads never follows the number of clients. A
// connection whose whole request has not arrived within the socket
// time-out of its connecting (or of its last reply) is closed, and so is
// one that has not taken its whole reply within that time; one that waits
// longer than the reply wait gets the time-out reply. A connection closed
// between requests, at either end, is not logged as a drop.
//
// Connections never take the descriptors the rest of the service needs: a
// new connection that would leave fewer than the reserve free is refused at
// once, and connections still waiting for their request are capped at a
// quarter of the open-file limit (past the cap the oldest is closed). Both
// read the limit as it is at that moment. Dropped connections are logged as
// one summarised line per interval, not one line each.
//
// The socket belongs to the user: it is made with mode 0600 and every peer
// whose user id differs from this process's effective one is refused
// before a byte is read.

#include "Support/Error.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvan {

class ControlRequestHandling;
struct TolvanReply;

// A failure of `start()`: the system's error number and its text.
class ControlServerError : public kelmar::Error {
public:
    explicit ControlServerError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

class TolvanControlServer : public std::enable_shared_from_this<TolvanControlServer> {
    struct PrivateTag {};

public:
    struct Timing {
        // A connection's whole request must arrive within this long of its
        // connecting (or of its last reply), and its whole reply be taken
        // within this long of its being ready.
        double socketTimeout = 15.0;
        // How long a connection waits for its reply before answering the
        // time-out reply.
        double replyWait = 20.0;
        // Threads that decode requests, hand them on and encode replies.
        std::size_t workers = 8;
        // Connections still waiting for their request, kept at once; 0: a
        // quarter of the open-file limit.
        std::size_t maximumIdleConnections = 0;
        // Descriptors a new connection must leave free for the rest of the
        // service (saves, tap workers).
        std::size_t reservedDescriptors = 64;
        // Dropped connections are summed up in one log line per interval.
        double dropLogInterval = 10.0;
    };

    static constexpr const char* timedOutMessage = "the request timed out";

    static std::shared_ptr<TolvanControlServer> make(std::shared_ptr<ControlRequestHandling> handler,
                                                      std::string path, Timing timing);
    static std::shared_ptr<TolvanControlServer> make(std::shared_ptr<ControlRequestHandling> handler,
                                                      std::string path);

    TolvanControlServer(PrivateTag, std::shared_ptr<ControlRequestHandling> handler, std::string path,
                        Timing timing);
    ~TolvanControlServer();
    TolvanControlServer(const TolvanControlServer&) = delete;
    TolvanControlServer& operator=(const TolvanControlServer&) = delete;

    // Binds, listens and starts serving; throws ControlServerError
    // (EADDRNOTAVAIL: no socket; ENAMETOOLONG: path over 103 bytes;
    // EADDRINUSE: bind or listen refused). Called once.
    void start();
    // Stops accepting for good, closes the listening socket and every
    // connection and removes the socket file. Requests being handled still
    // reach the handler; their replies go nowhere.
    void stop();

    const std::string& path() const { return path_; }
    bool running() const { return running_.load(); }

    // The reply as one frame's payload. A reply too large for a frame
    // becomes a refusal that says so: the client learns why, and nothing
    // larger than a frame is ever written.
    static std::string encodeReply(const TolvanReply& reply);

private:
    struct Shared;
    struct Connection;
    class Connections;

    void eventLoop();
    void work();
    void handleRequest(int fd, const std::vector<std::uint8_t>& frame);

    const std::shared_ptr<ControlRequestHandling> handler_;
    const std::string path_;
    const Timing timing_;
    std::atomic<int> listenFD_{-1};
    std::atomic<bool> running_{false};
    std::shared_ptr<Shared> shared_;
};

} // namespace tolvan
