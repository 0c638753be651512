#pragma once

// The service program on a private PipeWire graph, end to end: a tone
// client stands in for an application playing to the speakers, the service
// runs in a process of its own with a temporary HOME and finds PipeWire by
// itself (no simulated host is named), and what the user would hear is read
// from the sinks' monitors. The service's system bus is a private one, where
// a test may run a stand-in for BlueZ or play logind, and it has no display.

#include "TolvanService/IsolatedTolvanTapProvider.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/AudioOnset.hpp"
#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "KelmarCore/ChainSettings.hpp"
#include "KelmarCore/EQ10.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/EffectSlot.hpp"

#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include "Support/Clock.hpp"
#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

#include "TestSupport/BusPeer.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/FakeBlueZ.hpp"
#include "TestSupport/MachinePauses.hpp"
#include "TestSupport/MonitorRecording.hpp"
#include "TestSupport/PipeWireGraphWatch.hpp"
#include "TestSupport/PipeWireMonitor.hpp"
#include "TestSupport/PipeWireProfiler.hpp"
#include "TestSupport/PrivateBus.hpp"
#include "TestSupport/PrivatePipeWire.hpp"
#include "TestSupport/ProcessIdentity.hpp"
#include "TestSupport/ProcessorWaits.hpp"
#include "TestSupport/TapWorkers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace tolvan::test {

inline constexpr const char* pipeWirePlayer = "org.example.Player";
inline constexpr double toneLevel = 0.4;

inline constexpr std::uint32_t waveHeaderBytes = 44;

// A sine tone as pw-cat and pw-play read it from a file: 16-bit WAV of
// `channels` channels (each the same) at `rate`, `seconds` long. An
// `endless` one states the longest length a WAV can (hours at any rate)
// while holding `seconds`, for a player fed it and then its samples over and
// over (a tone of a whole number of Hz repeats a second of itself seamlessly).
inline void writeToneWave(const std::filesystem::path& path, double frequency, double level, std::uint32_t rate,
    std::uint32_t channels, std::uint32_t seconds, bool endless = false)
{
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) out.put(static_cast<char>((value >> (8 * b)) & 0xff));
    };
    const std::uint32_t frameBytes = 2 * channels;
    const std::uint32_t dataBytes = endless ? 0x7fffffffu / frameBytes * frameBytes : rate * seconds * frameBytes;
    out << "RIFF";
    put(36 + dataBytes, 4);
    out << "WAVEfmt ";
    put(16, 4), put(1, 2), put(channels, 2), put(rate, 4), put(rate * frameBytes, 4), put(frameBytes, 2), put(16, 2);
    out << "data";
    put(dataBytes, 4);
    for (std::uint32_t i = 0; i < rate * seconds; ++i) {
        const auto sample = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(level * 32767 * std::sin(2 * M_PI * frequency * i / rate))));
        for (std::uint32_t c = 0; c < channels; ++c) put(sample, 2);
    }
}

// pw-play, with `options`, playing the endless tone WAV `file` for as long
// as it runs: it reads the file as it would any other, through a pipe fed
// the file and then its samples over and over (pw-play reads its standard
// input as raw samples, not as a file). The player is the process started;
// what feeds it is a child of its own, which ends once the player has.
inline std::vector<std::string> playEndlessly(const std::filesystem::path& file, const std::vector<std::string>& options)
{
    std::vector<std::string> argv{"bash", "-c",
        "wave=$1; shift; exec pw-play \"$@\" <(cat \"$wave\" && while tail -c +"
            + std::to_string(waveHeaderBytes + 1) + " \"$wave\"; do :; done)",
        "player", file.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

class PipeWireEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string whyNot;
        graph = startGraph(whyNot);
        if (graph == nullptr) GTEST_SKIP() << "PipeWire cannot start here: " << whyNot;
        tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
        speakers = std::make_unique<PipeWireMonitor>("speakers");
        headphones = std::make_unique<PipeWireMonitor>("headphones");
        ASSERT_TRUE(settles(*speakers, toneLevel));
        std::string noBus;
        systemBus = PrivateBus::start(noBus);
        if (startsTheServiceFirst) {
            ASSERT_TRUE(startService());
        }
    }
    // Cleared by a test whose service starts later, with the graph as it sets it up.
    bool startsTheServiceFirst = true;

    // The graph the test plays on: the one this executable shares.
    virtual PrivatePipeWire* startGraph(std::string& whyNot) { return PrivatePipeWire::shared(whyNot); }

    // Starts the service (again) with this test's home, and `extra`
    // variables; whether it answers.
    bool startService(const std::vector<std::string>& extra = {})
    {
        service = spawnService(extra);
        return eventually([&] {
            try {
                return send(TolvanRequest::Ping{}).ok;
            } catch (const std::exception&) {
                return false;
            }
        }, 20.0);
    }
    // A service process with this test's home and `extra` variables.
    std::unique_ptr<PrivatePipeWire::Process> spawnService(const std::vector<std::string>& extra = {}) const
    {
        return std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{TOLVAN_SERVICE_EXECUTABLE},
            serviceVariables(extra), home / "service.out");
    }
    // Starts the service (again) stopped (SIGSTOP) before its program runs,
    // for the test to let go (SIGCONT); whether it stopped there, before it
    // reached the graph. A shell stops itself, then runs the program with
    // the variables named again: it hands on the last of two values of a
    // variable, where the program reads the first, which is this test's.
    bool startStoppedService()
    {
        std::vector<std::string> argv{"sh", "-c", "kill -STOP $$ && exec env \"$@\"", "sh"};
        for (auto& variable : serviceVariables({})) argv.push_back(std::move(variable));
        argv.emplace_back(TOLVAN_SERVICE_EXECUTABLE);
        service = std::make_unique<PrivatePipeWire::Process>(argv, serviceVariables({}), home / "service.out");
        return eventually([&] {
            const std::string text = procFile("/proc/" + std::to_string(service->pid()) + "/stat");
            const auto name = text.rfind(')');
            return name != std::string::npos && text.compare(name, 3, ") T") == 0;
        }, 20.0);
    }
    std::vector<std::string> serviceVariables(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> variables = extra;
        for (auto& variable : homeVariables(home.path())) variables.push_back(std::move(variable));
        variables.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + (systemBus ? systemBus->address() : "unix:path=/nonexistent"));
        variables.push_back("DISPLAY=");
        return variables;
    }
    void TearDown() override
    {
        // A failure on a shared graph is hard to reproduce: leave what the service and the graph
        // looked like at that moment in the test's output.
        if (HasFailure() && graph != nullptr) {
            std::ifstream log(TolvanHomeFolders(home.path()).state / "Tolvan-service.log");
            std::cerr << "service log:\n" << std::string(std::istreambuf_iterator<char>(log), {}) << graphNow();
        }
        const bool quit = service != nullptr;
        stopService();
        // Gone with the service: the held streams go back to the speakers,
        // and no hold sink is left to take a later stream of theirs.
        if (graph != nullptr) {
            // No daemon of the graph died under the test (the PulseAudio
            // server crashed in PipeWire 0.3.65 twice in full runs, and every
            // later test of the shard then failed on `pactl` instead).
            for (const auto& gone : graph->goneDaemons()) ADD_FAILURE() << gone << ", during the test";
            // Nor a player: the test's own ones are gone with its body, the
            // fixture's is looked at now.
            if (tone) tone->running();
            for (const auto& crash : SpawnedProcess::takeCrashes()) ADD_FAILURE() << crash << ", during the test";
            // Nor a level of Tolvan's on any stream: the session manager
            // would keep it for the application in every later run (and the
            // next test's player would start there).
            if (quit && !eventually([&] { return !ownLevelLeft(); }, 5.0))
                ADD_FAILURE() << "a stream keeps the level Tolvan set after the quit:\n" << graphNow();
            if (!settles(*speakers, toneLevel))
                ADD_FAILURE() << "the speakers play the tone at " << speakers->level(440, 0.2) << ", not " << toneLevel
                              << ", once the service is gone:\n" << graphNow();
            if (!holdSinksGone()) {
                std::ifstream log(TolvanHomeFolders(home.path()).state / "Tolvan-service.log");
                ADD_FAILURE() << "a hold sink outlived the service that made it:\n"
                              << graph->capture("pw-cli ls Node") << "service log:\n"
                              << std::string(std::istreambuf_iterator<char>(log), {}) << graphNow();
                // The graph is shared: the next test starts without it.
                for (std::string left; !(left = holdSinkName()).empty();)
                    if (!graph->removeSink(left)) break;
            }
        }
    }
    // Quits the service as the application's Quit does: the request that
    // lets every application go, then SIGTERM as the session's service
    // manager sends it, and a kill only for a stop that hangs (the manager
    // waits 90 s). A service stopped by SIGTERM alone leaves its workers
    // playing for its next run, and a killed one its hold sinks too; a test
    // that stops it must not leave either behind by accident.
    void stopService()
    {
        if (service == nullptr) return;
        try {
            EXPECT_TRUE(send(TolvanRequest::Shutdown{}).ok);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the service did not answer the quit: " << error.what();
        }
        EXPECT_TRUE(service->terminate(30.0)) << "the service did not stop within 30 s of SIGTERM";
        service.reset();
    }
    void quitService() { stopService(); }
    // Whether a stream is marked with an own level a process of Tolvan set.
    bool ownLevelLeft() const
    {
        return graph->capture("pw-metadata -n default").find(platform::pipewire::ownLevelKey) != std::string::npos;
    }
    bool holdSinksGone() const
    {
        return eventually(
            [&] { return graph->capture("pw-cli ls Node").find("tolvan.hold.") == std::string::npos; }, 20.0);
    }

    // What the graph and the desktop's mixer say at this moment: by the time
    // a test is torn down its streams are gone, and with them where they played.
    std::string graphNow() const
    {
        return "links:\n" + graph->capture("pw-link -l") + "metadata:\n" + graph->capture("pw-metadata")
            + "sink inputs:\n" + graph->capture("pactl list short sink-inputs")
            + "default sink: " + graph->capture("pactl get-default-sink") + "\n";
    }

    TolvanReply send(const TolvanRequest& request) const { return sendText(kelmar::json::dump(request.toJSON())); }
    TolvanStatus status() const { return send(TolvanRequest::Status{}).status.value_or(TolvanStatus{}); }
    // Follow-Me lowers the others to 40 % (the service has no display, so
    // it asks to be told the focus); off, with the other smart features.
    void followMe(bool on) const
    {
        ASSERT_TRUE(eventually([&] { return status().frontmostReportsWanted; }, 20.0));
        SmartSettings smart;
        smart.followMe = on;
        smart.followMeBackgroundPercent = 40;
        ASSERT_TRUE(send(TolvanRequest::SetSmartSettings{smart}).ok);
    }
    TolvanReply sendText(const std::string& text) const
    {
        const auto bytes = kelmar::ControlTransport::roundTrip(TolvanChannel::socketPath(TolvanHomeFolders(home.path()).runtime.string()),
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 20.0);
        return TolvanReply::fromJSON(kelmar::json::parse(bytes));
    }

    // The tone's level must settle rather than be read once: a loaded
    // machine drops cycles, and a dropped cycle lowers what one window hears.
    static bool settles(PipeWireMonitor& monitor, double expected, double frequency = 440)
    {
        return eventually([&] { return std::fabs(monitor.level(frequency, 0.2) - expected) < 0.015; }, 20.0);
    }

    // Mutes the Player, or turns it down to half on the fader, and waits
    // until the speakers say so (`heard`: its level then).
    void settlePlayer(bool muted, double heard)
    {
        if (muted) {
            ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
            ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
        } else {
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
            ASSERT_TRUE(settles(*speakers, heard));
        }
    }

    // An effect chain of one LV2 plug-in, the amplifier of the SWH plug-ins,
    // set to `decibels`: what it does is heard plainly in a tone's level.
    static kelmar::ChainSettings amplifierChain(double decibels)
    {
        const std::string amp = "http://plugin.org.uk/swh-plugins/amp";
        namespace plugins = platform::plugins;
        kelmar::ChainSettings chain;
        chain.slots.emplace_back("lv2", kelmar::EffectKind::audioUnit, "", false, std::vector<std::uint8_t>{},
            kelmar::AUComponentKey{plugins::componentTypeEffect, plugins::lv2::subtypeCode(amp),
                plugins::lv2::manufacturerCode(amp), "Simple amplifier", "Steve Harris"},
            kelmar::PropertyListSerialization::writeBinary(kelmar::PropertyListValue(kelmar::PropertyListDictionary{
                {"parameters", kelmar::PropertyListValue(kelmar::PropertyListDictionary{
                                   {"0", kelmar::PropertyListValue(decibels)}})}})));
        return chain;
    }

    // Whether a tap worker of the Player takes the tone client's process
    // (one started since the last) within `seconds`.
    bool aWorkerTakesTheTone(double seconds = 60.0) const
    {
        return eventually([&] {
            const auto workers = tapWorkersOf(service->pid(), pipeWirePlayer);
            return std::any_of(workers.begin(), workers.end(),
                [&](pid_t worker) { return workerTakesProcess(worker, tone->pid()); });
        }, seconds);
    }

    // The variable that has the service start its workers from a program
    // that waits at a gate until the file `gate` exists, then runs the
    // worker, as a worker slow to load on a busy machine does: an
    // application's worker (and, `sparesToo`, a spare, which serves no
    // application yet) waits there.
    std::string workerWaitingAt(const std::filesystem::path& gate, bool sparesToo) const
    {
        const std::filesystem::path program = home / (sparesToo ? "gated-worker" : "gated-application-worker");
        {
            std::ofstream script(program);
            if (sparesToo)
                script << "#!/bin/sh\nwhile [ ! -e '" << gate.string() << "' ]; do sleep 0.01; done\n";
            else
                script << "#!/bin/sh\ncase \" $* \" in *\" --tolvan-tap-worker \"*)\n"
                       << "  while [ ! -e '" << gate.string() << "' ]; do sleep 0.01; done;;\nesac\n";
            // The service's environment names its home twice (its own first,
            // then the test program's), and the shell would hand on the
            // second alone.
            for (const auto& variable : homeVariables(home.path()))
                script << "export " << variable.substr(0, variable.find('=')) << "='"
                       << variable.substr(variable.find('=') + 1) << "'\n";
            script << "exec '" << TOLVAN_TAP_WORKER_EXECUTABLE << "' \"$@\"\n";
        }
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return std::string(IsolatedTolvanTapProvider::workerExecutableVariable) + "=" + program.string();
    }
    // Opens a gate (see workerWaitingAt) whatever happens: a worker left at
    // it would wait there for good.
    struct OpenedGate {
        std::filesystem::path gate;
        ~OpenedGate() { std::ofstream{gate}; }
    };
    // Starts the service again, the Player heard straight in between, with
    // its application's workers (and, `sparesToo`, its spares) waiting at
    // `gate` (see workerWaitingAt), which the caller holds opened.
    void restartWithWorkersWaitingAt(const std::filesystem::path& gate, bool sparesToo)
    {
        const std::string slowWorker = workerWaitingAt(gate, sparesToo);
        stopService();
        ASSERT_TRUE(settles(*speakers, toneLevel));
        ASSERT_TRUE(startService({slowWorker}));
    }

    // The level of a tone that must not be heard on a device where another
    // tone plays. A drop-out of that other tone is a click whose energy
    // reaches every frequency, and a controlled application's tone drops
    // cycles in most 50 ms blocks on a loaded machine (its worker wakes
    // late), enough for a median of plain levels to pass for a faint tone:
    // what counts is how far the tone stands out of the frequencies beside
    // it, over a second.
    static double absentLevel(PipeWireMonitor& monitor, double frequency) { return monitor.standsOut(frequency, 1.0); }

    // The node name of a silent sink holding a controlled application's
    // streams; empty when there is none.
    std::string holdSinkName() const
    {
        const std::string nodes = graph->capture("pw-cli ls Node");
        const auto named = nodes.find("node.name = \"tolvan.hold.");
        if (named == std::string::npos) return {};
        return nodes.substr(named + 13, nodes.find('"', named + 13) - named - 13);
    }

    // Sends the stream of the tone client playing as `appID` to the sink
    // `device` as pavucontrol's Playback tab does: the PulseAudio server's
    // move request (the one `pactl move-sink-input` sends too), from a client
    // that stays connected until both of the server's writes for it have
    // reached the graph: the stream's "target.node" (the sink's id), then
    // its "target.object" (its serial), both -1 ("the default output") when
    // the sink is the default. The server answers the request before those
    // writes leave it and drops them when the client goes at once, as pactl
    // does; a mixer stays. The writes are watched as they happen, not read
    // afterwards: the service sends a held stream back to its hold sink as
    // soon as it sees the move. Whether the move reached the graph, and in
    // `asked` when it was asked for.
    bool moveWithTheDesktopsMixersRequest(const std::string& appID, const std::string& device,
        std::chrono::steady_clock::time_point* asked = nullptr) const
    {
        const std::string input = graph->sinkInputOf(appID);
        const std::string stream = graph->nodeID("tone." + appID);
        const std::string sink = graph->nodeID(device);
        const std::string serial = graph->serialOf(device);
        if (input.empty() || stream.empty() || sink.empty() || serial.empty()) return false;
        const bool toTheDefault = graph->capture("pactl get-default-sink") == device + "\n";
        // Every write to the metadata from the moment a mark of this move's
        // own shows there on (line by line: its output is a file).
        const std::filesystem::path writes = home / "metadata-writes.out";
        std::filesystem::remove(writes);
        graph->capture("pw-metadata -n default -d 0 tolvan.test.move");
        PrivatePipeWire::Process watch({"stdbuf", "-oL", "pw-metadata", "-m", "-n", "default"}, graph->environment(), writes);
        const std::string mark = "update: id:0 key:'tolvan.test.move' value:'" + input + "-" + device + "'";
        const auto written = [&] {
            std::ifstream file(writes);
            return std::string(std::istreambuf_iterator<char>(file), {});
        };
        if (!eventually([&] {
                graph->capture("pw-metadata -n default 0 tolvan.test.move " + input + "-" + device);
                return written().find(mark) != std::string::npos;
            }, 20.0))
            return false;
        const auto update = [&](const char* key, const std::string& value) {
            return "update: id:" + stream + " key:'" + key + "' value:'" + (toTheDefault ? "-1" : value) + "'";
        };
        if (asked != nullptr) *asked = std::chrono::steady_clock::now();
        PrivatePipeWire::Process mixer({PULSE_MOVE_CLIENT_PATH, input, device}, graph->environment(), home / "mixer.out");
        const auto reached = [&] {
            const std::string text = written();
            const auto from = text.find(mark);
            const auto node = text.find(update("target.node", sink), from);
            return node != std::string::npos && text.find(update("target.object", serial), node) != std::string::npos;
        };
        // A refused move ends the mixer's client at once.
        const bool seen = eventually([&] { return reached() || !mixer.running(); }, 20.0) && reached();
        graph->capture("pw-metadata -n default -d 0 tolvan.test.move");
        return seen;
    }

    // An application nobody controls heard on the headphones, while the
    // pipeWirePlayer is muted and so held on a silent sink, whose name `hold` gets
    // (empty when none is there).
    std::unique_ptr<PrivatePipeWire::Process> radioBesideTheHeldPlayer(const char* radio, double tone, std::string& hold)
    {
        auto plays = graph->playTone(radio, "Radio", tone, toneLevel, "headphones");
        EXPECT_TRUE(settles(*headphones, toneLevel, tone));
        EXPECT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
        EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
        hold = holdSinkName();
        return plays;
    }

    // Whether the graph has a link from `output` (node:port) to `input`, as
    // `pw-link -l` lists each port with the ports linked to it below it.
    bool linked(const std::string& output, const std::string& input) const
    {
        std::istringstream listed(graph->capture("pw-link -l"));
        std::string port;
        for (std::string line; std::getline(listed, line);) {
            if (line.rfind("  |<- ", 0) == 0) {
                if (port == input && line.substr(6) == output) return true;
            } else if (line.rfind("  ", 0) != 0) {
                port = line;
            }
        }
        return false;
    }

    // The messages (without their time stamps) of the service's log's lines that contain `text`.
    std::vector<std::string> loggedMessages(const std::string& text) const
    {
        std::ifstream log(TolvanHomeFolders(home.path()).state / "Tolvan-service.log");
        std::vector<std::string> messages;
        for (std::string line; std::getline(log, line);)
            if (line.find(text) != std::string::npos) messages.push_back(line.substr(line.find("  ") + 2));
        return messages;
    }

    // Whether the desktop's mixers show the stream of the tone client playing as `appID` muted.
    bool sinkInputMuted(const std::string& appID) const
    {
        const std::string input = graph->sinkInputOf(appID);
        if (input.empty()) return false;
        const std::string inputs = graph->capture("pactl list sink-inputs");
        const auto at = inputs.find("Sink Input #" + input + "\n");
        if (at == std::string::npos) return false;
        const auto mute = inputs.find("Mute: ", at);
        return mute != std::string::npos && inputs.compare(mute, 9, "Mute: yes") == 0;
    }

    // How many lines of the service's log contain `text`.
    std::size_t logged(const std::string& text) const
    {
        std::ifstream log(TolvanHomeFolders(home.path()).state / "Tolvan-service.log");
        std::string line;
        std::size_t count = 0;
        while (std::getline(log, line))
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }

    // Those the follow of a move of an application (the fixture's player
    // unless told) passes through, and their waits for a processor from
    // now: the service, the application's worker and the spare that becomes
    // the next one, the daemon, the session manager, the process playing it,
    // and this process, which hears and times it.
    ProcessorWaits followedThrough(const std::string& app = pipeWirePlayer, const SpawnedProcess* player = nullptr) const
    {
        std::vector<std::pair<std::string, pid_t>> processes{{"service", service->pid()}};
        for (const pid_t worker : tapWorkersOf(service->pid(), app)) processes.emplace_back("worker", worker);
        for (const pid_t spare : spareWorkersOf(service->pid())) processes.emplace_back("spare", spare);
        processes.emplace_back("daemon", graph->daemonPID());
        processes.emplace_back("session manager", graph->sessionManagerPID());
        if (player == nullptr && app == pipeWirePlayer) player = tone.get();
        if (player) processes.emplace_back("player", player->pid());
        processes.emplace_back("test", ::getpid());
        return ProcessorWaits(std::move(processes));
    }

    // A follow of a move, timed. `after(seconds)` waits until the follow is
    // seen, or until `seconds` after the move have passed, and says when it
    // came (seconds after the move). It is due within `bound`. One that
    // comes later is judged as the killed workers' hand-overs are: held up
    // by the machine where one of `through` waited 20 ms or more for a
    // processor by the time the bound ran out, and then due within 5 s.
    struct TimedFollow {
        std::optional<double> after;
        bool heldUp = false;
        std::string waits; // milliseconds each waited, read where it was late
        bool inTime(double bound) const { return after && (*after <= bound || heldUp); }
    };
    static TimedFollow timeFollow(
        const std::function<std::optional<double>(double seconds)>& after, double bound, const ProcessorWaits& through)
    {
        TimedFollow timed;
        timed.after = after(bound);
        if (timed.after && *timed.after <= bound) return timed;
        const ProcessorWaits::Reading waited = through.read();
        timed.waits = waited.text;
        timed.heldUp = waited.longest >= std::chrono::milliseconds(20);
        if (!timed.after && timed.heldUp) timed.after = after(5.0);
        if (timed.heldUp)
            std::cerr << "followed after " << timed.after.value_or(-1) << " s, held up by the machine (waited for a"
                      << " processor, ms: " << timed.waits << ")\n";
        return timed;
    }

    PrivatePipeWire* graph = nullptr;
    TempDir home;
    std::unique_ptr<PrivatePipeWire::Process> tone;
    std::unique_ptr<PipeWireMonitor> speakers, headphones;
    std::unique_ptr<PrivateBus> systemBus;
    std::unique_ptr<PrivatePipeWire::Process> service;
};

// Holds up every thread of a process but its real-time ones, as a loaded
// machine does: they are moved to one processor, where a thread of the
// test spins, and run only when nothing else would there (SCHED_IDLE). The
// real-time threads go on playing as before. Let go of on destruction.
// Processes a test stopped (SIGSTOP) to order what the graph sees, and the
// session manager it paused: all go on again however the test ends.
// They are known by identity: a worker may end meanwhile and its id be
// another program's.
struct HeldStill {
    std::vector<ProcessIdentity> processes;
    PrivatePipeWire& graph;
    ~HeldStill()
    {
        for (const ProcessIdentity& process : processes) signalIfStill(process, SIGCONT);
        graph.pauseSessionManager(false);
    }
};

class HeldUp {
public:
    explicit HeldUp(pid_t process)
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        int cpu = -1;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpu = c;
        CPU_ZERO(&one_);
        CPU_SET(cpu, &one_);
        spinner_ = std::thread([this] {
            pthread_setaffinity_np(pthread_self(), sizeof one_, &one_);
            while (!done_.load(std::memory_order_relaxed)) {
            }
        });
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task")) {
            const pid_t tid = std::stoi(task.path().filename().string());
            const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
            if (policy == SCHED_FIFO || policy == SCHED_RR) {
                ++realTime;
                continue;
            }
            cpu_set_t before;
            sched_getaffinity(tid, sizeof before, &before);
            const sched_param none{};
            if (sched_setaffinity(tid, sizeof one_, &one_) == 0 && sched_setscheduler(tid, SCHED_IDLE, &none) == 0)
                held_.emplace_back(tid, before);
        }
    }
    ~HeldUp()
    {
        done_.store(true);
        spinner_.join();
        const sched_param none{};
        for (const auto& [tid, before] : held_) {
            sched_setscheduler(tid, SCHED_OTHER, &none);
            sched_setaffinity(tid, sizeof before, &before);
        }
    }
    HeldUp(const HeldUp&) = delete;
    HeldUp& operator=(const HeldUp&) = delete;

    // How many threads of `process` run at a real-time policy: a worker's
    // audio thread is raised to one a moment after its tap plays, later on
    // a loaded machine.
    // None once it has ended.
    static std::size_t realTimeThreadsOf(pid_t process)
    {
        std::size_t count = 0;
        try {
            for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task")) {
                const int policy = sched_getscheduler(std::stoi(task.path().filename().string())) & ~SCHED_RESET_ON_FORK;
                if (policy == SCHED_FIFO || policy == SCHED_RR) ++count;
            }
        } catch (const std::exception&) {
            return 0;
        }
        return count;
    }

    std::size_t heldThreads() const { return held_.size(); }
    std::size_t realTime = 0;

private:
    cpu_set_t one_;
    std::atomic<bool> done_{false};
    std::thread spinner_;
    std::vector<std::pair<pid_t, cpu_set_t>> held_;
};

} // namespace tolvan::test
