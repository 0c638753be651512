#include "Platform/Session/TerminationSource.hpp"

namespace platform::session {

bool isSystemInitiatedQuit(const std::optional<QuitReason>& reason)
{
    if (!reason) return false;
    switch (*reason) {
    case QuitReason::logOut:
    case QuitReason::restart:
    case QuitReason::shutDown: return true;
    }
    return false;
}

TerminationSource& TerminationSource::shared()
{
    static TerminationSource source;
    return source;
}

} // namespace platform::session
