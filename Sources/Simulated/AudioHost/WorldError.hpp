#pragma once

#include "Support/Error.hpp"

namespace platform::audio {

// A world command that cannot be carried out (unknown device, bad value, ...).
class WorldError : public kelmar::Error {
public:
    using Error::Error;
};

} // namespace platform::audio
