// Pings on fresh connections to the control server while stuck clients hold
// it, for CONTROL_BENCH_SECONDS (30 by default): 64 clients that each send
// half a request and 8 that send one more byte of theirs every second, each
// opened again at once whenever the server closes it, so the whole of the
// time is held. A ping is sent every 50 ms; the counters are the round
// trips' median, 99th percentile and longest (milliseconds) and the pings
// that failed. The server has its own time-outs and thread pool and a
// handler that answers at once, so only the socket is measured.

#include "TolvanService/ControlRequestHandling.hpp"
#include "TolvanService/TolvanControlServer.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace transport = kelmar::ControlTransport;
using Clock = std::chrono::steady_clock;

class Answering : public tolvan::ControlRequestHandling {
public:
    void handleAsync(const tolvan::TolvanRequest&, Completion completion) override
    {
        completion(tolvan::TolvanReply{true, "pong", std::nullopt, std::nullopt});
    }
};

std::string pingFrame()
{
    const std::string text = kelmar::json::dump(tolvan::TolvanRequest(tolvan::TolvanRequest::Ping{}).toJSON());
    const auto n = static_cast<std::uint32_t>(text.size());
    std::string frame{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return frame + text;
}

int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed the connection.
bool closedByServer(int fd)
{
    char byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A client that holds the server with part of a request, sending one more
// byte every `dripEvery` (never, when zero) and starting over whenever the
// server closes it.
struct StuckClient {
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point nextDrip;
};

void BM_pingWhileStuckClientsHold(benchmark::State& state)
{
    const char* configured = std::getenv("CONTROL_BENCH_SECONDS");
    const double seconds = configured ? std::atof(configured) : 30.0;
    char folderTemplate[] = "/tmp/tolvan-control-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderTemplate);
    const std::string path = (folder / "control.sock").string();
    auto server = tolvan::TolvanControlServer::make(std::make_shared<Answering>(), path);
    server->start();

    const std::string frame = pingFrame();
    std::vector<double> trips;
    int failed = 0;
    for (auto _ : state) {
        std::atomic<bool> holding{true};
        std::thread holder([&] {
            std::vector<StuckClient> clients(72);
            while (holding) {
                const auto now = Clock::now();
                for (std::size_t i = 0; i < clients.size(); ++i) {
                    StuckClient& client = clients[i];
                    const bool drips = i >= 64;
                    if (client.fd >= 0 && closedByServer(client.fd)) {
                        ::close(client.fd);
                        client.fd = -1;
                    }
                    if (client.fd < 0) {
                        client.fd = connectTo(path);
                        if (client.fd < 0) continue;
                        client.sent = drips ? 1 : frame.size() / 2;
                        (void)!::send(client.fd, frame.data(), client.sent, MSG_NOSIGNAL);
                        client.nextDrip = now + std::chrono::seconds(1);
                    } else if (drips && now >= client.nextDrip && client.sent + 1 < frame.size()) {
                        (void)!::send(client.fd, frame.data() + client.sent, 1, MSG_NOSIGNAL);
                        ++client.sent;
                        client.nextDrip = now + std::chrono::seconds(1);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (const auto& client : clients)
                if (client.fd >= 0) ::close(client.fd);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the stuck clients are in

        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            const auto start = Clock::now();
            try {
                transport::roundTrip(path, std::span(reinterpret_cast<const std::uint8_t*>(frame.data()) + 4,
                                                     frame.size() - 4),
                                     20.0);
                trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            } catch (const std::exception&) {
                ++failed;
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(50));
        }
        holding = false;
        holder.join();
    }
    server->stop();
    std::filesystem::remove_all(folder);

    std::sort(trips.begin(), trips.end());
    const auto at = [&](double share) {
        return trips.empty() ? 0.0 : trips[std::min(trips.size() - 1, static_cast<std::size_t>(share * trips.size()))];
    };
    state.counters["pings"] = static_cast<double>(trips.size());
    state.counters["failed"] = failed;
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = trips.empty() ? 0.0 : trips.back();
}
BENCHMARK(BM_pingWhileStuckClientsHold)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
