// The TolvanService program: the per-user audio service, or, started with
// the plug-in check flag, the process that tries plug-ins out for it. Its
// tap workers are a program of their own (Sources/TapWorker).

#include "TolvanService/BluetoothInfo.hpp"
#include "TolvanService/PluginCheckMain.hpp"
#include "TolvanService/IsolatedTolvanTapProvider.hpp"
#include "TolvanService/ServiceMain.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanFolders.hpp"
#include "TolvanCore/Log.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "Support/Clock.hpp"
#include "Support/ProgramOptions.hpp"

#include "Platform/Desktop/DesktopWorkspace.hpp"
#include "Backends/AudioBackends.hpp"
#include "Backends/PeripheralBackends.hpp"

#include <csignal>
#include <exception>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {
constexpr const char* usage =
    "usage: TolvanService [--help | --version]\n"
    "The audio service of Tolvan, which the Tolvan application starts (as the\n"
    "systemd user unit tolvan-service.service, or under tolvan-launchd) and\n"
    "controls; it runs until SIGTERM.\n";
} // namespace

int main(int argc, char** argv)
{
    // A write to a connection, a tap worker or a service that has gone must
    // fail with an error instead of ending this process.
    std::signal(SIGPIPE, SIG_IGN);
    // Plug-in checks need no audio system.
    if (tolvan::PluginCheckMain::runIfRequested(argc, argv)) return 0;
    // The service takes no other argument: asked for its usage or version,
    // it answers before it claims a folder or starts anything.
    if (argc > 1) {
        if (const auto answered = kelmar::ProgramOptions::answer(argv[1], "TolvanService", usage)) return *answered;
        return kelmar::ProgramOptions::refuse(usage);
    }
    // A second service stops before it reaches the audio system, whose hold
    // sinks belong to the one that runs.
    if (const auto exitCode = tolvan::ServiceMain::claimInstance()) return *exitCode;
    // The service keeps the streams its workers' taps hold, so a worker that
    // dies never lets a muted application be heard, and follows the
    // frontmost application and sleep and wake.
    tolvan::backends::AudioBackendOptions backend;
    auto& audio = backend.pipewire;
    audio.holdsTappedStreams = true;
    backend.followDesktop = platform::desktop::DesktopWorkspace::make;
    audio.log = [](const std::string& line) { tolvan::Log::info(line); };
    audio.holdRecord = tolvan::backends::holdRecordIn(tolvan::TolvanFolders::runtime());
    // The workers of its earlier run, playing on, and its own.
    audio.workerProgram = std::filesystem::weakly_canonical(tolvan::IsolatedTolvanTapProvider::workerExecutableURL());
    // What the user muted, turned down or has only a tap play (an effect
    // chain, a device other than the one a stream plays on) is held from
    // each first look at the graph (the start, and PipeWire back after a
    // restart), not heard as it is until a tap worker plays it. Read from
    // the saved settings, which the service saves as they change, without
    // writing: the runtime loads (and repairs) them as before.
    using HeldFromTheStart = std::decay_t<decltype(audio)>::HeldFromTheStart;
    audio.heldFromTheStart = [] {
        std::vector<HeldFromTheStart> held;
        try {
            const auto saved = tolvan::TolvanConfigStore(tolvan::TolvanConfigStore::defaultBase()).loadWithoutWriting();
            for (const auto& app : tolvan::EngagementEngine::heldFromTheStart(saved, kelmar::Clock::secondsSince1970()))
                held.push_back({tolvan::TapWorkerLaunch::tapName(app.bundleID), app.bundleID,
                    static_cast<float>(app.gain), app.muted, app.tapOnly, app.device});
        } catch (const std::exception& error) {
            tolvan::Log::info(std::string("tolvan: the saved settings cannot be read for the first look at the audio system: ")
                + error.what());
        }
        return held;
    };
    // The simulated audio host when the environment names one (the tests,
    // the demo), else PipeWire.
    const std::string name = tolvan::backends::audioBackendFromEnvironment();
    auto choice = tolvan::backends::chooseAudioBackend(name, std::move(backend));
    tolvan::Log::info(choice.logLine);
    // The same machine's MIDI controllers, for the mapper the runtime
    // starts, and its Bluetooth devices, for the device status: the
    // simulated host's, else the ALSA sequencer's and BlueZ's on the system
    // bus (also while PipeWire does not answer yet).
    tolvan::backends::PeripheralOptions peripheralOptions;
    peripheralOptions.log = [](const std::string& line) { tolvan::Log::info(line); };
    static const auto peripherals = tolvan::backends::followPeripherals(name, peripheralOptions);
    tolvan::BluetoothInfo::useBlueZ(peripherals.bluez);
    tolvan::BluetoothInfo::useDetailsSource(peripherals.bluetoothDetails);
    return tolvan::ServiceMain::run(std::move(choice.hardware), std::move(choice.workspace));
}
