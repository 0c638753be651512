#pragma once

// The service's end of the control socket: a Unix-domain stream socket on
// which each connection carries one framed request and gets one framed
// reply. One event thread accepts connections and watches the idle ones; a
// connection whose request has arrived goes to a small fixed pool of threads
// that read it, hand it on and later write its reply, so the number of
// threads never follows the number of clients. A connection that sends
// nothing within the socket time-out is closed; one that waits longer than
// the reply wait gets the time-out reply.
//
// Idle connections are capped below the process's open-file limit: past the
// cap the oldest idle one is closed, so a client that opens connections and
// never sends cannot starve everyone else of descriptors. Dropped
// connections are logged as one summarised line per interval, not one line
// each.
//
// The socket belongs to the user: it is made with mode 0600 and every peer
// whose user id differs from this process's effective one is refused
// before a byte is read.

#include "Support/Error.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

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
        // Each single read or write of a connection waits at most this long,
        // and so does a connection for its request to start arriving.
        double socketTimeout = 15.0;
        // How long a connection waits for its reply before answering the
        // time-out reply.
        double replyWait = 20.0;
        // Threads that read requests and write replies.
        std::size_t workers = 8;
        // Idle connections kept at once; 0: a quarter of the open-file limit.
        std::size_t maximumIdleConnections = 0;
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
    // Stops accepting for good, closes the listening socket and the idle
    // connections and removes the socket file. Requests already read are
    // still answered.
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

    void eventLoop();
    void work();
    void readRequest(int fd);

    const std::shared_ptr<ControlRequestHandling> handler_;
    const std::string path_;
    const Timing timing_;
    std::atomic<int> listenFD_{-1};
    std::atomic<bool> running_{false};
    std::shared_ptr<Shared> shared_;
};

} // namespace tolvan
