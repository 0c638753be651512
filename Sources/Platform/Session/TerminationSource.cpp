#include "Platform/Session/TerminationSource.hpp"

namespace platform::session {

bool isSystemQuitReason(std::uint32_t reason)
{
    switch (reason) {
    case kAELogOut:
    case kAEReallyLogOut:
    case kAERestart:
    case kAEReallyRestart:
    case kAEShutDown:
    case kAEReallyShutDown:
        return true;
    default:
        return false;
    }
}

bool isSystemInitiatedQuit(const std::optional<AppleEvent>& event)
{
    return event && event->eventID == kAEQuitApplication && event->quitReason && isSystemQuitReason(*event->quitReason);
}

TerminationSource& TerminationSource::shared()
{
    static TerminationSource source;
    return source;
}

} // namespace platform::session
