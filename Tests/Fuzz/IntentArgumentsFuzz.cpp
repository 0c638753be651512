// The command line of the actions other programs run ("tolvan-intent"):
// the arguments up to the first newline, one per NUL-separated part; what
// follows is the service's reply, decoded as the control channel decodes it.

#include "FuzzSupport.hpp"

#include "TolvanAppModel/TolvanIntents.hpp"
#include "TolvanCore/TolvanChannel.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [head, reply] = fuzz::cut(fuzz::text(data, size), "\n");
    const auto send = [reply = reply](const tolvan::TolvanRequest&, double) {
        return tolvan::TolvanChannel::decodeReply(
            std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()));
    };
    std::ostringstream out;
    std::ostringstream err;
    tolvan::intents::runCommandLine(tolvan::tolvanIntents(send), fuzz::split(head, '\0'), out, err);
    return 0;
}
