#pragma once

// The steps the request dispatcher lends every request family's handler
// that changes the mixer: the replies that carry a fresh status, a change to
// the configuration in force, and its save, whose failure the dispatcher
// remembers for the reply's warning. Each family's port (its `Host`) adds
// what it uses of the runtime. State queue only.

#include "TolvanCore/TolvanReply.hpp"

#include <functional>
#include <string>

namespace tolvan {

struct TolvanConfig;

class RequestSteps {
public:
    virtual ~RequestSteps() = default;
    // Accepted, with the status built after every change the handling made.
    virtual TolvanReply done(std::string message = {}) = 0;
    virtual TolvanReply refusedWithStatus(std::string message) = 0;
    // Copies the engine's configuration, changes the copy and applies it.
    virtual void applyChange(const std::function<void(TolvanConfig&)>& change) = 0;
    // Saves at once; a failure is remembered for the reply.
    virtual void save() = 0;
};

} // namespace tolvan
