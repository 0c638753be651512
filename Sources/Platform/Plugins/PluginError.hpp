#pragma once

#include <stdexcept>
#include <string>

namespace platform::plugins {

// A failure of the plug-in framework: a refused format, render resources that
// could not be allocated, a property list that could not be read. `what()` is
// the framework's own description of the failure.
class PluginError : public std::runtime_error {
public:
    explicit PluginError(const std::string& text) : std::runtime_error(text) {}
};

} // namespace platform::plugins
