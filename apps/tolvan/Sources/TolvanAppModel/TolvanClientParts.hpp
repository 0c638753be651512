#pragma once

// What the files of TolvanClient share: its way back to the main thread,
// the time-outs and holds of more than one of its features, one exchange
// with the service and what a refusal says.

#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

// A way back to the main thread that does nothing once the client is gone.
// Made on the main thread; safe to copy and call from any thread.
struct TolvanClient::Hop {
    std::weak_ptr<int> alive;
    TolvanClient* client;

    void operator()(std::function<void(TolvanClient&)> step) const
    {
        auto* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [alive = alive, client = client, step = std::move(step)] {
                if (alive.expired()) return;
                step(*client);
            },
            Qt::QueuedConnection);
    }
};

namespace clientparts {

inline constexpr double commandTimeout = 5.0;
inline constexpr double settleHold = 1.2;

inline bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// What one exchange came to: the reply, or none. None after the time-out
// is not a refusal: the service may yet have acted on the request.
struct Answer {
    std::optional<TolvanReply> reply;
    bool timedOut = false;
};

Answer exchange(const std::function<TolvanReply(const TolvanRequest&, double)>& send, const TolvanRequest& request,
                double timeout);

// The detail a refused reply reports.
std::string refusalDetail(const TolvanReply& reply);

} // namespace clientparts
} // namespace tolvan
