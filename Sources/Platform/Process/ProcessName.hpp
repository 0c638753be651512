#pragma once

// The name `ps`, `top` and `pgrep` show for this process (its command
// name), as opposed to its command line.

#include <string>
#include <string_view>

namespace platform::process {

// Names the calling thread, and so the process when called on its main
// thread; threads started afterwards take the name of the thread that
// starts them, so call it before any. The system keeps 15 bytes: a longer
// name is cut there, at a character boundary. Answers the name kept.
std::string nameThisProcess(std::string_view name);

} // namespace platform::process
