#pragma once

// Where the engine's own control socket lives, and a client that sends one
// request over one connection and returns the reply.

#include "KelmarCore/ControlReply.hpp"
#include "KelmarCore/ControlRequest.hpp"
#include "Support/ControlTransport.hpp"

#include <string>
#include <vector>

namespace kelmar::ControlChannel {

// The per-user socket: the home folder + "/Library/Application Support/Kelmar/control.sock".
// Computed on first use and fixed for the life of the process.
const std::string& socketPath();

// The system-wide socket.
inline constexpr const char* sharedSocketPath = "/Library/Application Support/Kelmar/control.sock";

// The system-wide socket for a process running as root, else the per-user one.
std::string serverSocketPath();

// The paths a client tries, in order: the per-user socket, then the system-wide one.
std::vector<std::string> clientSocketPaths();

} // namespace kelmar::ControlChannel

namespace kelmar::ControlTransport {

// One request over one new connection to `path`; the time-out applies to each
// send and each receive on its own. Throws TransportError (cannotConnect
// before a connection exists, io after), json::EncodingError or
// json::DecodingError.
ControlReply send(const ControlRequest& request, const std::string& path, double timeout);

// Tries the per-user socket, then the system-wide one. The next path is
// tried only when no connection could be made to the previous one: once a
// request has gone out it is never sent again, so a failure after that is
// thrown as it is.
ControlReply send(const ControlRequest& request, double timeout);

// The system-wide socket only.
ControlReply sendDaemon(const ControlRequest& request, double timeout);

namespace detail {
// `send(request, timeout)` over any list of paths.
ControlReply sendToFirstReachable(const ControlRequest& request, const std::vector<std::string>& paths,
                                  double timeout);
} // namespace detail

} // namespace kelmar::ControlTransport
