#pragma once

// The system's hardware-report program, run once with arguments: what it
// writes to its standard output, or none when it cannot be launched. Its
// standard error is never read and its exit status is not examined.
//
// Scripted: by default the program is not installed (every run answers
// none); tests and a demo give a script that answers from the arguments.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::bluetooth {

class SystemProfiler {
public:
    // The program's path and its arguments → its standard output, or none.
    using Script = std::function<std::optional<std::string>(const std::string& path,
        const std::vector<std::string>& arguments)>;

    static std::optional<std::string> run(const std::string& path, const std::vector<std::string>& arguments);

    // Replaces the script (none: not installed); answers the previous one.
    static Script setScript(Script script);
    // How many runs were started since the process began.
    static std::uint64_t runCount();
};

} // namespace platform::bluetooth
