#pragma once

// What the shell (entry, hot keys, media keys, panels) needs of the
// application's one client: its shown status, its local configuration's
// application-owned fields with their save, commands and refreshes. The
// client implements it; `ShellShared::client` holds it once it exists, and
// every user does nothing while it is empty.

#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"
#include "TolvanCore/UIPreferences.hpp"

#include <optional>
#include <string>

namespace tolvan {

class ShellClient {
public:
    virtual ~ShellClient() = default;

    // The status as last published; none before the first one.
    virtual std::optional<TolvanStatus> shownStatus() const = 0;
    // `send(_:onSuccess:rollback:)` with neither action.
    virtual void send(const TolvanRequest& request) = 0;
    virtual void toggleBypassAll() = 0;

    virtual UIPreferences ui() const = 0;
    virtual bool startAtLogin() const = 0;
    virtual bool superVolumeKeys() const = 0;
    // Writes the new UI preferences into the local copy, then saves the
    // application-owned settings.
    virtual void saveUI(const UIPreferences& ui) = 0;

    virtual bool refreshInFlight() const = 0;
    // Marks a refresh in flight and starts one (utility priority).
    virtual void startRefresh() = 0;
    // The visible applications of the panel for an order mode ("custom" or
    // "live"), counted for the row fit.
    virtual std::int64_t visibleAppCount(const std::string& orderMode) const = 0;
};

struct ShellShared {
    static ShellClient* client;
};

} // namespace tolvan
