#pragma once

// The focus as the application sees it, for a service that cannot see it
// itself (started without a display, or under a Wayland compositor): while
// the service's status asks for reports, the application follows the
// active window of its own X display (X11, or a Wayland compositor's
// XWayland) with the same watch the service uses, and reports each process
// that becomes active. It reports again when the service's last taken
// report names another process than the display shows (a service that
// started again), once for each such difference, so a report the service
// refuses is not repeated at every status.
//
// Without an X display nothing is reported: a Wayland client learns only
// whether one of its own windows is active, which names no other
// application. While the service sees the focus itself nothing is watched.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::desktop {
class ActiveWindowWatch;
}

namespace tolvan {

class TolvanClient;

class FrontmostReporter : public QObject {
    Q_OBJECT
public:
    // `displayName`: the X display to follow; empty: DISPLAY.
    explicit FrontmostReporter(TolvanClient& client, std::string displayName = {});
    ~FrontmostReporter() override;

    // Whether the active window is followed now.
    bool watching() const { return watch_ != nullptr; }

private:
    // Starts or stops the watch as the client's status asks, and reports
    // when the service is behind.
    void follow();
    void activated(std::int32_t pid);
    void reportIfBehind();

    QPointer<TolvanClient> client_;
    std::string displayName_;
    std::unique_ptr<platform::desktop::ActiveWindowWatch> watch_;
    // The display was tried since reports were last asked for.
    bool displayTried_ = false;
    // The process of the active window, as the watch last said.
    std::optional<std::int32_t> active_;
    // The last report sent: the process, and what the service had taken then.
    std::optional<std::pair<std::int32_t, std::optional<std::int32_t>>> sent_;
};

} // namespace tolvan
