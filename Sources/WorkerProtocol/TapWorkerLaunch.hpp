#pragma once

// How the service starts a tap worker, and how the worker reads its start:
// the flags, the arguments after them, the names the worker shows under, its
// exit codes, and the name its tap holds the application's streams under.
//
// A worker is started as "<name> --tolvan-tap-worker <bundleID> [routeUID
// [processObjects processPIDs]] --tolvan-protocol=<version>": the
// application's process objects and their PIDs as the service found them,
// each comma-separated, and last the protocol the service speaks. A spare is
// started as "<name> --tolvan-spare-tap-worker" followed by empty arguments
// (the room its command line has for the arguments above) and the protocol,
// and is told the arguments later, in an "assign" envelope.
//
// A worker and a service that speak different protocols (programs of
// different versions: a worker started from a file an upgrade replaced
// under a running service) never work together. A worker whose command
// line names another protocol, or none, says so in the log and as a
// "failure" line and ends with `exitOtherProtocol` before it reaches the
// audio system; the service refuses a worker whose "ready" line names
// another protocol, or none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

namespace TapWorkerLaunch {

inline constexpr const char* flag = "--tolvan-tap-worker";
inline constexpr const char* spareFlag = "--tolvan-spare-tap-worker";
// Empty arguments a spare is started with after its flag: the room its
// command line has for the arguments of the application it will serve.
inline constexpr std::size_t spareCommandLineRoom = 2048;

// The version of what the service and its workers say to each other: these
// arguments, the lines on the worker's pipes and the state they carry.
// Raised with every change that a program of the version before would
// misread.
inline constexpr std::int64_t protocolVersion = 2;
inline constexpr std::string_view protocolPrefix = "--tolvan-protocol=";

// How a worker ends: 0 orderly end (or the parent has gone), 64 no bundle
// identifier after the flag (or in the assignment), 65 no usable first
// state, 66 no tap or no playback within the start time-out, 67 started by
// a service of another protocol, 70 no parent at start.
inline constexpr int exitStopped = 0;
inline constexpr int exitUsage = 64;
inline constexpr int exitNoInitialState = 65;
inline constexpr int exitNoTap = 66;
inline constexpr int exitOtherProtocol = 67;
inline constexpr int exitNoParent = 70;

// "--tolvan-protocol=<protocolVersion>", the last launch argument.
std::string protocolArgument();
// Whether `argument` names a protocol (a well-formed version or not).
inline bool isProtocolArgument(std::string_view argument) { return argument.rfind(protocolPrefix, 0) == 0; }
// The protocol a protocol argument names; none for any other argument, or
// one whose version is not a whole number.
std::optional<std::int64_t> protocolOf(std::string_view argument);
// Why a worker and a service of these protocols do not work together
// ("none" where one names none), from `side`'s point of view ("this
// service", "this worker"); none when both are `protocolVersion`.
std::optional<std::string> protocolMismatch(std::optional<std::int64_t> other, std::string_view otherSide,
    std::string_view side);

// Process objects or PIDs as the service passes them: comma-separated
// positive decimal numbers; empty for an empty or malformed text.
std::vector<std::uint32_t> parseNumbers(std::string_view text);
std::string formatNumbers(const std::vector<std::uint32_t>& numbers);

// The arguments a worker for the application is started with, after its
// name: the flag, the bundle identifier, the route, the process objects
// and their PIDs, and the protocol.
std::vector<std::string> arguments(const std::string& bundleID, const std::string& routeUID,
    const std::vector<std::uint32_t>& processObjects, const std::vector<std::uint32_t>& processPIDs);
// The spare's: its flag, the room for the arguments above, and the protocol.
std::vector<std::string> spareArguments();

// How a worker shows among the user's processes, so that nobody takes it
// for something amiss: the command line starts with `processName` (its
// argv[0], "Tolvan tap worker for org.example.Player") and the command
// name `ps` and `top` show is Tolvan's and the application's
// ("Tolvan Player": the last part of a reverse-DNS identifier).
std::string processName(const std::string& bundleID);
std::string commandName(const std::string& bundleID);
// A spare's, until it is assigned: "Tolvan tap worker (spare)" and "Tolvan spare".
inline constexpr const char* spareProcessName = "Tolvan tap worker (spare)";
inline constexpr const char* spareCommandName = "Tolvan spare";

// Whose a worker's lines are in the log it shares with the service:
// "tolvan: tap worker for org.example.Player"; a spare's, until it is
// assigned, "tolvan: spare tap worker <pid>", as the service calls it there.
std::string logSpeaker(const std::string& bundleID);
std::string spareLogSpeaker(std::int32_t pid);

// The name of the application's process tap, which the service's holds of
// its streams name too: "Tolvan org.example.Player".
inline constexpr std::string_view tapNamePrefix = "Tolvan ";
inline std::string tapName(const std::string& bundleID) { return std::string(tapNamePrefix) + bundleID; }
// The application a tap of that name is for; nothing for another name.
inline std::optional<std::string> bundleIDOfTap(const std::string& name)
{
    if (name.rfind(tapNamePrefix, 0) != 0 || name.size() == tapNamePrefix.size()) return std::nullopt;
    return name.substr(tapNamePrefix.size());
}

} // namespace TapWorkerLaunch

} // namespace tolvan
