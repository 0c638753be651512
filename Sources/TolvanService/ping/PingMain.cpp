// tolvan-service-ping: asks the user's running service for a ping and exits
// 0 when it answers (printing its reply, "tolvan <version>"), 1 when no
// service answers. The run script waits on it before it says the system is
// ready, and uses it to see whether the system is running already. Asked
// for its usage or version, it answers without connecting.

#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/ProgramOptions.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

namespace {
constexpr const char* usage = "usage: tolvan-service-ping [--help | --version]\n"
                              "asks the running TolvanService for a ping: prints its reply and exits 0, or exits 1\n"
                              "when no service answers\n";
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        if (const auto answered = kelmar::ProgramOptions::answer(argv[1], "tolvan-service-ping", usage)) return *answered;
        return kelmar::ProgramOptions::refuse(usage);
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::string request = kelmar::json::dump(tolvan::TolvanRequest(tolvan::TolvanRequest::Ping{}).toJSON());
        const auto reply = tolvan::TolvanReply::fromJSON(kelmar::json::parse(kelmar::ControlTransport::roundTrip(
            tolvan::TolvanChannel::socketPath(),
            std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()), 2.0)));
        if (!reply.ok) return 1;
        std::printf("%s\n", reply.message.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tolvan-service-ping: %s\n", error.what());
        return 1;
    }
}
