// The TolvanService program: the per-user audio service, or, started with
// the tap-worker flag, the tap worker of one application, or, started with
// the plug-in check flag, the process that tries plug-ins out for it.

#include "TolvanService/Log.hpp"
#include "TolvanService/PluginCheckMain.hpp"
#include "TolvanService/ServiceMain.hpp"
#include "TapWorker/TolvanTapWorkerMain.hpp"

#include "TolvanCore/TolvanFolders.hpp"

#include "Platform/PipeWire/AudioHardwareSelection.hpp"

#include <csignal>

int main(int argc, char** argv)
{
    // A write to a connection, a tap worker or a service that has gone must
    // fail with an error instead of ending this process.
    std::signal(SIGPIPE, SIG_IGN);
    // Plug-in checks need no audio system.
    if (tolvan::PluginCheckMain::runIfRequested(argc, argv)) return 0;
    const bool worker = tolvan::TolvanTapWorkerMain::isRequested(argc, argv);
    tolvan::TolvanTapWorkerMain::nameIfRequested(argc, argv);
    // A second service stops before it reaches the audio system, whose hold
    // sinks belong to the one that runs.
    if (!worker)
        if (const auto exitCode = tolvan::ServiceMain::claimInstance()) return *exitCode;
    // The service keeps the streams its workers' taps hold, so a worker that
    // dies never lets a muted application be heard.
    platform::pipewire::PipeWireHardware::Options audio;
    audio.holdsTappedStreams = !worker;
    // The service follows the frontmost application and sleep and wake.
    audio.followsDesktop = audio.holdsTappedStreams;
    audio.log = [](const std::string& line) { tolvan::Log::info(line); };
    if (audio.holdsTappedStreams) audio.holdRecord = tolvan::TolvanFolders::runtime() / "hold-sinks.json";
    // A worker's connection is named as the worker is (a spare's until it is
    // assigned), so the audio system's tools tell each apart.
    audio.clientName = tolvan::TolvanTapWorkerMain::connectionName(argc, argv).value_or("");
    // The service names the audio system once; its workers, which share its
    // log, only when they find none.
    const auto choice = platform::pipewire::selectAudioHardware(std::move(audio));
    if (!worker) tolvan::Log::info(choice.logLine);
    else if (choice.none) tolvan::Log::info("tolvan: tap worker: " + choice.logLine);
    if (tolvan::TolvanTapWorkerMain::runIfRequested(argc, argv)) return 0;
    return tolvan::ServiceMain::run();
}
