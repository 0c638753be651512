#pragma once

// A service stand-in on a real Unix socket for the client's tests: each
// request is decoded, recorded, and answered by a script, which may wait
// (to hold a command in flight) or answer nothing (the connection closes
// without a reply, as a dead or failing service would).

#include "TestSupport/SocketServer.hpp"
#include "TestSupport/SpinUntil.hpp"
#include "TestSupport/TempDir.hpp"

#include "TolvanAppModel/AlertPresenter.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ScriptedService {
public:
    using Script = std::function<std::optional<tolvan::TolvanReply>(const tolvan::TolvanRequest&)>;

    explicit ScriptedService(std::string path) : path_(std::move(path))
    {
        server_ = std::make_unique<SocketServer>(path_, [this](int fd) { serve(fd); });
    }
    ~ScriptedService() { stop(); }

    // Stops answering: a script already running finishes first, and a later
    // request finds no service. Scripts run on the server's threads, so one
    // that uses a test's local variables could otherwise still be running,
    // or start, after the test has returned and those variables are gone.
    void stop()
    {
        release();
        server_->stop();
    }

    // Stops the service at the end of the scope it is declared in: declared
    // after the variables a script uses, it stops the service before they go.
    class StopAtScopeEnd {
    public:
        explicit StopAtScopeEnd(ScriptedService& service) : service_(service) {}
        ~StopAtScopeEnd() { service_.stop(); }
        StopAtScopeEnd(const StopAtScopeEnd&) = delete;
        StopAtScopeEnd& operator=(const StopAtScopeEnd&) = delete;

    private:
        ScriptedService& service_;
    };
    [[nodiscard]] StopAtScopeEnd stopAtScopeEnd() { return StopAtScopeEnd(*this); }

    void setScript(Script script)
    {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

    // Requests whose case is `caseName`, in arrival order.
    std::vector<tolvan::TolvanRequest> requests(std::string_view caseName) const
    {
        std::lock_guard lock(mutex_);
        std::vector<tolvan::TolvanRequest> out;
        for (const auto& r : requests_)
            if (r.caseName() == caseName) out.push_back(r);
        return out;
    }

    // Holding: a script may call `waitForRelease()` to keep its request in
    // flight until the test calls `release()`.
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    void waitForRelease()
    {
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
    }

    const std::string& path() const { return path_; }

private:
    void serve(int fd)
    {
        tolvan::TolvanRequest request = tolvan::TolvanRequest::Ping{};
        try {
            const auto bytes = kelmar::ControlTransport::readFrame(fd);
            request = tolvan::TolvanRequest::fromJSON(kelmar::json::parse(std::span<const std::uint8_t>(bytes)));
        } catch (const std::exception&) {
            return;
        }
        Script script;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            script = script_;
        }
        const auto reply = script ? script(request) : std::optional<tolvan::TolvanReply>{};
        if (!reply) return;
        try {
            kelmar::ControlTransport::writeFrame(fd, kelmar::json::dump(reply->toJSON()));
        } catch (const std::exception&) {
        }
    }

    std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    Script script_;
    std::vector<tolvan::TolvanRequest> requests_;
    std::unique_ptr<SocketServer> server_;
};

// The client's exchange with the stand-in at `path`.
// A reply of the service: done, or refused with `message`.
inline tolvan::TolvanReply reply(bool ok, std::string message = "")
{
    tolvan::TolvanReply out;
    out.ok = ok;
    out.message = std::move(message);
    return out;
}

inline std::function<tolvan::TolvanReply(const tolvan::TolvanRequest&, double)> sendTo(const std::string& path)
{
    return [path](const tolvan::TolvanRequest& request, double timeout) {
        const std::string text = kelmar::json::dump(request.toJSON());
        const auto bytes = kelmar::ControlTransport::roundTrip(
            path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), timeout);
        return tolvan::TolvanReply::fromJSON(kelmar::json::parse(std::span<const std::uint8_t>(bytes)));
    };
}

class RecordingAlerts : public tolvan::AlertPresenter {
public:
    void present(const tolvan::Alert& alert, std::function<void(int)>) override { shown.push_back(alert); }
    std::vector<tolvan::Alert> shown;
};
