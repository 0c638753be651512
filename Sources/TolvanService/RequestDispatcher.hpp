#pragma once

// The service's request dispatcher: one request in, one reply out, always on
// the runtime's state queue. It never throws: every path ends in one reply.

#include "TolvanService/ControlRequestHandling.hpp"

#include "TolvanCore/TolvanReply.hpp"

#include <string>

namespace tolvan {

class TolvanRuntime;
struct TolvanRequest;

class RequestDispatcher {
public:
    // The answer to a request this service does not handle.
    static constexpr const char* unhandledMessage = "this request is not handled by the service";

    RequestDispatcher(TolvanRuntime& runtime, std::string version);

    // State queue only.
    TolvanReply handleLocked(const TolvanRequest& request);
    // The asynchronous paths of request routing; complete on the state queue.
    void selectOutputAsync(const std::string& uid, bool rememberPreference, ControlRequestHandling::Completion completion);
    void loadSceneAsync(const std::string& name, ControlRequestHandling::Completion completion);

    // The complete live status, fresh; gives newly listed applications a
    // display rank and saves when it does. State queue only.
    TolvanStatus buildStatus();

    // Reply shapes.
    TolvanReply done(std::string message = {});
    static TolvanReply acknowledgement(std::string message);
    static TolvanReply refused(std::string message);

private:
    TolvanRuntime& runtime_;
    const std::string version_;
};

} // namespace tolvan
