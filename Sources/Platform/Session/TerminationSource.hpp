#pragma once

// Why the application is asked to quit. The platform hands the quit as an
// Apple event ('quit') whose quit-reason attribute ('why?') names log-out,
// restart or shut-down; here the event being handled is recorded by whoever
// turns the desktop's signal into a quit (the session bus's shut-down
// notice, a test) before it asks the application to terminate. Log-out
// reaches the application as SIGTERM, which the delegate handles itself.

#include <cstdint>
#include <optional>

namespace platform::session {

constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr std::uint32_t kAEQuitApplication = fourCharCode("quit");
inline constexpr std::uint32_t kAEQuitReason = fourCharCode("why?");
inline constexpr std::uint32_t kAELogOut = fourCharCode("logo");
inline constexpr std::uint32_t kAEReallyLogOut = fourCharCode("rlgo");
inline constexpr std::uint32_t kAERestart = fourCharCode("rest");
inline constexpr std::uint32_t kAEReallyRestart = fourCharCode("rrst");
inline constexpr std::uint32_t kAEShutDown = fourCharCode("shut");
inline constexpr std::uint32_t kAEReallyShutDown = fourCharCode("rsdn");

struct AppleEvent {
    std::uint32_t eventID = 0;
    std::optional<std::uint32_t> quitReason; // the 'why?' attribute's enumerated value
};

// True for the six reasons of log-out, restart and shut-down.
bool isSystemQuitReason(std::uint32_t reason);

// True when the event is a quit whose reason is one of them.
bool isSystemInitiatedQuit(const std::optional<AppleEvent>& event);

// The event being handled, one per process (main thread).
class TerminationSource {
public:
    static TerminationSource& shared();

    const std::optional<AppleEvent>& currentEvent() const { return current_; }
    void setCurrentEvent(std::optional<AppleEvent> event) { current_ = event; }

private:
    std::optional<AppleEvent> current_;
};

} // namespace platform::session
