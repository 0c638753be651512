#pragma once

// The program's third mode: started with "--tolvan-plugin-check" it tries
// out plug-in slots for the service, so that no plug-in code ever runs in
// the service itself. It reads one PluginCheckRequest per line on its
// standard input, answers each with a PluginCheckResult line on its standard
// output, in order, and ends at the end of its input, on a line it cannot
// read (exit code 65), or as soon as its parent ends. A plug-in that crashes
// ends this process; the service then knows which request it was on.

namespace tolvan::PluginCheckMain {

inline constexpr const char* flag = "--tolvan-plugin-check";

inline constexpr int exitDone = 0;
inline constexpr int exitUnreadable = 65;

// False when the flag is not the first argument; otherwise runs the checks
// and ends the process with its exit code (never returns).
bool runIfRequested(int argc, const char* const* argv);

// Answers the requests read from `inputFD` on `outputFD`; returns the exit code.
int run(int inputFD, int outputFD);

} // namespace tolvan::PluginCheckMain
