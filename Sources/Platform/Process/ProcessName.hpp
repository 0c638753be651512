#pragma once

// The name `ps`, `top` and `pgrep` show for this process (its command
// name), as opposed to its command line, and the command line itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

// Names the calling thread, and so the process when called on its main
// thread; threads started afterwards take the name of the thread that
// starts them, so call it before any. The system keeps 15 bytes: a longer
// name is cut there, at a character boundary. Answers the name kept.
std::string nameThisProcess(std::string_view name);

// Names the process anew once threads run: the process itself and every
// thread of it that bore its old name (those started from its main thread)
// take `name`, cut as above; threads that named themselves keep their names.
void renameThisProcess(std::string_view name);

// Writes `arguments` as this process's command line (what /proc shows and
// `ps` prints) in the memory the program's own arguments `argv` came in, so
// it can say no more than they had room for: an argument that does not fit
// is cut, and the bytes left over are cleared (tools print no trailing
// empty arguments). `argv` is the program's own, as `main` received it; its
// strings are overwritten. Whether every argument fitted whole.
bool rewriteCommandLine(int argc, char** argv, const std::vector<std::string>& arguments);

// The program process `pid` runs, by its path (a program replaced since it
// started, as an upgrade does, by its path all the same); empty for a
// process of another user, or none.
std::string programOf(std::int32_t pid);

// Whether the file at the path of the program process `pid` runs is no
// longer that program (an upgrade replaced it, or it is gone); false for a
// process of another user, or none.
bool programReplaced(std::int32_t pid);

} // namespace platform::process
