#pragma once

// A private, headless PipeWire graph for one test executable: `pipewire`,
// `wireplumber` and PipeWire's PulseAudio server (which the desktop's
// mixers and `pactl` talk to) started under a fresh runtime folder (so test
// runs of several checkouts at once never meet), null sinks standing in for sound
// hardware, and tone clients standing in for applications. Every process it
// starts is stopped by its process id when the value goes. While it lives,
// this process and its children connect to it (PIPEWIRE_RUNTIME_DIR).

#include "TestSupport/Eventually.hpp"
#include "TestSupport/ProcessIdentity.hpp"
#include "TestSupport/SpawnedProcess.hpp"
#include "TestSupport/TempDir.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class PrivatePipeWire {
public:
    // One started process; stopped (SIGTERM, then SIGKILL after 2 s) when dropped.
    using Process = SpawnedProcess;

    // Starts the graph, or says why it cannot (then every test using it skips).
    // The start-up script waits for each daemon as long as a loaded machine
    // may take to start it.
    static std::unique_ptr<PrivatePipeWire> start(std::string& whyNot)
    {
        std::unique_ptr<PrivatePipeWire> graph(new PrivatePipeWire());
        whyNot = graph->boot();
        if (whyNot.empty()) return graph;
        std::fprintf(stderr, "PrivatePipeWire: the graph did not start: %s\n", whyNot.c_str());
        return nullptr;
    }

    // The one graph a test executable shares (a daemon per test would cost
    // seconds each), started on first use with "speakers" (the default
    // output) and "headphones"; null with the reason when it cannot run.
    static PrivatePipeWire* shared(std::string& whyNot)
    {
        static std::unique_ptr<PrivatePipeWire> graph;
        static std::string problem;
        static std::once_flag once;
        std::call_once(once, [] {
            graph = start(problem);
            if (graph
                && !(graph->addSink("speakers", "Speakers") && graph->addSink("headphones", "Headphones")
                    && graph->chooseDefaultOutput("speakers")))
                problem = "the test sinks could not be made";
        });
        whyNot = problem;
        return problem.empty() ? graph.get() : nullptr;
    }

    ~PrivatePipeWire()
    {
        stopDaemons();
        if (previousRuntime_) ::setenv("PIPEWIRE_RUNTIME_DIR", previousRuntime_->c_str(), 1);
        else ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    }

    const std::filesystem::path& runtimeDirectory() const { return folder_.path(); }
    // The variables a program needs to reach this graph.
    std::vector<std::string> environment() const
    {
        const std::string dir = folder_.path().string();
        return {"PIPEWIRE_RUNTIME_DIR=" + dir, "XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
            "XDG_STATE_HOME=" + dir + "/state", "PULSE_SERVER=unix:" + dir + "/pulse/native"};
    }

    // A null sink named `name`, kept until the graph stops; waits until it is
    // listed. `extraProperties` ("key=value key=value") dress it as another
    // kind of device. The session manager never suspends it: it stands for
    // hardware the tests unplug at any time, and WirePlumber 0.4 crashes
    // when a node is removed within 5 s of going idle.
    bool addSink(const std::string& name, const std::string& description, int channels = 2,
        const std::string& extraProperties = {})
    {
        // Mono, stereo and 5.1 as sound cards name them; other counts numbered.
        std::string positions = channels == 1 ? "MONO" : channels == 6 ? "FL FR FC LFE RL RR" : "FL FR";
        for (int c = 2; c < channels && channels != 6; ++c) positions += " AUX" + std::to_string(c);
        const std::string arguments = "{ factory.name=support.null-audio-sink node.name=\"" + name
            + "\" node.description=\"" + description + "\" media.class=Audio/Sink audio.channels="
            + std::to_string(channels) + " audio.position=[" + positions
            + "] monitor.channel-volumes=true object.linger=true session.suspend-timeout-seconds=0 " + extraProperties
            + " }";
        if (!runQuietly({"pw-cli", "create-node", "adapter", arguments})) return false;
        return eventually([&] { return listed("Node", "node.name = \"" + name + "\""); });
    }
    // The user's choice of default output.
    bool chooseDefaultOutput(const std::string& name)
    {
        return runQuietly({"pw-metadata", "-n", "default", "0", "default.configured.audio.sink",
            "{\"name\":\"" + name + "\"}", "Spa:String:JSON"});
    }
    // Removes a sink made by addSink.
    bool removeSink(const std::string& name) { return runQuietly({"pw-cli", "destroy", name}); }

    // Stops the session manager alone, as a crash of it would.
    void stopSessionManager()
    {
        if (daemons_.size() != daemonKeys.size()) return;
        sessionManagerStopped_ = true;
        signalDaemon(sessionManager, SIGTERM);
        if (!eventually([&] { return !sessionManagerRunning(); }, 2.0)) signalDaemon(sessionManager, SIGKILL);
        eventually([&] { return !sessionManagerRunning(); });
    }
    // Freezes the session manager (SIGSTOP) or lets it run on (SIGCONT):
    // what the daemon sends it meanwhile waits in turn.
    void pauseSessionManager(bool paused)
    {
        if (daemons_.size() == daemonKeys.size()) signalDaemon(sessionManager, paused ? SIGSTOP : SIGCONT);
    }
    // Freezes the PipeWire daemon (SIGSTOP) or lets it run on (SIGCONT);
    // false once it no longer runs under the id the script gave.
    bool pauseDaemon(bool paused)
    {
        return daemons_.size() == daemonKeys.size() && signalDaemon(0, paused ? SIGSTOP : SIGCONT);
    }
    // Starts the session manager again after stopSessionManager, as the
    // start-up script did (systemctl --user restart wireplumber); whether
    // it serves the default metadata again.
    bool startSessionManager()
    {
        if (daemons_.size() != daemonKeys.size() || sessionManagerRunning()) return false;
        // By the start-up script, which waits until it serves the metadata.
        const std::string started = capture(std::string(HEADLESS_PIPEWIRE_SCRIPT) + " --session-manager "
                                            + folder_.path().string());
        const auto at = started.find(daemonKeys[sessionManager]);
        if (at == std::string::npos) return false;
        daemons_[sessionManager] = static_cast<pid_t>(std::atoi(started.c_str() + at + std::strlen(daemonKeys[sessionManager])));
        daemonStarts_[sessionManager] = processStartTime(daemons_[sessionManager]);
        sessionManagerStopped_ = false;
        return daemons_[sessionManager] > 0;
    }
    // Stops the daemons, as a restart (or crash) of the audio system does:
    // every node goes, the sinks standing for hardware too.
    void stopAudioSystem() { stopDaemons(); }
    // Starts them again in the same folder; the error, empty when they run.
    std::string startAudioSystem() { return startDaemons(); }
    // Whether the session manager's process runs (one that crashed may be
    // a zombie until reaped).
    bool sessionManagerRunning() const
    {
        return daemons_.size() == daemonKeys.size() && runs(daemons_[sessionManager]);
    }
    // The graph's daemons that no longer run under the ids their script
    // started them with (the PipeWire daemon, the session manager, the
    // PulseAudio server), by name, but for a session manager stopped on
    // purpose (stopSessionManager), each with how it ended (see
    // howDaemonEnded): one that crashed is gone, and the kernel's log says
    // where.
    std::vector<std::string> goneDaemons() const
    {
        static constexpr std::array<const char*, 3> names{"the PipeWire daemon", "the session manager",
            "PipeWire's PulseAudio server"};
        std::vector<std::string> gone;
        for (std::size_t daemon = 0; daemon < daemons_.size() && daemon < names.size(); ++daemon)
            if (!isOurDaemon(daemon) && !(daemon == sessionManager && sessionManagerStopped_))
                gone.push_back(std::string(names[daemon]) + " (process " + std::to_string(daemons_[daemon]) + ") "
                    + howDaemonEnded(daemon));
        return gone;
    }
    // How the daemon numbered `daemon` ended, as the shell that waited for
    // it wrote (see scripts/headless-pipewire): by a signal, or with a status.
    std::string howDaemonEnded(std::size_t daemon) const
    {
        std::ifstream ended(folder_.path() / (std::string(daemonNames[daemon]) + ".ended"));
        int status = -1;
        if (!(ended >> status)) return "ended, how not told";
        if (status > 128) return "was ended by signal " + std::to_string(status - 128) + " (" + ::strsignal(status - 128) + ")";
        return "exited with status " + std::to_string(status);
    }
    // Whether the PipeWire daemon's process runs: one that crashed (the
    // kernel's log says where) is gone, or a zombie until reaped.
    bool daemonRunning() const { return !daemons_.empty() && runs(daemons_.front()); }
    // The global id of the node named `name`, as `wpctl` takes it; empty
    // when there is no such node.
    std::string nodeID(const std::string& name) const
    {
        const std::string info = capture("pw-cli info " + name);
        const auto at = info.find("id: ");
        return at == std::string::npos ? std::string() : info.substr(at + 4, info.find_first_of("\n,", at) - at - 4);
    }
    // A node's state as the daemon says it ("idle", "suspended", ...); empty
    // when there is no such node.
    std::string nodeState(const std::string& name) const
    {
        const std::string info = capture("pw-cli info " + name);
        const auto at = info.find("state: \"");
        return at == std::string::npos ? std::string() : info.substr(at + 8, info.find('"', at + 8) - at - 8);
    }
    // Waits until the session manager has acted on every node that went idle
    // before now: it suspends a node 5 s after the node goes idle, so once a
    // sink that goes idle now is suspended, every earlier timer has fired.
    // Whether the session manager still runs then.
    bool sessionManagerOutlivesItsSuspendTimers()
    {
        static int made = 0;
        const std::string canary = "suspend-canary-" + std::to_string(++made);
        runQuietly({"pw-cli", "create-node", "adapter",
            "{ factory.name=support.null-audio-sink node.name=" + canary
                + " media.class=Audio/Sink audio.channels=2 audio.position=[FL FR] object.linger=true }"});
        {
            const auto tone = playTone("org.example.Canary", "Canary", 1000, 0.1, canary);
            eventually([&] { return nodeState(canary) == "running"; }, 20.0);
        }
        const bool suspended = eventually([&] { return nodeState(canary) == "suspended" || !sessionManagerRunning(); }, 30.0);
        // Suspended, it has no timer left: removing it is safe.
        runQuietly({"pw-cli", "destroy", canary});
        return suspended && sessionManagerRunning();
    }

    // The graph's daemon (PipeWire itself); -1 before it started.
    static bool runs(pid_t process)
    {
        if (process <= 0 || ::kill(process, 0) != 0) return false;
        std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return state != "Z";
    }
    pid_t daemonPID() const { return daemons_.empty() ? -1 : daemons_.front(); }
    // The session manager, which links streams to their targets; -1 before it started.
    pid_t sessionManagerPID() const { return daemons_.size() == daemonKeys.size() ? daemons_[sessionManager] : -1; }

    // A tone client playing as the application `appID`, asking the graph for
    // a quantum of `latencyFrames` (at 48 kHz); in 5.1 with 6 `channels`,
    // each channel a multiple of the frequency (see the helper).
    std::unique_ptr<Process> playTone(const std::string& appID, const std::string& appName, double frequency, double level,
        const std::string& target = {}, int latencyFrames = 256, int channels = 2)
    {
        return toneClient({"--app-id", appID, "--app-name", appName, "--frequency", std::to_string(frequency), "--level",
            std::to_string(level), "--latency", std::to_string(latencyFrames), "--channels", std::to_string(channels)},
            target);
    }
    // A tone client playing two streams on one connection (one process, one
    // client): the first as `appID` at `frequency` to `target`, the second
    // as `secondAppID` at `secondFrequency` to `secondTarget`.
    std::unique_ptr<Process> playTwoTones(const std::string& appID, const std::string& appName, double frequency,
        double level, const std::string& target, const std::string& secondAppID, double secondFrequency,
        const std::string& secondTarget)
    {
        return toneClient({"--app-id", appID, "--app-name", appName, "--frequency", std::to_string(frequency), "--level",
            std::to_string(level), "--second-app-id", secondAppID, "--second-frequency",
            std::to_string(secondFrequency), "--second-target", secondTarget}, target);
    }
    // A tone client that states no application id until it gets SIGUSR1,
    // then states `appID` on its stream (`onClient` false) or on its client.
    std::unique_ptr<Process> playToneNamedLater(const std::string& appID, const std::string& appName, double frequency,
        double level, const std::string& target, bool onClient)
    {
        return toneClient({"--app-id", appID, "--app-name", appName, "--frequency", std::to_string(frequency), "--level",
            std::to_string(level), "--app-id-later", onClient ? "client" : "stream"}, target);
    }
    // A tone client that asks the session manager never to move its stream
    // (node.dont-reconnect, as a PulseAudio client's "don't move" flag
    // gives it), playing to the default output of the moment.
    std::unique_ptr<Process> playUnmovableTone(const std::string& appID, const std::string& appName, double frequency,
        double level)
    {
        return toneClient({"--app-id", appID, "--app-name", appName, "--frequency", std::to_string(frequency), "--level",
            std::to_string(level), "--dont-move", "yes"}, {});
    }
    // A tone client playing one of the desktop's event sounds (media.role
    // `role`, "event" as libcanberra gives it), as the application `appID`.
    std::unique_ptr<Process> playEventSound(const std::string& appID, const std::string& appName, double frequency,
        double level, const std::string& role = "event")
    {
        return toneClient({"--app-id", appID, "--app-name", appName, "--frequency", std::to_string(frequency), "--level",
            std::to_string(level), "--role", role}, {});
    }
    // A client that only records, as the application `appID` (what
    // pw-record does): from the monitor of the sink `target`, or from the
    // source `target`.
    enum class Recording { sinkMonitor, source };
    std::unique_ptr<Process> record(const std::string& appID, const std::string& appName, const std::string& target,
        Recording from = Recording::sinkMonitor)
    {
        return toneClient({"--app-id", appID, "--app-name", appName, "--record",
                              from == Recording::source ? "source" : "yes"},
            target);
    }

    // Sends the stream of the tone client playing as `appID` to `device`, as
    // the user would with PipeWire's own tools; false when no such stream.
    bool moveAsTheUser(const std::string& appID, const std::string& device) const
    {
        const std::string nodes = capture("pw-cli ls Node");
        const auto named = nodes.find("tone." + appID);
        const auto at = named == std::string::npos ? named : nodes.rfind("\tid ", named);
        if (at == std::string::npos) return false;
        const std::string stream = nodes.substr(at + 4, nodes.find(',', at) - at - 4);
        capture("pw-metadata " + stream + " target.object " + device);
        return true;
    }

    // The PulseAudio index of the stream the tone client playing as `appID`
    // plays on (what pavucontrol and `pactl move-sink-input` name it by);
    // empty when there is none.
    std::string sinkInputOf(const std::string& appID) const
    {
        const std::string inputs = capture("pactl list sink-inputs");
        const auto named = inputs.find("node.name = \"tone." + appID + "\"");
        const auto at = named == std::string::npos ? named : inputs.rfind("Sink Input #", named);
        if (at == std::string::npos) return {};
        return inputs.substr(at + 12, inputs.find('\n', at) - at - 12);
    }

    // A node's serial number (what the PulseAudio server names it by in the
    // metadata); empty when there is no such node.
    std::string serialOf(const std::string& name) const
    {
        const std::string info = capture("pw-cli info " + name);
        const auto at = info.find("object.serial = \"");
        return at == std::string::npos ? std::string() : info.substr(at + 17, info.find('"', at + 17) - at - 17);
    }

    // Sends the stream of the tone client playing as `appID` to the sink
    // `device` as pavucontrol and the desktop's sound settings do: their
    // PulseAudio server writes the move as the stream's "target.node" (the
    // sink's id) and then "target.object" (its serial), both -1 ("the
    // default output") when the sink is the default. Written here as that
    // server writes them, for a test about what the graph does with them
    // (one about the request itself has a mixer's client make it). False
    // when there is no such stream or sink.
    bool moveWithTheDesktopsMixer(const std::string& appID, const std::string& device) const
    {
        const std::string stream = nodeID("tone." + appID);
        const std::string sink = nodeID(device);
        const std::string serial = serialOf(device);
        if (stream.empty() || sink.empty() || serial.empty()) return false;
        const bool toTheDefault = capture("pw-metadata -n default 0 default.audio.sink")
                                      .find("\"name\":\"" + device + "\"") != std::string::npos;
        // "--": a value of -1 is no option.
        capture("pw-metadata -- " + stream + " target.node " + (toTheDefault ? "-1" : sink) + " Spa:Id");
        capture("pw-metadata -- " + stream + " target.object " + (toTheDefault ? "-1" : serial) + " Spa:Id");
        return true;
    }

    // The name of the sink the PulseAudio server says the stream of the
    // tone client playing as `appID` plays on (what pavucontrol shows);
    // empty when there is no such stream.
    std::string sinkOfInput(const std::string& appID) const
    {
        const std::string inputs = capture("pactl list sink-inputs");
        const auto named = inputs.find("node.name = \"tone." + appID + "\"");
        const auto at = named == std::string::npos ? named : inputs.rfind("Sink Input #", named);
        const auto sinkAt = at == std::string::npos ? at : inputs.find("\tSink: ", at);
        if (sinkAt == std::string::npos || sinkAt > named) return {};
        const std::string index = inputs.substr(sinkAt + 7, inputs.find('\n', sinkAt) - sinkAt - 7);
        std::istringstream sinks(capture("pactl list short sinks"));
        for (std::string line; std::getline(sinks, line);)
            if (line.rfind(index + "\t", 0) == 0) return line.substr(index.size() + 1, line.find('\t', index.size() + 1) - index.size() - 1);
        return {};
    }

    // Whether a tool run against this graph (`pactl info`, `pw-dump`) ends
    // well within `seconds`; one still waiting for the daemon then is stopped.
    bool answers(const std::vector<std::string>& argv, double seconds)
    {
        Process process(argv, environment(), folder_ / "tools.log");
        return process.wait(seconds) == 0;
    }

    // Runs a PipeWire tool against this graph; its standard output.
    std::string capture(const std::string& command) const
    {
        std::string line;
        for (const auto& variable : environment()) line += variable + " ";
        // pw-cli (0.3.65) can crash listing the graph when an object goes
        // as it lists it (a segfault reading the object's missing info, seen
        // in the kernel's log during full runs), and what it printed so far
        // would pass for the whole graph: a "hold sink gone" check could
        // pass on half a listing. A listing it did not finish is taken again.
        const bool listing = command.rfind("pw-cli ls", 0) == 0 || command.rfind("pw-cli info", 0) == 0;
        for (int attempt = 0;; ++attempt) {
            std::string output;
            int status = -1;
            if (FILE* pipe = ::popen((line + command + " 2>/dev/null").c_str(), "r")) {
                char buffer[4096];
                std::size_t n = 0;
                while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
                status = ::pclose(pipe);
            }
            const bool crashed = status != -1
                && (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 128));
            if (!listing || !crashed || attempt == 2) return output;
            std::cerr << "\"" << command << "\" ended by a signal as it listed the graph; listing again\n";
        }
    }

private:
    PrivatePipeWire() : folder_("/tmp")
    {
        if (const char* old = std::getenv("PIPEWIRE_RUNTIME_DIR")) previousRuntime_ = old;
    }

    std::unique_ptr<Process> toneClient(std::vector<std::string> arguments, const std::string& target)
    {
        arguments.insert(arguments.begin(), TONE_CLIENT_PATH);
        if (!target.empty()) {
            arguments.emplace_back("--target");
            arguments.push_back(target);
        }
        return std::make_unique<Process>(arguments, environment(), folder_ / "tones.log");
    }

    bool listed(const std::string& type, const std::string& text) const
    {
        return capture("pw-cli ls " + type).find(text) != std::string::npos;
    }

    bool runQuietly(const std::vector<std::string>& argv)
    {
        Process process(argv, environment(), folder_ / "tools.log");
        return process.wait(5.0) == 0;
    }

    // The daemons come from the script the run script uses too; it prints
    // their process ids, by which they are stopped.
    std::string boot()
    {
        if (folder_.path().empty()) return "no temporary folder";
        ::setenv("PIPEWIRE_RUNTIME_DIR", folder_.path().c_str(), 1);
        if (::access("/usr/bin/pipewire", X_OK) != 0 || ::access("/usr/bin/wireplumber", X_OK) != 0)
            return "pipewire or wireplumber is not installed";
        return startDaemons();
    }

    std::string startDaemons()
    {
        const std::string started = capture(std::string(HEADLESS_PIPEWIRE_SCRIPT) + " " + folder_.path().string()
                                            + " " + std::to_string(::getpid()));
        for (const char* key : daemonKeys) {
            const auto at = started.find(key);
            if (at == std::string::npos) continue;
            daemons_.push_back(static_cast<pid_t>(std::atoi(started.c_str() + at + std::strlen(key))));
            daemonStarts_.push_back(processStartTime(daemons_.back()));
        }
        if (daemons_.size() != daemonKeys.size())
            return "the headless graph did not start; see " + folder_.path().string();
        return {};
    }

    // Not our children (the script started them): stopped by id and watched until gone.
    void stopDaemons()
    {
        for (std::size_t daemon = 0; daemon < daemons_.size(); ++daemon) {
            if (!signalDaemon(daemon, SIGTERM)) continue;
            if (!eventually([&] { return !isOurDaemon(daemon); }, 2.0)) signalDaemon(daemon, SIGKILL);
        }
        daemons_.clear();
        daemonStarts_.clear();
    }

    // Whether the daemon the script started as number `daemon` still runs
    // under its id. The daemons are not our children, so their ids are freed
    // as soon as they end; on a busy machine another process, another test's
    // service among them, soon has the same id, and a signal sent by the id
    // alone reached it (a service told to stop 3 s after its start).
    bool isOurDaemon(std::size_t daemon) const
    {
        return daemon < daemons_.size() && daemons_[daemon] > 0 && daemonStarts_[daemon] != 0
            && processStartTime(daemons_[daemon]) == daemonStarts_[daemon];
    }
    // Signals that daemon while it is the one the script started.
    bool signalDaemon(std::size_t daemon, int signal) const
    {
        return isOurDaemon(daemon) && ::kill(daemons_[daemon], signal) == 0;
    }

    // The daemons the script starts, in the order it names them.
    static constexpr std::array<const char*, 3> daemonKeys{"PIPEWIRE_PID=", "WIREPLUMBER_PID=", "PULSE_PID="};
    // As the start-up script names their logs and how they ended.
    static constexpr std::array<const char*, 3> daemonNames{"pipewire", "wireplumber", "pipewire-pulse"};
    static constexpr std::size_t sessionManager = 1;

    TempDir folder_;
    std::optional<std::string> previousRuntime_;
    std::vector<pid_t> daemons_;
    std::vector<unsigned long long> daemonStarts_; // see isOurDaemon
    bool sessionManagerStopped_ = false;           // see goneDaemons
};
