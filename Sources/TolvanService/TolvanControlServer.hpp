#pragma once

// The service's end of the control socket: a Unix-domain stream socket on
// which each connection carries one framed request and gets one framed
// reply. One accept thread, one detached thread per connection; each
// connection waits a bounded time for its reply, then answers a time-out.
//
// The socket belongs to the user: it is made with mode 0600 and every peer
// whose user id differs from this process's effective one is refused
// before a byte is read.

#include "Support/Error.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace tolvan {

class ControlRequestHandling;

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
        // Each single read or write of a connection waits at most this long.
        double socketTimeout = 15.0;
        // How long a connection waits for its reply before answering the
        // time-out reply.
        double replyWait = 20.0;
    };

    static constexpr const char* timedOutMessage = "the request timed out";

    static std::shared_ptr<TolvanControlServer> make(std::shared_ptr<ControlRequestHandling> handler,
                                                      std::string path, Timing timing);
    static std::shared_ptr<TolvanControlServer> make(std::shared_ptr<ControlRequestHandling> handler,
                                                      std::string path);

    TolvanControlServer(PrivateTag, std::shared_ptr<ControlRequestHandling> handler, std::string path,
                        Timing timing);
    TolvanControlServer(const TolvanControlServer&) = delete;
    TolvanControlServer& operator=(const TolvanControlServer&) = delete;

    // Binds, listens and starts accepting; throws ControlServerError
    // (EADDRNOTAVAIL: no socket; ENAMETOOLONG: path over 103 bytes;
    // EADDRINUSE: bind or listen refused). Called once.
    void start();
    // Stops accepting for good, closes the listening socket and removes the
    // socket file. Connections already accepted finish on their own.
    void stop();

    const std::string& path() const { return path_; }
    bool running() const { return running_.load(); }

private:
    void acceptLoop();
    void serve(int fd);

    const std::shared_ptr<ControlRequestHandling> handler_;
    const std::string path_;
    const Timing timing_;
    std::atomic<int> listenFD_{-1};
    std::atomic<bool> running_{false};
};

} // namespace tolvan
