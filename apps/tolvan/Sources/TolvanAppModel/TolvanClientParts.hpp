#pragma once

// What the files of TolvanClient share: its way back to the main thread.

#include "TolvanAppModel/TolvanClient.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <functional>
#include <memory>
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


inline bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}


} // namespace clientparts
} // namespace tolvan
