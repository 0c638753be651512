#pragma once

// The run of tolvan-tap-worker (TapWorker/main/main.cpp), the process the
// service starts for each application it controls, one per application.
// Started with "--tolvan-tap-worker <bundleID> [routeUID [processObjects
// processPIDs]] --tolvan-protocol=<version>" by a service of its own worker
// protocol, it is the tap worker of that one application (the application's
// process objects and their PIDs as the service found them, each
// comma-separated, spare it reading every process of the machine to find
// them). It reads the application's render state as the first line of its
// standard input, taps the application's streams through the audio
// interface (on PipeWire, a filter node that reads the hold sink the service
// keeps for them), renders every buffer by the state the service sent (the
// effect chain with its hosted plug-ins, the volume, the mute and the ducks
// the service decided; it decides none of them again) and plays it to the
// route (or the default output), reports "ready", "metrics" (looked at
// every half second, sent when they changed what the service keeps, the
// level as the meter shows it only while a client watches) and failures on
// its standard output, applies later states, and stops on "stop", at the end
// of its input or on a line it cannot read; on "retire" (a newer worker took
// the application over) it ends without letting the streams go. When its parent process exits (or,
// watching its parent, its input ends without "stop") it ends at once: before
// it renders, without cleaning up; once it renders, leaving a muted
// application's audio where it is held, and letting any other go back to its
// device. A "stop" its parent sent before it exited (a quit) is read first,
// and the worker lets its application go as on any "stop".
//
// Started with "--tolvan-spare-tap-worker" instead, it is a spare: it loads
// and reaches the audio system as any worker does (which makes no node and
// runs no audio), and then waits for the service to say which application
// it serves ("assign", with the arguments a worker started for that
// application would have had); it then takes that application's name and
// command line and goes on as that worker. A spare's input that ends, or a
// parent that exits, ends it.
//
// Its flags, arguments, names and exit codes are the protocol's (see
// WorkerProtocol/TapWorkerLaunch.hpp).

#include "TolvanCore/ServiceRun.hpp"
#include "WorkerProtocol/TapWorkerEvent.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Desktop/Workspace.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

// How a worker run reaches its surroundings; the defaults are the real
// process's. Tests run a worker inside their own process with pipes and
// short times.
struct TapWorkerOptions {
    // The audio system and the workspace the program's `main` chose;
    // unset: none.
    std::shared_ptr<platform::audio::AudioHardware> hardware;
    std::shared_ptr<platform::desktop::Workspace> workspace;
    int inputFD = 0;
    int outputFD = 1;
    std::function<std::int32_t()> parentPID; // unset: the real parent
    bool watchParent = true;                 // end the process when the parent exits
    double startTimeout = 1.5;               // seconds for the first playback buffer
    double metricsDelay = 0.25;              // first metrics after "ready"
    double metricsInterval = 0.5;
    // How often, while a client watches, a tick whose only news is the
    // level sends it (see MetricsGate).
    double metricsRefresh = 1.0;
    // How long a tick has not seen the I/O, or the raw audio, run when it
    // says that stopped.
    double stoppedAfter = 1.0;
    // The longest a worker sends no metrics (see TapWorkerEvent).
    double keepAlive = TapWorkerEvent::keepAliveSeconds;
    // How long a worker whose service ended unasked plays on before it lets
    // its application go at its level in Tolvan (see ServiceRun).
    double successionSeconds = ServiceRun::successionSeconds;
    // The lock a running service holds (see ServiceRun), where the next
    // run is found; empty: none is looked for.
    std::filesystem::path serviceLock;
    // The application's process objects and their PIDs as the service read
    // them; used while each object names one of those PIDs, otherwise (or
    // when empty) the worker reads them itself.
    std::vector<std::uint32_t> processObjects;
    std::vector<std::uint32_t> processPIDs;
};

namespace TolvanTapWorkerMain {

// Whether the arguments start a worker (or a spare).
bool isRequested(int argc, const char* const* argv);
// When the arguments start a worker (or a spare) for a service that speaks
// another worker protocol than this program, or names none (see
// TapWorkerLaunch): says so in the log and as a "failure" line on
// `outputFD`, and answers the exit code; none otherwise, and for arguments
// that start no worker or one with no application (which ends with its
// usage code). Before the audio system is reached.
std::optional<int> refuseAnotherProtocol(int argc, const char* const* argv, int outputFD = 1);
// Names this process after the application the arguments' worker serves
// (or as a spare), and its lines in the log it shares with the service
// (see TapWorkerLaunch::logSpeaker); nothing when they start no worker.
// First thing in the program: threads started later share the name.
void nameIfRequested(int argc, const char* const* argv);
// What this process's connection to the audio system is called: the name
// the service gave the worker or spare (its argv[0]); none when the
// arguments start no worker.
std::optional<std::string> connectionName(int argc, const char* const* argv);
// What the arguments' worker reads of the audio system: its tap and its
// application (both empty for a spare); none when they start no worker.
std::optional<platform::audio::AudioHardware::WorkerScope> workerScope(int argc, const char* const* argv);
// False when neither flag is among the arguments; otherwise runs the worker
// (or the spare, which rewrites `argv` once assigned) on `hardware` and
// `workspace` and ends the process with its exit code (never returns).
bool runIfRequested(int argc, char** argv, std::shared_ptr<platform::audio::AudioHardware> hardware,
    std::shared_ptr<platform::desktop::Workspace> workspace);

// The whole worker; returns its exit code.
int run(const std::string& bundleID, const std::string& routeUID, const TapWorkerOptions& options = {});
// The whole spare: waits for its assignment, hands `assigned` the command
// line a worker started for that application would have (its name, the
// flag and the arguments), then runs as that worker; returns its exit code.
int runSpare(TapWorkerOptions options, const std::function<void(const std::vector<std::string>& commandLine)>& assigned = {});

} // namespace TolvanTapWorkerMain

} // namespace tolvan
