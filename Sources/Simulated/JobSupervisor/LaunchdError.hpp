#pragma once

#include "Support/Error.hpp"

namespace simulated::jobsupervisor {

// A job description that cannot be used, or a supervisor that cannot be
// reached; `what()` says which.
class LaunchdError : public kelmar::Error {
public:
    using Error::Error;
};

} // namespace simulated::jobsupervisor
