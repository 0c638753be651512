#include "TolvanService/TolvanControlServer.hpp"

#include "TolvanService/ControlRequestHandling.hpp"
#include "TolvanService/Log.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolvan {

namespace {

// What one connection and the completion of its request share. The
// completion keeps it alive, so a reply that comes after the connection gave
// up still has somewhere to go (and is then dropped with it).
struct ReplySlot {
    std::mutex lock;
    TolvanReply reply{false, TolvanControlServer::timedOutMessage, std::nullopt, std::nullopt};
    platform::dispatch::Semaphore ready{0};
};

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

} // namespace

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
    : handler_(std::move(handler)), path_(std::move(path)), timing_(timing)
{
}

void TolvanControlServer::start()
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    ::unlink(path_.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw ControlServerError(EADDRINUSE);
    }
    ::chmod(path_.c_str(), 0600);

    listenFD_ = fd;
    running_ = true;
    Log::info("tolvan control server listening at " + path_);
    std::thread([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->acceptLoop();
    }).detach();
}

void TolvanControlServer::stop()
{
    running_ = false;
    const int fd = listenFD_.exchange(-1);
    if (fd >= 0) {
        // Wakes the accept thread out of accept(); it then sees running_ false.
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    ::unlink(path_.c_str());
}

void TolvanControlServer::acceptLoop()
{
    const int fd = listenFD_.load();
    while (running_) {
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (!running_) break;
            ::usleep(10000);
            continue;
        }
        std::thread([weak = weak_from_this(), connection] {
            if (auto self = weak.lock())
                self->serve(connection);
            else
                ::close(connection);
        }).detach();
    }
}

void TolvanControlServer::serve(int fd)
{
    try {
        checkPeer(fd);
        setTimeouts(fd, timing_.socketTimeout);
        const auto frame = kelmar::ControlTransport::readFrame(fd);
        const TolvanRequest request = TolvanRequest::fromJSON(kelmar::json::parse(frame));

        auto slot = std::make_shared<ReplySlot>();
        handler_->handleAsync(request, [slot](TolvanReply reply) {
            {
                std::lock_guard guard(slot->lock);
                slot->reply = std::move(reply);
            }
            slot->ready.signal();
        });
        slot->ready.wait(timing_.replyWait);
        TolvanReply reply;
        {
            std::lock_guard guard(slot->lock);
            reply = slot->reply;
        }
        kelmar::ControlTransport::writeFrame(fd, kelmar::json::dump(reply.toJSON()));
    } catch (const std::exception& error) {
        Log::info(std::string("tolvan control connection error: ") + error.what());
    }
    ::close(fd);
}

} // namespace tolvan
