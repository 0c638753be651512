#pragma once

#include <stdexcept>
#include <string>

namespace kelmar {

// The root of every failure the system reports. `what()` is the text a user
// or a log line sees, exactly as the system defines it.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text) {}
};

} // namespace kelmar
