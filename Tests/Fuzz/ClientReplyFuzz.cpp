// The service's reply as the application's client decodes and applies it:
// as the status of a refresh, the payload of the three lists, the answer to
// a command and to a scene load.

#include "FuzzApplication.hpp"
#include "FuzzSupport.hpp"

#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanCore/TolvanChannel.hpp"

#include "Support/JSONCoding.hpp"

#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

struct ClientHarness {
    // What the client is answered; the requests it makes on its own before
    // the first input are answered "ok".
    std::shared_ptr<const tolvan::TolvanReply> reply = std::make_shared<tolvan::TolvanReply>(tolvan::TolvanReply{true, "", std::nullopt, std::nullopt});
    std::atomic<int> answered{0};
    std::unique_ptr<tolvan::TolvanClient> client;

    ClientHarness()
    {
        fuzz::application();
        tolvan::TolvanClient::Environment environment;
        environment.storeBase = fuzz::scratchFolder() / "client";
        environment.send = [this](const tolvan::TolvanRequest&, double) {
            const auto answer = std::atomic_load(&reply);
            ++answered;
            return *answer;
        };
        environment.now = [] { return 100.0; };
        environment.interfaceStyle = [] { return std::string(); };
        environment.pollsOnTimer = false;
        client = std::make_unique<tolvan::TolvanClient>(std::move(environment));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static ClientHarness& harness = *new ClientHarness;
    std::shared_ptr<const tolvan::TolvanReply> reply;
    try {
        reply = std::make_shared<tolvan::TolvanReply>(tolvan::TolvanChannel::decodeReply({data, size}));
    } catch (const kelmar::json::DecodingError&) {
        // The channel reports no reply: nothing reaches the client.
        return 0;
    }
    auto& client = *harness.client;
    QEventLoop loop;
    // Whatever the previous input set going ends first.
    const auto settle = [&] {
        for (int quiet = 0; quiet < 3 || client.refreshInFlight();) {
            quiet = loop.processEvents() ? 0 : quiet + 1;
            std::this_thread::yield();
        }
    };
    settle();
    std::atomic_store(&harness.reply, reply);
    harness.answered = 0;

    client.refresh();
    client.loadInstalledApps();
    client.rescanAudioUnits();
    client.loadConfigNames();
    client.send(tolvan::TolvanRequest::StageMode{true});
    client.loadScene("Evening");
    constexpr int requests = 6;

    // Every answer, then everything the answers posted back; a client that
    // stops asking is a fault too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (harness.answered < requests) {
        if (std::chrono::steady_clock::now() > deadline) std::abort();
        loop.processEvents();
        std::this_thread::yield();
    }
    settle();
    return 0;
}
