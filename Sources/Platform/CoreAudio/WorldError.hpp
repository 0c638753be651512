#pragma once

#include "Support/Error.hpp"

namespace platform::coreaudio {

// A world command that cannot be carried out (unknown device, bad value, ...).
class WorldError : public kelmar::Error {
public:
    using Error::Error;
};

} // namespace platform::coreaudio
