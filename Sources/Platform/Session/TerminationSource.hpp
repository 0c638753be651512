#pragma once

// Why the application is asked to quit: the session ends (log-out) or the
// machine restarts or shuts down. Whoever turns the desktop's signal into a
// quit (logind's notice of a shut-down, a test) records the reason here
// before it asks the application to terminate; an ordinary quit has none.
// Log-out reaches the application as SIGTERM, which the delegate handles
// itself.

#include <optional>

namespace platform::session {

enum class QuitReason { logOut, restart, shutDown };

// True when the quit comes with the end of the session or of the machine's
// run.
bool isSystemInitiatedQuit(const std::optional<QuitReason>& reason);

// The reason of the quit under way, one per process (main thread).
class TerminationSource {
public:
    static TerminationSource& shared();

    const std::optional<QuitReason>& currentQuitReason() const { return current_; }
    void setCurrentQuitReason(std::optional<QuitReason> reason) { current_ = reason; }

private:
    std::optional<QuitReason> current_;
};

} // namespace platform::session
