#include "TolvanService/RequestDispatcher.hpp"

#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanRequest.hpp"

namespace tolvan {

RequestDispatcher::RequestDispatcher(TolvanRuntime& runtime, std::string version)
    : runtime_(runtime), version_(std::move(version))
{
}

TolvanReply RequestDispatcher::acknowledgement(std::string message)
{
    return TolvanReply{true, std::move(message), std::nullopt, std::nullopt};
}

TolvanReply RequestDispatcher::refused(std::string message)
{
    return TolvanReply{false, std::move(message), std::nullopt, std::nullopt};
}

TolvanReply RequestDispatcher::handleLocked(const TolvanRequest& request)
{
    if (request.is<TolvanRequest::Ping>()) return acknowledgement("tolvan " + version_);
    if (request.is<TolvanRequest::Shutdown>()) {
        runtime_.engine().releaseAllTapsForShutdown();
        return acknowledgement("audio returned to the OS");
    }
    return refused(unhandledMessage);
}

void RequestDispatcher::selectOutputAsync(const std::string&, bool, ControlRequestHandling::Completion completion)
{
    completion(refused(unhandledMessage));
}

void RequestDispatcher::loadSceneAsync(const std::string&, ControlRequestHandling::Completion completion)
{
    completion(refused(unhandledMessage));
}

} // namespace tolvan
