// A cycle frame of the simulated host and a client's reply to one, as the
// client's audio thread and the host read them.

#include "Simulated/AudioHost/WireProtocol.hpp"

#include "Support/JSONCoding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace platform::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> frame(data, data + size);
    try {
        const auto cycle = wire::decodeCycle(frame);
        std::vector<std::uint8_t> reply;
        wire::encodeCycleReplyFrame(*cycle, reply);
        if (!wire::decodeCycleReply({reply.begin() + 4, reply.end()})) std::abort();
    } catch (const kelmar::json::DecodingError&) {
    }
    wire::decodeCycleReply(frame);
    return 0;
}
