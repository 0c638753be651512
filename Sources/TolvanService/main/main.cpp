// The TolvanService program: the per-user audio service, or, started with
// the plug-in check flag, the process that tries plug-ins out for it. Its
// tap workers are a program of their own (Sources/TapWorker).

#include "TolvanService/PluginCheckMain.hpp"
#include "TolvanService/ServiceMain.hpp"

#include "TolvanCore/TolvanFolders.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Desktop/DesktopWorkspace.hpp"
#include "Platform/PipeWire/AudioHardwareSelection.hpp"

#include <csignal>

int main(int argc, char** argv)
{
    // A write to a connection, a tap worker or a service that has gone must
    // fail with an error instead of ending this process.
    std::signal(SIGPIPE, SIG_IGN);
    // Plug-in checks need no audio system.
    if (tolvan::PluginCheckMain::runIfRequested(argc, argv)) return 0;
    // A second service stops before it reaches the audio system, whose hold
    // sinks belong to the one that runs.
    if (const auto exitCode = tolvan::ServiceMain::claimInstance()) return *exitCode;
    // The service keeps the streams its workers' taps hold, so a worker that
    // dies never lets a muted application be heard, and follows the
    // frontmost application and sleep and wake.
    platform::pipewire::PipeWireHardware::Options audio;
    audio.holdsTappedStreams = true;
    audio.followDesktop = platform::desktop::DesktopWorkspace::make;
    audio.log = [](const std::string& line) { tolvan::Log::info(line); };
    audio.holdRecord = tolvan::TolvanFolders::runtime() / "hold-sinks.json";
    const auto choice = platform::pipewire::selectAudioHardware(std::move(audio));
    tolvan::Log::info(choice.logLine);
    return tolvan::ServiceMain::run();
}
