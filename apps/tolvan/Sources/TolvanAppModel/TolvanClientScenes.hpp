#pragma once

// The client's loading of saved scenes, and the notice the Scenes window
// shows of the last one loaded or saved.

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <functional>
#include <optional>
#include <string>

namespace tolvan {

class TolvanClientScenes {
public:
    // What the scenes reach of the client.
    class Port {
    public:
        virtual ~Port() = default;
        // Sends the request on the client's request threads and answers on
        // the main thread with the reply, or none (and whether its time ran
        // out); at once with none when too much work already waits.
        virtual void exchange(const TolvanRequest& request, double timeout,
                              std::function<void(const std::optional<TolvanReply>&, bool timedOut)> done) = 0;
        virtual void changed() = 0;
        virtual void reportTimedOut() = 0;
        virtual void reportControlFailure(const std::optional<std::string>& detail, bool reverted) = 0;
        virtual void setConnected(bool value) = 0;
        // Takes a status a reply carried as the confirmed one.
        virtual void confirm(const TolvanStatus& status) = 0;
        virtual void acceptReply(const TolvanReply& reply) = 0;
        virtual void syncLocalConfigSoon() = 0;
    };

    explicit TolvanClientScenes(Port& port) : port_(port) {}

    void load(const std::string& name);
    const std::string& notice() const { return notice_; }
    void setNotice(const std::string& text);

private:
    void finish(const std::optional<TolvanReply>& reply, bool timedOut, const std::string& name);

    Port& port_;
    std::string notice_;
};

} // namespace tolvan
