// tolvan-audio-host: serves one simulated audio world to every process of
// the user that connects to its socket. Clients find the socket through the
// environment variable TOLVAN_AUDIO_HOST_SOCKET.

#include "Simulated/AudioHost/AudioHostServer.hpp"
#include "Simulated/AudioHost/WorldCommands.hpp"

#include "Support/ProgramOptions.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <pthread.h>

using namespace platform::audio;

namespace {

std::string usage()
{
    return "usage: tolvan-audio-host [--socket PATH] [--rate HZ] [--buffer-frames N] [--empty] [--demo]\n"
           "       tolvan-audio-host --help | --version\n"
           "  --socket PATH       socket to serve (default: $"
        + std::string(audioHostSocketVariable) + ", else " + AudioHostServer::defaultSocketPath().string()
        + ")\n"
          "  --rate HZ           the world's sample rate (default 48000)\n"
          "  --buffer-frames N   frames per audio cycle (default 512)\n"
          "  --empty             start without the built-in speakers and microphone\n"
          "  --demo              stage applications playing tones to speakers, headphones and a headset,\n"
          "                      a MIDI controller and the headset's Bluetooth details\n";
}

bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    AudioHostServer::Options options;
    if (const char* env = std::getenv(audioHostSocketVariable); env != nullptr && *env != '\0') options.socketPath = env;
    bool demo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (arg == "--socket" && hasValue) {
            options.socketPath = argv[++i];
        } else if (arg == "--rate" && hasValue && parseNumber(argv[i + 1], number)) {
            options.sampleRate = number;
            ++i;
        } else if (arg == "--buffer-frames" && hasValue && parseNumber(argv[i + 1], number) && number >= 1 && number <= 65536) {
            options.bufferFrames = static_cast<std::uint32_t>(number);
            ++i;
        } else if (arg == "--empty") {
            options.defaultHardware = false;
        } else if (arg == "--demo") {
            demo = true;
        } else if (const auto answered = kelmar::ProgramOptions::answer(arg, "tolvan-audio-host", usage())) {
            return *answered;
        } else {
            return kelmar::ProgramOptions::refuse(usage());
        }
    }

    // Signals are taken by sigwait below, never by the serving threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        AudioHostServer server(options);
        if (demo) server.stageDemo();
        server.start();
        std::printf("tolvan-audio-host: serving %s\n", server.socketPath().c_str());
        std::printf("%s=%s\n", audioHostSocketVariable, server.socketPath().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvan-audio-host: %s\n", e.what());
        return 1;
    }
    return 0;
}
