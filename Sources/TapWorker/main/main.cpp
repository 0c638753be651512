// The tolvan-tap-worker program: the process the service starts for each
// application it controls (or a spare it keeps started, waiting to be told
// which application it serves). It taps that one application's streams
// through the audio interface, renders every buffer through what the
// service's state lines say (the application's effect chain, its volume
// and mute), plays the result to the device the service chose, and
// reports "ready", its metrics and its failures on its standard output; it
// decides nothing of its own. The service, not the worker, keeps the
// streams its tap holds, so a worker that dies never lets a muted
// application be heard. Without the arguments TapWorkerLaunch describes it
// does nothing and ends with the usage code (asked for its usage or
// version, it answers them).

#include "TolvanCore/Log.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TapWorker/TolvanTapWorkerMain.hpp"
#include "WorkerProtocol/TapWorkerEvent.hpp"
#include "WorkerProtocol/TapWorkerEventWriter.hpp"

#include "Backends/AudioBackends.hpp"

#include "TolvanCore/TolvanFolders.hpp"

#include "Support/ProgramOptions.hpp"

#include <csignal>
#include <cstdio>

#include <malloc.h>

namespace {
constexpr const char* usage = "usage: tolvan-tap-worker [--help | --version]\n"
                              "tolvan-tap-worker is started by TolvanService for each application it controls\n";
} // namespace

int main(int argc, char** argv)
{
    // Each application has a worker process of its own, so what its heap
    // keeps beyond what it uses counts once per application. One arena
    // for every thread (the audio thread never allocates, so none waits on
    // another's), no spare room kept above the heap's top, and free memory
    // at the top given back soon.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TOP_PAD, 0);
    ::mallopt(M_TRIM_THRESHOLD, 16 * 1024);
    // A write to a service that has gone must fail with an error instead of
    // ending this process.
    std::signal(SIGPIPE, SIG_IGN);
    if (!tolvan::TolvanTapWorkerMain::isRequested(argc, argv)) {
        if (argc > 1) {
            if (const auto answered = kelmar::ProgramOptions::answer(argv[1], "tolvan-tap-worker", usage)) return *answered;
            return kelmar::ProgramOptions::refuse(usage);
        }
        std::fputs(usage, stderr);
        return tolvan::TapWorkerLaunch::exitUsage;
    }
    tolvan::TolvanTapWorkerMain::nameIfRequested(argc, argv);
    // A worker never works for a service of another version (an old service
    // starting the file an upgrade put in its worker's place).
    if (const auto refused = tolvan::TolvanTapWorkerMain::refuseAnotherProtocol(argc, argv)) return *refused;
    // The service keeps the streams a worker's tap holds and follows the
    // desktop; a worker does neither, so a worker that dies never lets a
    // muted application be heard.
    tolvan::backends::AudioBackendOptions backend;
    auto& audio = backend.pipewire;
    audio.holdsTappedStreams = false;
    audio.log = [](const std::string& line) { tolvan::Log::info(line); };
    // Told to the service on the worker's event stream. A line this short
    // goes to the pipe in one write, which no other line's write splits.
    audio.moveMarked = [] { tolvan::TapWorkerEventWriter().send(tolvan::TapWorkerEvent::moveMarked()); };
    // A worker's connection is named as the worker is (a spare's until it is
    // assigned), so the audio system's tools tell each apart.
    audio.clientName = tolvan::TolvanTapWorkerMain::connectionName(argc, argv).value_or("");
    // The service's record of its hold sinks says which nodes are the
    // service's to send the application's streams to and to read.
    audio.holdRecord = tolvan::backends::holdRecordIn(tolvan::TolvanFolders::runtime());
    // Only what its tap needs of the graph, not a copy of all of it.
    audio.workerScope = tolvan::TolvanTapWorkerMain::workerScope(argc, argv);
    // The service names the audio system once; its workers, which share its
    // log, only when they find none (each line of theirs says whose it is).
    // The audio system the service runs on: the simulated audio host when
    // the environment names one, else PipeWire.
    auto choice = tolvan::backends::chooseAudioBackend(
        tolvan::backends::audioBackendFromEnvironment(), std::move(backend));
    if (choice.none) tolvan::Log::info(choice.logLine);
    tolvan::TolvanTapWorkerMain::runIfRequested(argc, argv, std::move(choice.hardware), std::move(choice.workspace));
    return tolvan::TapWorkerLaunch::exitUsage;
}
