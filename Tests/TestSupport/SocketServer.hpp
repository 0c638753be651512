#pragma once

// A real Unix-domain stream server on its own thread for client tests: it
// accepts connections and serves each on a thread of its own, as the
// service does, closing it when the handler returns.

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class SocketServer {
public:
    using Handler = std::function<void(int connection)>;

    SocketServer(const std::string& path, Handler handler) : path_(path), handler_(std::move(handler))
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) throw std::runtime_error("test socket path too long");
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0)
            throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
        thread_ = std::thread([this] { serve(); });
    }

    ~SocketServer() { stop(); }

    // Stops accepting, waits for the handlers and removes the socket file.
    void stop()
    {
        if (stopping_.exchange(true)) return;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
    }

    int accepted() const { return accepted_.load(); }

private:
    void serve()
    {
        while (!stopping_) {
            pollfd entry{listener_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) continue;
            ++accepted_;
            connections_.emplace_back([this, connection] {
                handler_(connection);
                ::close(connection);
            });
        }
        for (auto& c : connections_) c.join();
    }

    std::string path_;
    Handler handler_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
    std::vector<std::thread> connections_; // touched only by thread_
};
