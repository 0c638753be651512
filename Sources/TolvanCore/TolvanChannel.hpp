#pragma once

// The client end of the control socket: one request, one reply, over a
// connection the process keeps open between requests. Ordering and
// coalescing belong to the command dispatcher, retries to the callers.

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tolvan::TolvanChannel {

// "control.sock" in Tolvan's runtime folder (TolvanFolders::runtime()),
// computed once per process on first use.
const std::string& socketPath();

// The socket path in a given runtime folder.
std::string socketPath(const std::string& runtimeFolder);

// Encodes the request (kelmar::json::EncodingError on a non-finite number,
// before anything is sent), makes one framed exchange with the service over
// the kept connection (kelmar::ControlTransport::TransportError) and
// decodes the reply (kelmar::json::DecodingError). A reply whose `ok` is
// false is returned, not thrown. `timeout` bounds each blocking send and
// receive.
TolvanReply send(const TolvanRequest& request, double timeout);

// A reply's framed bytes as `send` reads them (kelmar::json::DecodingError).
TolvanReply decodeReply(std::span<const std::uint8_t> bytes);

} // namespace tolvan::TolvanChannel
