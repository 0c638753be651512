#pragma once

// What the control server needs of whoever answers its requests: one request
// in, exactly one reply handed to the completion, now or later, on any
// thread.

#include <functional>

namespace tolvan {

struct TolvanReply;
struct TolvanRequest;

class ControlRequestHandling {
public:
    using Completion = std::function<void(TolvanReply)>;

    virtual ~ControlRequestHandling() = default;
    // Must not block for long on the caller's thread beyond the request's
    // own body; may call `completion` before returning.
    virtual void handleAsync(const TolvanRequest& request, Completion completion) = 0;
};

} // namespace tolvan
