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
#include <optional>
#include <set>
#include <sstream>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace tolvan {
namespace {

constexpr const char* pipeWirePlayer = "org.example.Player";
constexpr double toneLevel = 0.4;

// A sine tone as pw-cat and pw-play read it from a file: 16-bit WAV of
// `channels` channels (each the same) at `rate`, `seconds` long.
void writeToneWave(const std::filesystem::path& path, double frequency, double level, std::uint32_t rate,
    std::uint32_t channels, std::uint32_t seconds)
{
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) out.put(static_cast<char>((value >> (8 * b)) & 0xff));
    };
    const std::uint32_t dataBytes = rate * seconds * 2 * channels;
    out << "RIFF";
    put(36 + dataBytes, 4);
    out << "WAVEfmt ";
    put(16, 4), put(1, 2), put(channels, 2), put(rate, 4), put(rate * 2 * channels, 4), put(2 * channels, 2), put(16, 2);
    out << "data";
    put(dataBytes, 4);
    for (std::uint32_t i = 0; i < rate * seconds; ++i) {
        const auto sample = static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lround(level * 32767 * std::sin(2 * M_PI * frequency * i / rate))));
        for (std::uint32_t c = 0; c < channels; ++c) put(sample, 2);
    }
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
        ASSERT_TRUE(startService());
    }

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
        std::vector<std::string> variables = extra;
        for (auto& variable : homeVariables(home.path())) variables.push_back(std::move(variable));
        variables.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + (systemBus ? systemBus->address() : "unix:path=/nonexistent"));
        variables.push_back("DISPLAY=");
        return std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{TOLVAN_SERVICE_EXECUTABLE},
            variables, home / "service.out");
    }
    void TearDown() override
    {
        // A failure on a shared graph is hard to reproduce: leave what the service and the graph
        // looked like at that moment in the test's output.
        if (HasFailure() && graph != nullptr) {
            std::ifstream log(TolvanHomeFolders(home.path()).state / "Tolvan-service.log");
            std::cerr << "service log:\n" << std::string(std::istreambuf_iterator<char>(log), {}) << graphNow();
        }
        stopService();
        // Gone with the service: the held streams go back to the speakers,
        // and no hold sink is left to take a later stream of theirs.
        if (graph != nullptr) {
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

    PrivatePipeWire* graph = nullptr;
    TempDir home;
    std::unique_ptr<PrivatePipeWire::Process> tone;
    std::unique_ptr<PipeWireMonitor> speakers, headphones;
    std::unique_ptr<PrivateBus> systemBus;
    std::unique_ptr<PrivatePipeWire::Process> service;
};

// Any client may publish a node that states what the service's own nodes
// state: a tap whose applications are a playing application's (the service
// would make a hold sink for it and send that application's new streams
// there, silent), or a hold sink "an earlier run left" holding it (taken
// over, the new streams went there), here one that even names the service's
// client as its maker. Neither is taken for the service's: the
// application's next stream plays as before.
TEST_F(PipeWireEndToEnd, NodesThatStateTheyAreTheServicesAreNotTakenForIt)
{
    const std::string marks = std::string("tolvan.private=true tolvan.tap.name=forged tolvan.tap.apps=") + pipeWirePlayer;
    // The service's connection to the graph, as the daemon numbers it.
    const auto serviceClient = [&]() -> std::string {
        std::istringstream clients(graph->capture("pw-cli ls Client"));
        std::string id;
        for (std::string line; std::getline(clients, line);) {
            const auto at = line.find("id ");
            if (at != std::string::npos && line.find("type PipeWire:Interface:Client") != std::string::npos)
                id = line.substr(at + 3, line.find(',') - at - 3);
            if (line.find("pipewire.sec.pid = \"" + std::to_string(service->pid()) + "\"") != std::string::npos) return id;
        }
        return {};
    };
    // The next stream plays where it played, and once the service lists
    // it, the service has not sent it to the forgery (it did at once).
    const auto nextStreamPlays = [&] {
        tone.reset();
        EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
        const std::size_t held = logged("holding the new stream");
        tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
        EXPECT_TRUE(eventually([&] {
            const auto apps = status().apps;
            return std::any_of(apps.begin(), apps.end(), [&](const auto& app) { return app.pid == tone->pid(); });
        }, 20.0));
        EXPECT_EQ(logged("holding the new stream"), held);
        return settles(*speakers, toneLevel);
    };
    {
        SCOPED_TRACE("a tap");
        std::vector<std::string> arguments{HOSTILE_CLIENT_PATH, "--node-name", "forged.tap"};
        std::istringstream stated(marks + " tolvan.hold=tolvan.hold.forged tolvan.tap.device=speakers");
        for (std::string property; stated >> property;) arguments.insert(arguments.end(), {"--property", property});
        PrivatePipeWire::Process forger(arguments, graph->environment(), "/dev/null");
        // Seen: ignored, or (before) a hold sink made for it.
        ASSERT_TRUE(eventually([&] {
            return logged("(forged.tap): it states it is a tap") > 0 || holdSinkName() == "tolvan.hold.forged";
        }, 20.0));
        EXPECT_TRUE(nextStreamPlays());
        EXPECT_EQ(holdSinkName(), "");
    }
    {
        SCOPED_TRACE("a hold sink");
        const std::string client = serviceClient();
        ASSERT_NE(client, "");
        ASSERT_TRUE(graph->addSink("tolvan.hold.forged", "Forged", 2,
            marks + " media.class=Audio/Input/Hold priority.session=-1000 tolvan.hold.device=speakers client.id=" + client));
        ASSERT_TRUE(eventually([&] {
            return logged("(tolvan.hold.forged): it states it is a hold sink") > 0
                || logged("taking over the hold sink") > 0;
        }, 20.0));
        EXPECT_TRUE(nextStreamPlays());
        EXPECT_EQ(logged("taking over the hold sink"), 0u);
        EXPECT_TRUE(graph->removeSink("tolvan.hold.forged"));
    }
}

TEST_F(PipeWireEndToEnd, VolumeMuteAndRedirectChangeWhatTheDevicesPlay)
{
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    // The fader's square law: half way is a quarter of the level.
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));

    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));

    ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, "headphones"}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel * 0.25));
    EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
}

// One program playing two streams on one connection, the first as
// "org.example.Twin", the second as another application: listed as the
// first, it is turned down and muted whole, the second stream with it.
TEST_F(PipeWireEndToEnd, AProgramPlayingAsTwoApplicationsIsTurnedDownAndMutedWhole)
{
    const auto twin = graph->playTwoTones("org.example.Twin", "Twin", 550, toneLevel, "headphones", "org.example.Other",
        770, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, 550));
    ASSERT_TRUE(settles(*headphones, toneLevel, 770));

    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{"org.example.Twin", 0.5}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel * 0.25, 550));
    EXPECT_TRUE(settles(*headphones, toneLevel * 0.25, 770)) << "its second stream plays at its own level";
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{"org.example.Twin", true}).ok);
    EXPECT_TRUE(eventually([&] { return headphones->rms(0.2) < 0.0005; }, 20.0))
        << "muted, it is heard at " << headphones->level(550, 0.2) << " and " << headphones->level(770, 0.2);
}

// A tap worker shows among the user's processes as what it is, for the
// application it serves, with the arguments the service passes it; it runs
// the worker program beside the service's; the log, which the workers
// share, names the audio system once and calls a null sink no wireless
// device.
TEST_F(PipeWireEndToEnd, TapWorkersAreNamedAfterTheApplicationTheyServeAndTheLogSaysEachThingOnce)
{
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    const auto workers = tapWorkersOf(service->pid(), pipeWirePlayer);
    ASSERT_EQ(workers.size(), 1u);
    const auto read = [&](const char* file) {
        std::ifstream in("/proc/" + std::to_string(workers.front()) + "/" + file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read("comm"), "Tolvan Player\n");
    std::vector<std::string> arguments;
    std::istringstream cmdline(read("cmdline"));
    for (std::string argument; std::getline(cmdline, argument, '\0');) arguments.push_back(argument);
    ASSERT_GE(arguments.size(), 3u);
    EXPECT_EQ(arguments[0], std::string("Tolvan tap worker for ") + pipeWirePlayer);
    EXPECT_EQ(arguments[1], "--tolvan-tap-worker");
    EXPECT_EQ(arguments[2], pipeWirePlayer);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(workers.front()) + "/exe"),
        std::filesystem::path(TOLVAN_SERVICE_EXECUTABLE).parent_path() / "tolvan-tap-worker");

    EXPECT_EQ(logged("audio: PipeWire"), 1u);
    EXPECT_EQ(logged("wireless"), 0u);
}

// A device's volume is one number everywhere: what Tolvan sets, the
// desktop's mixers (pavucontrol and pactl, wpctl) show, and what they set,
// Tolvan shows. Their scale is the cube root of the graph's linear volume.
TEST_F(PipeWireEndToEnd, DeviceVolumesAreTheNumbersTheDesktopsMixersShow)
{
    const std::string id = graph->nodeID("headphones");
    ASSERT_FALSE(id.empty());
    const auto shown = [&]() -> std::optional<double> {
        for (const auto& device : status().devices)
            if (device.id == "headphones") return device.volume;
        return std::nullopt;
    };
    const auto tolvanShows = [&](double expected) {
        return eventually([&] { return shown() && std::fabs(*shown() - expected) < 0.006; }, 20.0);
    };

    ASSERT_TRUE(send(TolvanRequest::SetDeviceVolume{"headphones", 0.49}).ok);
    EXPECT_TRUE(eventually(
        [&] { return graph->capture("wpctl get-volume " + id).find("Volume: 0.49") != std::string::npos; }, 20.0))
        << graph->capture("wpctl get-volume " + id);
    EXPECT_NE(graph->capture("pactl get-sink-volume headphones").find(" 49% "), std::string::npos)
        << graph->capture("pactl get-sink-volume headphones");

    // pactl leaves as soon as the server answers, as with a move; but the
    // server answers a volume only after a round trip to the daemon behind
    // its write of the sink's volume (the daemon runs the sink), so unlike a
    // move's metadata writes (see moveWithTheDesktopsMixersRequest) it is
    // in the graph by the time pactl leaves.
    graph->capture("pactl set-sink-volume headphones 50%");
    EXPECT_TRUE(tolvanShows(0.50)) << shown().value_or(-1);
    graph->capture("wpctl set-volume " + id + " 0.3");
    EXPECT_TRUE(tolvanShows(0.30)) << shown().value_or(-1);

    ASSERT_TRUE(send(TolvanRequest::SetDeviceVolume{"headphones", 1.0}).ok);
    EXPECT_TRUE(tolvanShows(1.0));
}

// The silent sinks that hold controlled applications' streams are no
// output the desktop's mixers list or let anyone pick, make the fallback
// or send another application to; where tools show the graph's links, the
// sink is named after the application it holds.
TEST_F(PipeWireEndToEnd, HoldSinksAreNoOutputTheDesktopsMixersOffer)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    std::string hold;
    const auto radioPlays = radioBesideTheHeldPlayer(radio, radioTone, hold);
    ASSERT_FALSE(hold.empty()) << graph->capture("pw-cli ls Node");

    for (const char* listing : {"pactl list sinks", "pactl list sources", "pactl list cards"})
        EXPECT_EQ(graph->capture(listing).find("tolvan"), std::string::npos) << listing;
    const std::string status = graph->capture("wpctl status");
    const auto sinks = status.find("Sinks:");
    ASSERT_NE(sinks, std::string::npos) << status;
    EXPECT_EQ(status.substr(sinks, status.find("Sink endpoints:") - sinks).find("Tolvan"), std::string::npos) << status;
    EXPECT_NE(graph->capture("pw-cli info " + hold).find("node.description = \"Player (Tolvan)\""), std::string::npos)
        << graph->capture("pw-cli info " + hold);

    // Each way to make it the fallback or send an application there is refused.
    const std::string input = graph->sinkInputOf(radio);
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(graph->capture("pactl set-default-sink " + hold + " 2>/dev/null; echo exit=$?"), "exit=1\n");
    EXPECT_EQ(graph->capture("pactl move-sink-input " + input + " " + hold + " 2>/dev/null; echo exit=$?"), "exit=1\n");
    EXPECT_NE(graph->capture("wpctl set-default " + graph->nodeID(hold) + " 2>/dev/null; echo exit=$?"), "exit=0\n");
    EXPECT_NE(graph->capture("pactl info").find("Default Sink: speakers"), std::string::npos);
    EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
}

// Any client of the graph says what it likes of itself. An application id
// of a megabyte is one the service's own requests would refuse, so the
// application is named by its binary instead (marked, so that it joins no
// application that states nothing); neither the id nor a name of
// a megabyte is listed, answered or saved, however often the state is.
TEST_F(PipeWireEndToEnd, AClientsMegabyteIdentityIsNeverListedAnsweredOrSaved)
{
    constexpr std::size_t megabyte = 1 << 20;
    const auto hostile = std::make_unique<PrivatePipeWire::Process>(
        std::vector<std::string>{TONE_CLIENT_PATH, "--app-id-bytes", std::to_string(megabyte), "--app-name-bytes",
            std::to_string(megabyte), "--frequency", "660", "--target", "headphones"},
        graph->environment(), "/dev/null");
    std::optional<AppLiveStatus> listed;
    ASSERT_TRUE(eventually([&] {
        for (const auto& app : status().apps)
            if (app.pid == hostile->pid()) listed = app;
        return listed.has_value();
    }, 20.0));
    EXPECT_EQ(listed->id, "pipewire-test-tone/");
    EXPECT_EQ(listed->displayName, "pipewire-test-tone/");

    // Both applications' settings saved: the state names each once.
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{listed->id, true}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    const auto state = TolvanHomeFolders(home.path()).configuration / "state.json";
    std::string saved;
    EXPECT_TRUE(eventually([&] {
        std::ifstream file(state);
        saved.assign(std::istreambuf_iterator<char>(file), {});
        return saved.find(pipeWirePlayer) != std::string::npos && saved.find(listed->id) != std::string::npos;
    }, 20.0));
    EXPECT_LT(saved.size(), 64u * 1024);
    EXPECT_EQ(saved.find("xxxxxxxx"), std::string::npos);
    const auto answered = kelmar::json::dump(send(TolvanRequest::Status{}).toJSON());
    EXPECT_LT(answered.size(), 64u * 1024);
    EXPECT_EQ(answered.find("xxxxxxxx"), std::string::npos);
    EXPECT_EQ(answered.find("yyyyyyyy"), std::string::npos);
}

// The system's alert sounds are the desktop's event sounds (media.role
// "event", as libcanberra plays them, or "Notification"): the device chosen
// for them is where they play, while the default output stays where it is;
// following the output brings them back to it. Each one that starts is an
// alert in the trail of onsets, never its application's own sound.
TEST_F(PipeWireEndToEnd, AlertSoundsPlayOnTheirChosenDeviceAndTheDefaultOutputStays)
{
    constexpr const char* mail = "org.example.Mail";
    constexpr double chime = 1320;
    ASSERT_TRUE(send(TolvanRequest::SetSoundEffectsDevice{"headphones"}).ok);
    const auto alert = graph->playEventSound(mail, "Mail", chime, toneLevel);
    EXPECT_TRUE(settles(*headphones, toneLevel, chime));
    EXPECT_LT(absentLevel(*speakers, chime), 0.01);
    EXPECT_NE(graph->capture("pactl info").find("Default Sink: speakers"), std::string::npos);
    EXPECT_TRUE(settles(*speakers, toneLevel));
    const auto alerted = [&] {
        const auto onsets = status().recentOnsets.value_or(std::vector<AudioOnset>{});
        return std::any_of(onsets.begin(), onsets.end(),
            [](const AudioOnset& onset) { return onset.kind == AudioOnset::Kind::alert; });
    };
    EXPECT_TRUE(eventually(alerted, 20.0));
    EXPECT_TRUE(eventually([&] { return status().soundEffectsUID == "headphones"; }, 20.0));
    const TolvanStatus now = status();
    EXPECT_EQ(now.defaultOutputUID, "speakers");
    for (const auto& onset : now.recentOnsets.value_or(std::vector<AudioOnset>{})) EXPECT_NE(onset.id, mail);

    ASSERT_TRUE(send(TolvanRequest::SetSoundEffectsDevice{""}).ok);
    EXPECT_TRUE(settles(*speakers, toneLevel, chime));
    EXPECT_LT(absentLevel(*headphones, chime), 0.01);
    EXPECT_TRUE(eventually([&] { return status().soundEffectsUID == "speakers"; }, 20.0));

    // A notification's sound that starts while the headphones are chosen goes there too.
    ASSERT_TRUE(send(TolvanRequest::SetSoundEffectsDevice{"headphones"}).ok);
    const auto notification = graph->playEventSound("org.example.Chat", "Chat", 990, toneLevel, "Notification");
    EXPECT_TRUE(settles(*headphones, toneLevel, 990));
    EXPECT_LT(absentLevel(*speakers, 990), 0.01);
    EXPECT_NE(graph->capture("pactl info").find("Default Sink: speakers"), std::string::npos);

    // The graph keeps no alert-sound device: while the service is stopped
    // they follow the default output, and once it runs again they go back
    // to the device chosen.
    stopService();
    EXPECT_TRUE(settles(*speakers, toneLevel, 990));
    ASSERT_TRUE(startService());
    EXPECT_TRUE(settles(*headphones, toneLevel, 990));
    EXPECT_LT(absentLevel(*speakers, 990), 0.01);
    EXPECT_NE(graph->capture("pactl info").find("Default Sink: speakers"), std::string::npos);
}

// A device's sample rate is set the way PipeWire sets one device's: a node
// of the service's in that device's group forces the rate (node.force-rate,
// not PipeWire's settings, which would force every device), so the device
// runs at it and reports it while the others stay. A rate the device does
// not offer, or one PipeWire's settings force otherwise, is refused saying
// why.
TEST_F(PipeWireEndToEnd, ADevicesSampleRateIsSetForThatDeviceAloneOrRefusedSayingWhy)
{
    const auto reported = [&](const std::string& uid) {
        for (const auto& device : status().devices)
            if (device.id == uid) return device.sampleRate;
        return 0.0;
    };
    const auto runsAt = [&](const std::string& node, int rate) {
        return graph->capture("pw-dump " + node).find("\"rate\": " + std::to_string(rate) + ",") != std::string::npos;
    };
    const auto radio = graph->playTone("org.example.Radio", "Radio", 660, toneLevel, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, 660));
    ASSERT_TRUE(eventually([&] { return reported("headphones") == 48000; }, 20.0));

    const TolvanReply set = send(TolvanRequest::SetDeviceSampleRate{"headphones", 44100});
    EXPECT_TRUE(set.ok) << set.message;
    EXPECT_TRUE(eventually([&] { return reported("headphones") == 44100; }, 20.0));
    EXPECT_TRUE(eventually([&] { return runsAt("headphones", 44100); }, 20.0)) << graph->capture("pw-dump headphones");
    EXPECT_NE(graph->capture("pw-dump").find("\"node.force-rate\": 44100"), std::string::npos);
    EXPECT_TRUE(settles(*headphones, toneLevel, 660));
    EXPECT_EQ(reported("speakers"), 48000);
    EXPECT_NE(graph->capture("pw-metadata -n settings 0 clock.force-rate").find("value:'0'"), std::string::npos);

    // What the device does not offer: a device whose format holds one rate,
    // as a Bluetooth codec's does.
    ASSERT_TRUE(graph->addSink("fixed-rate", "Fixed Rate", 2, "audio.rate=44100"));
    TolvanReply fixed;
    EXPECT_TRUE(eventually([&] {
        fixed = send(TolvanRequest::SetDeviceSampleRate{"fixed-rate", 48000});
        return fixed.message == "Fixed Rate does not run at 48000 Hz; it offers 44100 Hz";
    }, 20.0)) << fixed.message;
    EXPECT_FALSE(fixed.ok);
    EXPECT_TRUE(graph->removeSink("fixed-rate"));
    const TolvanReply odd = send(TolvanRequest::SetDeviceSampleRate{"headphones", 44100.5});
    EXPECT_FALSE(odd.ok);
    EXPECT_EQ(odd.message, "PipeWire runs no device at 44100.5 Hz");
    EXPECT_EQ(reported("headphones"), 44100);

    // PipeWire's own settings forcing every device.
    ASSERT_FALSE(graph->capture("pw-metadata -n settings 0 clock.force-rate 48000").empty());
    EXPECT_TRUE(eventually([&] {
        const TolvanReply forced = send(TolvanRequest::SetDeviceSampleRate{"headphones", 96000});
        return !forced.ok && forced.message == "Headphones runs at 48000 Hz: PipeWire's settings force that rate on every device (clock.force-rate)";
    }, 20.0));
    graph->capture("pw-metadata -n settings 0 clock.force-rate 0");
}

// Many applications taken under control at once: each is heard at the level
// its fader sets within 2 s of the status saying it is under control, and
// none stays silent behind a tap that carries nothing (the status does not
// call such an application controlled, and its tap is rebuilt). Starting 16
// workers takes a loaded machine several seconds, so the 2 s count from
// when the status says so.
// An application's hold sink is made as its worker is launched, before the
// worker's tap is in the graph: the tap finds it ready and takes the
// streams at once. Made only once the service saw the tap, it came while
// the worker waited for its streams, and with many workers starting at
// once after that wait (2 s) had run out.
TEST_F(PipeWireEndToEnd, AnApplicationsHoldSinkIsThereBeforeItsTap)
{
    PipeWireGraphWatch watch;
    const auto since = PipeWireGraphWatch::Clock::now();
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    const auto hold = watch.firstNode(since, "tolvan.hold.", 20.0);
    const auto tap = watch.firstNode(since, "tolvan.tap.", 20.0);
    ASSERT_TRUE(hold.has_value());
    ASSERT_TRUE(tap.has_value());
    EXPECT_LT(*hold, *tap) << "the hold sink came "
                           << std::chrono::duration<double, std::milli>(*hold - *tap).count() << " ms after the tap";
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
}

TEST_F(PipeWireEndToEnd, SixteenApplicationsTakenUnderControlAtOnceAreEachHeardAtTheirLevel)
{
    constexpr int count = 16;
    constexpr double level = 0.05;
    std::vector<std::string> ids;
    std::vector<double> frequencies; // clear of the pipeWirePlayer's 440 Hz
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    for (int i = 0; i < count; ++i) {
        ids.push_back("org.example.Tone" + std::to_string(i));
        frequencies.push_back(1000.0 + 60.0 * i);
        tones.push_back(graph->playTone(ids.back(), "Tone " + std::to_string(i), frequencies.back(), level, "speakers"));
    }
    const auto within = [](double heard, double expected) { return std::fabs(heard - expected) < expected * 0.2; };
    ASSERT_TRUE(eventually([&] {
        const auto heard = speakers->levels(frequencies, 0.2);
        return std::all_of(heard.begin(), heard.end(), [&](double value) { return within(value, level); });
    }, 30.0));

    for (const auto& id : ids) ASSERT_TRUE(send(TolvanRequest::SetAppVolume{id, 0.5}).ok);
    const auto asked = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(); };
    // When the status first says each is under control, asked in a thread of
    // its own: a loaded service takes a while to answer, and read in turn
    // with the speakers, each answer's wait counted against the application.
    std::vector<double> engagedAt(count, -1), heardAt(count, -1);
    std::mutex engagement;
    std::atomic<bool> stop{false};
    std::thread poll([&] {
        while (!stop.load()) {
            TolvanStatus now;
            try {
                now = status();
            } catch (const std::exception&) {
                continue;
            }
            const double answeredAt = since();
            std::lock_guard lock(engagement);
            for (int i = 0; i < count; ++i) {
                const bool engaged = std::any_of(now.apps.begin(), now.apps.end(),
                    [&](const AppLiveStatus& app) { return app.id == ids[i] && app.engaged; });
                if (engaged && engagedAt[i] < 0) engagedAt[i] = answeredAt;
            }
            if (std::none_of(engagedAt.begin(), engagedAt.end(), [](double at) { return at < 0; })) return;
        }
    });
    eventually([&] {
        // What is heard is what played from then on: the time a level was
        // heard is when the audio it was read from began, not when the
        // reading of it ended (a loaded machine takes a while for each).
        const double from = since();
        const auto heard = speakers->levels(frequencies, 0.2);
        std::lock_guard lock(engagement);
        for (int i = 0; i < count; ++i)
            if (engagedAt[i] >= 0 && heardAt[i] < 0 && within(heard[i], level * 0.25))
                heardAt[i] = std::max(from, engagedAt[i]);
        return std::none_of(heardAt.begin(), heardAt.end(), [](double at) { return at < 0; });
    }, 60.0);
    stop.store(true);
    poll.join();
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(ids[i]);
        ASSERT_GE(engagedAt[i], 0) << "never under control";
        ASSERT_GE(heardAt[i], 0) << "under control after " << engagedAt[i] << " s, never heard at its level";
        EXPECT_LE(heardAt[i] - engagedAt[i], 2.0) << "under control after " << engagedAt[i] << " s";
    }
}

// A controlled application sent to another device is heard there, at its
// level, within a second of each move.
TEST_F(PipeWireEndToEnd, EachMoveOfAControlledApplicationIsHeardOnTheNewDeviceWithinASecond)
{
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    for (int move = 0; move < 10; ++move) {
        SCOPED_TRACE("move " + std::to_string(move));
        const bool toHeadphones = move % 2 == 0;
        PipeWireMonitor& to = toHeadphones ? *headphones : *speakers;
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, toHeadphones ? "headphones" : "speakers"}).ok);
        ASSERT_TRUE(eventually([&] { return std::fabs(to.level(440, 0.1) - toneLevel * 0.25) < 0.015; }, 20.0));
        EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 1.0);
    }
}

// An application that plays to a device other than the default keeps
// playing there whatever takes it under control: its fader touched after
// another's solo or during it (then it is taken under control where it
// played before, not where the solo's tap sent it), or Follow-Me lowering
// it behind the application in front, and then its fader.
enum class TakenBy { faderAfterTheSolo, faderDuringTheSolo, followMe };

class PipeWireEndToEndOnAnotherDevice : public PipeWireEndToEnd, public ::testing::WithParamInterface<TakenBy> {};

TEST_P(PipeWireEndToEndOnAnotherDevice, AnApplicationStaysThereWhenTakenUnderControl)
{
    const TakenBy takenBy = GetParam();
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));

    if (takenBy == TakenBy::followMe) {
        ASSERT_NO_FATAL_FAILURE(followMe(true));
        ASSERT_TRUE(send(TolvanRequest::ReportFrontmost{tone->pid()}).ok);
        EXPECT_TRUE(settles(*headphones, toneLevel * 0.4, radioTone));
        EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
        EXPECT_TRUE(settles(*headphones, toneLevel * 0.4 * 0.25, radioTone));
        EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
        ASSERT_NO_FATAL_FAILURE(followMe(false));
    } else {
        const bool touchedDuringTheSolo = takenBy == TakenBy::faderDuringTheSolo;
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
        EXPECT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) < 0.005; }, 20.0));
        EXPECT_TRUE(settles(*speakers, toneLevel));
        if (touchedDuringTheSolo) {
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
        }
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
        if (!touchedDuringTheSolo) {
            // The solo's end brings it back where it played.
            EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
            EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
        }
    }
    EXPECT_TRUE(settles(*headphones, toneLevel * 0.25, radioTone));
    EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
}

INSTANTIATE_TEST_SUITE_P(TakenUnderControl, PipeWireEndToEndOnAnotherDevice,
    ::testing::Values(TakenBy::faderAfterTheSolo, TakenBy::faderDuringTheSolo, TakenBy::followMe),
    [](const auto& info) {
        switch (info.param) {
        case TakenBy::faderAfterTheSolo: return "FaderAfterTheSolo";
        case TakenBy::faderDuringTheSolo: return "FaderDuringTheSolo";
        case TakenBy::followMe: return "FollowMe";
        }
        return "";
    });

// A controlled application the user sends to another device with another
// tool is followed there once: its processed audio is heard on the new
// device and nowhere else, the status names that device, and nothing is
// moved or rebuilt again afterwards.
// Its record may name the device it chose (a fader's first touch stores where
// it plays) or none (settings imported from another machine, for an
// application playing to a device other than the default).
enum class RecordedOutput { chosenByItsFader, none };

class PipeWireEndToEndMovedByTheUser : public PipeWireEndToEnd,
                                       public ::testing::WithParamInterface<RecordedOutput> {};

TEST_P(PipeWireEndToEndMovedByTheUser, AnApplicationTheUserMovesWithAnotherToolIsFollowedThereOnce)
{
    const bool faderChoseIt = GetParam() == RecordedOutput::chosenByItsFader;
    const std::string from = faderChoseIt ? "speakers" : "headphones";
    const std::string to = faderChoseIt ? "headphones" : "speakers";
    PipeWireMonitor& before = faderChoseIt ? *speakers : *headphones;
    PipeWireMonitor& after = faderChoseIt ? *headphones : *speakers;
    if (faderChoseIt) {
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    } else {
        ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, from));
        ASSERT_TRUE(settles(before, toneLevel));
        AppAudioState app;
        app.id = pipeWirePlayer;
        app.displayName = "Player";
        app.volume = 0.5;
        TolvanConfig imported;
        imported.apps = {app};
        ASSERT_TRUE(send(TolvanRequest::ImportConfiguration{imported, AutoDirectList{}}).ok);
    }
    ASSERT_TRUE(settles(before, toneLevel * 0.25));

    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, to));
    EXPECT_TRUE(settles(after, toneLevel * 0.25));
    EXPECT_TRUE(eventually([&] { return before.rms(0.2) < 0.0005; }, 20.0));
    const auto chosenOutput = [&] {
        const auto status = send(TolvanRequest::Status{}).status;
        if (!status) return std::string("no status");
        for (const auto& app : status->apps)
            if (app.id == pipeWirePlayer) return app.redirectUID;
        return std::string("not listed");
    };
    EXPECT_EQ(chosenOutput(), to);

    const auto workersStarted = [&] { return logged(std::string("owns ") + pipeWirePlayer); };
    const std::size_t started = workersStarted();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(logged("by another tool; following it there"), 1u);
    EXPECT_EQ(workersStarted(), started);
    EXPECT_EQ(logged("self-heal rebuilding"), 0u);
    EXPECT_TRUE(settles(after, toneLevel * 0.25));
    EXPECT_LT(before.rms(0.2), 0.0005);
    EXPECT_EQ(chosenOutput(), to);

    // Let go, it stays where the user put it.
    stopService();
    EXPECT_TRUE(settles(after, toneLevel));
    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
}

INSTANTIATE_TEST_SUITE_P(Recorded, PipeWireEndToEndMovedByTheUser,
    ::testing::Values(RecordedOutput::chosenByItsFader, RecordedOutput::none), [](const auto& info) {
        return info.param == RecordedOutput::chosenByItsFader ? "ChosenByItsFader" : "NoOutput";
    });

// A change of the default output takes along a controlled application
// that plays to the default output because nobody chose a device for it,
// as it takes along every uncontrolled one, within a second or two; one the
// user put on a device with another tool, the default output of the moment
// included, stays there.
TEST_F(PipeWireEndToEnd, AControlledApplicationFollowsTheDefaultOutputUnlessItWasPutOnADevice)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    const auto listed = [&](const char* id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    // Listed, the radio was read after the pipeWirePlayer's move.
    ASSERT_TRUE(eventually([&] { return listed(radio).isPlayingAudio; }, 20.0));
    for (const char* app : {pipeWirePlayer, radio}) ASSERT_TRUE(send(TolvanRequest::SetAppVolume{app, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25, radioTone));
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));

    const auto heardWithin = [&](PipeWireMonitor& monitor, double frequency, double seconds) {
        return eventually(
            [&] { return std::fabs(monitor.level(frequency, 0.1) - toneLevel * 0.25) < 0.015; }, seconds);
    };
    ASSERT_TRUE(graph->chooseDefaultOutput("headphones"));
    EXPECT_TRUE(heardWithin(*headphones, radioTone, 2.5));
    EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
    EXPECT_LT(absentLevel(*headphones, 440), 0.005);
    EXPECT_EQ(listed(radio).redirectUID, "");
    EXPECT_EQ(listed(pipeWirePlayer).redirectUID, "speakers");

    ASSERT_TRUE(graph->chooseDefaultOutput("speakers"));
    EXPECT_TRUE(heardWithin(*speakers, radioTone, 2.5));
    EXPECT_LT(absentLevel(*headphones, radioTone), 0.005);
    // Released, it plays where the default output is, as before.
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{radio}).ok);
    EXPECT_TRUE(settles(*speakers, toneLevel, radioTone));
}

// An application whose stream asks for a device itself (its own
// "target.object", as a player set to play on the headphones asks) goes
// where the default output goes from the moment the user makes that device
// the default (`pactl set-default-sink`): the session manager has an
// uncontrolled one follow the default from then on. One put on the device
// with the desktop's mixer stays there. Each pair, an uncontrolled
// application and a controlled one put there the same way, ends up in one
// place, as the monitors and the status say, and stays there once the
// service has stopped and let the controlled one go.
TEST_F(PipeWireEndToEnd, AControlledApplicationThatAskedForTheNewDefaultFollowsItAsAnUncontrolledOneDoes)
{
    constexpr double level = 0.2;
    struct App {
        const char* id;
        double tone;
        bool controlled;
        bool askedForIt; // else put there with the desktop's mixer
    };
    const App apps[] = {{"org.example.AskingRadio", 520, false, true}, {"org.example.AskingTalk", 780, true, true},
        {"org.example.PutRadio", 1040, false, false}, {"org.example.PutTalk", 1300, true, false}};
    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> plays;
    for (const App& app : apps) {
        plays.push_back(graph->playTone(app.id, app.id, app.tone, level, app.askedForIt ? "headphones" : ""));
        ASSERT_TRUE(eventually([&] { return graph->sinkInputOf(app.id) != ""; }, 20.0));
        if (!app.askedForIt) {
            ASSERT_TRUE(graph->moveWithTheDesktopsMixer(app.id, "headphones"));
        }
        ASSERT_TRUE(settles(*headphones, level, app.tone)) << app.id;
    }
    const auto row = [&](const std::string& id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    for (const App& app : apps) {
        ASSERT_TRUE(eventually([&] { return row(app.id).isPlayingAudio; }, 20.0)) << app.id;
        if (app.controlled) {
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{app.id, 0.5}).ok);
        }
    }
    // Turned down to half on its fader while the service runs.
    const auto heard = [&](const App& app) { return app.controlled && service != nullptr ? level * 0.25 : level; };
    // Where each plays, and what its row says: the default output, or the headphones.
    const auto each = [&](const char* when, const std::string& device) {
        SCOPED_TRACE(when);
        for (const App& app : apps) {
            SCOPED_TRACE(app.id);
            const bool followed = app.askedForIt;
            PipeWireMonitor& on = followed && device == "speakers" ? *speakers : *headphones;
            PipeWireMonitor& off = &on == speakers.get() ? *headphones : *speakers;
            EXPECT_TRUE(settles(on, heard(app), app.tone)) << on.level(app.tone, 0.2) << graphNow();
            EXPECT_LT(absentLevel(off, app.tone), 0.005);
            if (service == nullptr) {
                EXPECT_EQ(graph->sinkOfInput(app.id), followed ? device : "headphones");
                continue;
            }
            EXPECT_TRUE(eventually([&] { return row(app.id).redirectUID == (followed ? "" : "headphones"); }, 10.0))
                << row(app.id).redirectUID;
            EXPECT_EQ(row(app.id).engaged, app.controlled);
        }
    };
    for (const App& app : apps)
        ASSERT_TRUE(settles(*headphones, heard(app), app.tone)) << app.id;

    ASSERT_EQ(graph->capture("pactl set-default-sink headphones; echo $?"), "0\n");
    ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == "headphones"; }, 20.0));
    each("the headphones made the default", "headphones");
    ASSERT_EQ(graph->capture("pactl set-default-sink speakers; echo $?"), "0\n");
    ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == "speakers"; }, 20.0));
    each("the speakers made the default again", "speakers");

    stopService();
    each("the service stopped", "speakers");
}

// A controlled application that goes where the default output goes is heard
// on the new default output within half a second of the user choosing it
// (`wpctl set-default`), at its level, and never falls silent there
// afterwards for longer than a worker's replacement holds it (it was, for
// about two seconds, until a repair rebuilt its tap); never unprocessed.
// Only its own tone is measured, in 10 ms windows timed from the moment the
// choice was written (wpctl has returned): the player the fixture starts is
// kept on the speakers, and its tone is far enough from the radio's to add
// nothing to a window there.
TEST_F(PipeWireEndToEnd, AControlledApplicationFollowingTheDefaultIsHeardOnTheNewOneWithinHalfASecond)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 1200;
    constexpr double level = toneLevel * 0.25;
    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.isPlayingAudio; });
    }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, level, radioTone));
    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};
    const std::string headphonesID = graph->nodeID("headphones"), speakersID = graph->nodeID("speakers");
    ASSERT_NE(headphonesID, "");
    ASSERT_NE(speakersID, "");
    // To the headphones and back, twice.
    for (int change = 0; change < 4; ++change) {
        const bool toHeadphones = change % 2 == 0;
        SCOPED_TRACE(toHeadphones ? "to the headphones" : "to the speakers");
        PipeWireMonitor& on = toHeadphones ? *headphones : *speakers;
        ASSERT_EQ(graph->capture("wpctl set-default " + (toHeadphones ? headphonesID : speakersID) + "; echo $?"), "0\n");
        const auto chosen = std::chrono::steady_clock::now();
        const auto windows = on.toneWindowsAfter(chosen, 4.0, radioTone);
        ASSERT_FALSE(windows.empty());
        const auto heard = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.second > level / 2; });
        ASSERT_NE(heard, windows.end()) << "never heard on the new default output";
        EXPECT_LE(heard->first, 0.5) << "heard on the new default output only after this many seconds";
        double silentSince = -1, longestSilence = 0, loudest = 0;
        for (auto w = heard; w != windows.end(); ++w) {
            loudest = std::max(loudest, w->second);
            if (w->second > level / 2) {
                silentSince = -1;
                continue;
            }
            if (silentSince < 0) silentSince = w->first;
            longestSilence = std::max(longestSilence, w->first - silentSince);
        }
        // No longer than the replacement of a worker may hold it silent
        // (see the limits): the repair that once ended it came 2 s later.
        EXPECT_LT(longestSilence, 0.4) << "silent for this many seconds after it was heard";
        EXPECT_LT(loudest, level * 1.5) << "heard above its level";
    }
    EXPECT_EQ(logged("self-heal rebuilding"), 0u);
}

// Applications taken under control (by their fader) or starting to play
// with settings of their own in the same second as the default output
// changes, each a few milliseconds later than the one before, are taken
// under control where the default output goes now: each record names no
// device, and each follows every later change of the default output as it
// did before.
enum class EngagedBy { fader, playing };

class PipeWireEndToEndEngagedAsTheDefaultChanges : public PipeWireEndToEnd,
                                                  public ::testing::WithParamInterface<EngagedBy> {};

TEST_P(PipeWireEndToEndEngagedAsTheDefaultChanges, FollowsTheDefaultOutputFromThenOn)
{
    constexpr double level = 0.2;
    constexpr double tones[] = {500, 620, 740, 860, 980};
    constexpr double delays[] = {0, 0.02, 0.05, 0.1, 0.25}; // seconds after the change
    constexpr std::size_t count = std::size(tones);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(std::string("org.example.") + (GetParam() == EngagedBy::fader ? "Taken" : "Started") + std::to_string(i));
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> plays;
    const auto play = [&](std::size_t i) { plays.push_back(graph->playTone(ids[i], ids[i], tones[i], level)); };
    const auto row = [&](const std::string& id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    if (GetParam() == EngagedBy::fader) {
        for (std::size_t i = 0; i < count; ++i) play(i);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(settles(*speakers, level, tones[i]));
            ASSERT_TRUE(eventually([&] { return row(ids[i]).isPlayingAudio; }, 20.0));
        }
    } else {
        for (const auto& id : ids) ASSERT_TRUE(send(TolvanRequest::SetAppVolume{id, 0.5}).ok);
    }
    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};

    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(graph->chooseDefaultOutput("headphones"));
    for (std::size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(changed + std::chrono::duration<double>(delays[i]));
        if (GetParam() == EngagedBy::fader) {
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{ids[i], 0.5}).ok);
        } else {
            play(i);
        }
    }
    // The headphones (chosen above), then the speakers and back, twice.
    for (int change = 0; change < 4; ++change) {
        SCOPED_TRACE(change);
        const bool toHeadphones = change % 2 == 0;
        if (change > 0) {
            ASSERT_TRUE(graph->chooseDefaultOutput(toHeadphones ? "headphones" : "speakers"));
        }
        PipeWireMonitor& on = toHeadphones ? *headphones : *speakers;
        PipeWireMonitor& off = toHeadphones ? *speakers : *headphones;
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(ids[i]);
            EXPECT_TRUE(settles(on, level * 0.25, tones[i]));
            EXPECT_LT(absentLevel(off, tones[i]), 0.005);
            // Waited for, not read once: a new worker says it carries
            // sound at its next report (twice a second), which a loaded
            // machine delays past the moment the device is heard playing it.
            EXPECT_TRUE(eventually([&] { return row(ids[i]).engaged; }, 10.0)) << row(ids[i]).toJSON().dump();
            EXPECT_EQ(row(ids[i]).redirectUID, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engaged, PipeWireEndToEndEngagedAsTheDefaultChanges,
    ::testing::Values(EngagedBy::fader, EngagedBy::playing), [](const auto& info) {
        return info.param == EngagedBy::fader ? "ByItsFader" : "StartingToPlay";
    });

// A change of the default output is no business of a controlled application
// put on the headphones, by the service or by another tool: while the
// default goes from the speakers to a third device and back, twice, each
// time with another tool, its worker (its process) and its filter's links
// stay as they were (no link to the headphones is made anew), and it plays
// on; each new worker cost it 3-14 ms of silence on a device nobody
// touched. A controlled radio that follows the default output goes there
// each time. The status and the desktop's mixer say where each plays.
enum class PutOnTheHeadphones { byTheService, byAnotherTool };

class PipeWireEndToEndPutOnADevice : public PipeWireEndToEnd,
                                     public ::testing::WithParamInterface<PutOnTheHeadphones> {};

TEST_P(PipeWireEndToEndPutOnADevice, KeepsItsWorkerAndLinksWhileTheDefaultOutputChanges)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    constexpr double level = toneLevel * 0.25;
    ASSERT_TRUE(graph->addSink("television", "Television"));
    struct Unplugged {
        PrivatePipeWire* graph;
        ~Unplugged()
        {
            graph->chooseDefaultOutput("speakers");
            graph->removeSink("television");
        }
    } unplugged{graph};
    PipeWireMonitor television("television");
    const auto row = [&](const std::string& id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(eventually([&] { return row(radio).isPlayingAudio; }, 20.0));
    for (const char* app : {pipeWirePlayer, radio}) ASSERT_TRUE(send(TolvanRequest::SetAppVolume{app, 0.5}).ok);
    if (GetParam() == PutOnTheHeadphones::byTheService) {
        ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, "headphones"}).ok);
    } else {
        ASSERT_TRUE(settles(*speakers, level));
        ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "headphones"));
    }
    ASSERT_TRUE(settles(*headphones, level));
    ASSERT_TRUE(settles(*speakers, level, radioTone));
    ASSERT_TRUE(eventually([&] {
        const auto player = row(pipeWirePlayer);
        return player.tapOutputUID == "headphones" && player.redirectUID == "headphones";
    }, 20.0)) << row(pipeWirePlayer).toJSON().dump();
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] { return (workers = tapWorkersOf(service->pid(), pipeWirePlayer)).size() == 1; }, 20.0));

    PipeWireGraphWatch watch;
    const auto watched = std::chrono::steady_clock::now();
    struct Change {
        const char* to;
        std::function<bool()> choose;
    };
    const std::vector<Change> changes{
        {"television", [&] { return graph->capture("wpctl set-default " + graph->nodeID("television") + "; echo $?") == "0\n"; }},
        {"speakers", [&] { return graph->capture("pactl set-default-sink speakers; echo $?") == "0\n"; }},
        {"television", [&] { return send(TolvanRequest::SetOutputDevice{"television"}).ok; }},
        {"speakers", [&] { return graph->chooseDefaultOutput("speakers"); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(std::string("to the ") + change.to);
        ASSERT_TRUE(change.choose());
        PipeWireMonitor& on = std::string(change.to) == "speakers" ? *speakers : television;
        PipeWireMonitor& off = std::string(change.to) == "speakers" ? television : *speakers;
        ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == change.to; }, 20.0));
        EXPECT_TRUE(settles(on, level, radioTone));
        EXPECT_LT(absentLevel(off, radioTone), 0.005);
        EXPECT_TRUE(settles(*headphones, level));
        for (PipeWireMonitor* device : {speakers.get(), &television}) EXPECT_LT(absentLevel(*device, 440), 0.005);

        EXPECT_TRUE(eventually([&] { return row(radio).tapOutputUID == change.to; }, 20.0)) << row(radio).toJSON().dump();
        EXPECT_EQ(row(radio).redirectUID, "");
        const auto player = row(pipeWirePlayer);
        EXPECT_TRUE(player.engaged);
        EXPECT_EQ(player.tapOutputUID, "headphones");
        EXPECT_EQ(player.redirectUID, "headphones");
        EXPECT_EQ(player.tapSourceUID, change.to);
        // The desktop's mixer shows a held stream on its hold sink, which
        // it lists as no device: where it names one, it is that one.
        for (const auto& [id, device] : {std::pair<std::string, std::string>{radio, change.to}, {pipeWirePlayer, "headphones"}}) {
            const std::string shown = graph->sinkOfInput(id);
            EXPECT_TRUE(shown.empty() || shown == device) << id << " on " << shown;
        }
    }
    EXPECT_EQ(tapWorkersOf(service->pid(), pipeWirePlayer), workers) << "its worker was replaced";
    const auto linked = watch.firstLink(watched, "", "headphones", 0);
    EXPECT_FALSE(linked) << "linked to the headphones anew "
                         << std::chrono::duration<double>(linked.value_or(watched) - watched).count()
                         << " s after the first change:\n" << graph->capture("pw-link -l");
    EXPECT_EQ(logged("self-heal rebuilding"), 0u);
    // Back where the next test finds it.
    if (GetParam() == PutOnTheHeadphones::byAnotherTool) ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
}

INSTANTIATE_TEST_SUITE_P(Put, PipeWireEndToEndPutOnADevice,
    ::testing::Values(PutOnTheHeadphones::byTheService, PutOnTheHeadphones::byAnotherTool), [](const auto& info) {
        return info.param == PutOnTheHeadphones::byTheService ? "ByTheService" : "ByAnotherTool";
    });

// Let go (the desktop application's Quit releases every application, then
// the service stops; or the application alone is released), each stream
// plays where the user last put it, with whichever tool: on the
// headphones, never back on the speakers, as the sinks' monitors and the
// desktop's mixer say. Put there before it was taken under control, or (by
// choosing the default output) while it was.
enum class PutBy {
    desktopsMixer,  // the move request of pavucontrol's Playback tab (and of pactl move-sink-input)
    metadataByName, // pw-metadata <stream> target.object <sink node.name>
    defaultOutput,  // wpctl set-default: put nowhere, it follows the default
};
enum class LetGo { quit, alone };
struct PutThere {
    PutBy tool;
    bool whileControlled;
    LetGo release;
};

class PipeWireEndToEndReleased : public PipeWireEndToEnd, public ::testing::WithParamInterface<PutThere> {
public:
    static std::string name(const PutThere& put)
    {
        const char* tool = put.tool == PutBy::desktopsMixer ? "WithTheDesktopsMixer"
            : put.tool == PutBy::metadataByName             ? "ByNameInTheMetadata"
                                                            : "AsTheDefaultOutput";
        return std::string(tool) + (put.whileControlled ? "WhileControlled" : "BeforeControl")
            + (put.release == LetGo::quit ? "ThenQuit" : "ThenReleasedAlone");
    }
};

TEST_P(PipeWireEndToEndReleased, EachStreamPlaysWhereTheUserLastPutIt)
{
    const PutThere put = GetParam();
    // An application of each case's own: the session manager remembers
    // where an application (by its name) was put, for its next stream.
    const std::string appName = "Put" + name(put);
    const std::string id = "org.example." + appName;
    constexpr double radioTone = 700;
    constexpr double level = toneLevel * 0.25;
    // The player stays on the speakers whatever the default output is.
    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};
    const auto radioPlays = graph->playTone(id, appName, radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == id && app.isPlayingAudio; });
    }, 20.0));
    const auto putOnTheHeadphones = [&] {
        switch (put.tool) {
        case PutBy::desktopsMixer: return moveWithTheDesktopsMixersRequest(id, "headphones");
        case PutBy::metadataByName: return graph->moveAsTheUser(id, "headphones");
        case PutBy::defaultOutput:
            return graph->capture("wpctl set-default " + graph->nodeID("headphones") + "; echo $?") == "0\n";
        }
        return false;
    };
    if (!put.whileControlled) {
        ASSERT_TRUE(putOnTheHeadphones());
        ASSERT_TRUE(settles(*headphones, toneLevel, radioTone)) << graphNow();
    }
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{id, 0.5}).ok);
    if (put.whileControlled) {
        ASSERT_TRUE(settles(*speakers, level, radioTone));
        ASSERT_TRUE(putOnTheHeadphones());
    }
    ASSERT_TRUE(settles(*headphones, level, radioTone));
    ASSERT_TRUE(eventually([&] { return absentLevel(*speakers, radioTone) < 0.005; }, 10.0));

    const auto playsOnTheHeadphones = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(settles(*headphones, toneLevel, radioTone)) << headphones->level(radioTone);
        EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
        EXPECT_TRUE(eventually([&] { return graph->sinkOfInput(id) == "headphones"; }, 10.0)) << graph->sinkOfInput(id);
    };
    if (put.release == LetGo::quit) {
        ASSERT_TRUE(send(TolvanRequest::Shutdown{}).ok);
    } else {
        ASSERT_TRUE(send(TolvanRequest::DisengageApp{id}).ok);
    }
    playsOnTheHeadphones("released");
    stopService();
    playsOnTheHeadphones("the service stopped");
}

INSTANTIATE_TEST_SUITE_P(Put, PipeWireEndToEndReleased,
    ::testing::ValuesIn([] {
        std::vector<PutThere> cases;
        for (const PutBy tool : {PutBy::desktopsMixer, PutBy::metadataByName, PutBy::defaultOutput})
            for (const bool whileControlled : {false, true}) {
                // A move made with another tool while held is followed (or
                // not) by the tap: the default output's change stands for it.
                if (whileControlled && tool != PutBy::defaultOutput) continue;
                for (const LetGo release : {LetGo::quit, LetGo::alone}) cases.push_back({tool, whileControlled, release});
            }
        return cases;
    }()),
    [](const auto& info) { return PipeWireEndToEndReleased::name(info.param); });

// An application nobody controls whose stream stays behind when the default
// output changes (it asked never to be moved) is heard where it stayed, and
// its row names that device, not the default output.
TEST_F(PipeWireEndToEnd, AnUncontrolledApplicationLeftBehindByTheDefaultOutputShowsWhereItPlays)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playUnmovableTone(radio, "Radio", radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    const auto row = [&] {
        for (const auto& app : status().apps)
            if (app.id == radio) return app;
        return AppLiveStatus{};
    };
    ASSERT_TRUE(eventually([&] { return row().isPlayingAudio; }, 20.0));
    EXPECT_EQ(row().redirectUID, "") << "it plays on the default output";

    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};
    ASSERT_TRUE(graph->chooseDefaultOutput("headphones"));
    ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == "headphones"; }, 20.0));
    EXPECT_TRUE(settles(*speakers, toneLevel, radioTone)) << "it stayed on the speakers";
    EXPECT_TRUE(eventually([&] { return row().redirectUID == "speakers"; }, 10.0)) << row().redirectUID;
    EXPECT_FALSE(row().engaged);

    ASSERT_TRUE(graph->chooseDefaultOutput("speakers"));
    EXPECT_TRUE(eventually([&] { return row().redirectUID.empty(); }, 10.0)) << row().redirectUID;
}

// A surround application keeps its surround when controlled: on a 5.1
// device each of its channels is heard on its own speaker, at the fader's
// level, and on no other (nothing folded into the front pair). Each channel
// plays its own tone: 220 Hz times the channel's number.
TEST_F(PipeWireEndToEnd, ASurroundApplicationKeepsEachChannelOnItsOwnSpeakerWhenControlled)
{
    constexpr const char* film = "org.example.Film";
    constexpr double filmTone = 220;
    constexpr std::size_t channels = 6;
    ASSERT_TRUE(graph->addSink("surround", "Surround", channels));
    const auto filmPlays = graph->playTone(film, "Film", filmTone, toneLevel, "surround", 256, channels);
    PipeWireMonitor surround("surround", channels);
    const auto eachChannelSettles = [&](double expected) {
        for (std::size_t c = 0; c < channels; ++c) {
            const double own = filmTone * static_cast<double>(c + 1);
            if (!eventually(
                    [&] { return std::fabs(surround.level(own, 0.2, c) - expected) < 0.015; }, 20.0))
                return testing::AssertionFailure() << "channel " << c << " at " << surround.level(own, 0.2, c);
        }
        return testing::AssertionSuccess();
    };
    ASSERT_TRUE(eachChannelSettles(toneLevel));
    // Listed, it was read where it plays.
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == film && app.isPlayingAudio; });
    }, 20.0));

    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{film, 0.5}).ok);
    EXPECT_TRUE(eachChannelSettles(toneLevel * 0.25));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t other = 0; other < channels; ++other) {
            if (other != c) {
                EXPECT_LT(surround.standsOut(filmTone * static_cast<double>(other + 1), 0.3, c), 0.005)
                    << "channel " << other << "'s tone on channel " << c;
            }
        }
    EXPECT_LT(absentLevel(*speakers, filmTone), 0.005);

    // Sent to the stereo speakers it is heard there, and nothing of it on
    // the surround device; sent back, it is heard there again (folded into
    // the front pair: the graph keeps the stream as the stereo device had
    // it).
    ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{film, "speakers"}).ok);
    EXPECT_TRUE(eventually([&] { return speakers->level(filmTone, 0.2) > 0.02; }, 20.0));
    EXPECT_TRUE(eventually([&] { return surround.rms(0.2) < 0.0005; }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{film, "surround"}).ok);
    EXPECT_TRUE(eventually([&] { return surround.level(filmTone, 0.2, 0) > 0.02; }, 20.0));
    EXPECT_LT(absentLevel(*speakers, filmTone), 0.005);

    ASSERT_TRUE(send(TolvanRequest::DisengageApp{film}).ok);
    EXPECT_TRUE(eventually([&] { return surround.level(filmTone, 0.2, 0) > 0.02; }, 20.0));
    filmPlays->stop();
    EXPECT_TRUE(graph->removeSink("surround"));
}

// A surround application on a stereo device is heard whole when controlled:
// every channel it plays is folded into the pair as the device folds it
// uncontrolled (centre and rears included, not only its front pair), at the
// fader's level, whether it started there or was sent there from a surround
// device while controlled (its tap is then a stereo mixdown of a surround
// stream, which must reach the device at the stream's own level). Each
// channel plays its own tone (300 Hz times its number, clear of the
// pipeWirePlayer's).
TEST_F(PipeWireEndToEnd, ASurroundApplicationOnAStereoDeviceIsHeardWholeWhenControlled)
{
    constexpr double filmTone = 300;
    constexpr std::size_t channels = 6;
    const char* const names[channels] = {"front left", "front right", "centre", "LFE", "rear left", "rear right"};
    const auto toneOf = [&](std::size_t c) { return filmTone * static_cast<double>(c + 1); };
    // Where each channel's tone is heard on the stereo pair: the left side
    // for the left and middle channels, the right side for the right ones.
    const auto sideOf = [](std::size_t c) -> std::size_t { return c == 1 || c == 5 ? 1 : 0; };
    ASSERT_TRUE(graph->addSink("surround", "Surround", channels));
    PipeWireMonitor surround("surround", channels);
    const auto listed = [&](const std::string& id) {
        return eventually([&] {
            const auto apps = status().apps;
            return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == id && app.isPlayingAudio; });
        }, 20.0);
    };

    // What the speakers make of it uncontrolled, once that has settled: the
    // loudest each channel is heard, once a reading raises none of them. A
    // cycle the loaded machine drops only lowers a reading, so each channel
    // is taken at its highest rather than waited for in two readings alike
    // (with six channels read in turn, one of them nearly always was lower).
    std::vector<double> folded(channels, 0);
    {
        const auto reference = graph->playTone("org.example.Reference", "Reference", filmTone, toneLevel, "speakers", 256, channels);
        bool first = true;
        ASSERT_TRUE(eventually([&] {
            bool risen = first;
            first = false;
            for (std::size_t c = 0; c < channels; ++c) {
                const double now = speakers->level(toneOf(c), 0.3, sideOf(c));
                risen = risen || now >= folded[c] + std::max(0.005, folded[c] * 0.05);
                folded[c] = std::max(folded[c], now);
            }
            return !risen && folded[0] > 0.1;
        }, 20.0));
    }
    for (std::size_t c = 0; c < channels; ++c) {
        SCOPED_TRACE(names[c]);
        // Every channel but the LFE reaches a stereo pair; the LFE as the
        // graph's own downmix takes it.
        if (c != 3) {
            EXPECT_GT(folded[c], 0.1);
        }
    }
    ASSERT_TRUE(eventually([&] { return speakers->level(filmTone, 0.2) < 0.005; }, 20.0));

    // Every channel at the fader's level of the speakers' own fold.
    const auto heardWhole = [&] {
        std::vector<double> heard(channels, -1);
        const double scale = 0.25;
        if (eventually([&] {
                for (std::size_t c = 0; c < channels; ++c) heard[c] = speakers->level(toneOf(c), 0.2, sideOf(c));
                for (std::size_t c = 0; c < channels; ++c)
                    if (std::fabs(heard[c] - folded[c] * scale) >= std::max(0.01, folded[c] * scale * 0.2)) return false;
                return true;
            }, 20.0))
            return testing::AssertionSuccess();
        auto failure = testing::AssertionFailure() << "scaled by " << scale << " of the fold:";
        for (std::size_t c = 0; c < channels; ++c)
            failure << " " << names[c] << " " << heard[c] << " (not " << folded[c] * scale << ")";
        return failure;
    };
    for (const bool fromSurround : {false, true}) {
        SCOPED_TRACE(fromSurround ? "sent there from a surround device" : "started there");
        const std::string film = fromSurround ? "org.example.SurroundFilm" : "org.example.StereoFilm";
        const auto filmPlays = graph->playTone(film, "Film", filmTone, toneLevel, fromSurround ? "surround" : "speakers", 256, channels);
        ASSERT_TRUE(listed(film));
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{film, 0.5}).ok);
        if (fromSurround) {
            EXPECT_TRUE(eventually([&] { return std::fabs(surround.level(toneOf(2), 0.2, 2) - toneLevel * 0.25) < 0.015; }, 20.0));
            ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{film, "speakers"}).ok);
            EXPECT_TRUE(eventually([&] { return surround.rms(0.2) < 0.0005; }, 20.0));
        }
        EXPECT_TRUE(heardWhole());
        ASSERT_TRUE(send(TolvanRequest::DisengageApp{film}).ok);
    }
    EXPECT_TRUE(graph->removeSink("surround"));
}

// A controlled application the user sends to the default device with the
// desktop's mixers (which write that move as the target -1, "the default
// output"), or whose target another tool clears, is followed there as any
// other move: its processed audio is heard on the default device, whether
// its tap played there already or on another device, and nowhere else.
struct MoveToTheDefault {
    const char* name;
    bool fromHeadphones; // chosen in Tolvan before the move
    bool clearsTheTarget; // pw-metadata -d, rather than pavucontrol's move
};

class PipeWireEndToEndMovedToTheDefault : public PipeWireEndToEnd,
                                          public ::testing::WithParamInterface<MoveToTheDefault> {};

TEST_P(PipeWireEndToEndMovedToTheDefault, IsFollowedThereLikeAnyOtherMove)
{
    const MoveToTheDefault move = GetParam();
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    if (move.fromHeadphones) {
        ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, "headphones"}).ok);
        ASSERT_TRUE(settles(*headphones, toneLevel * 0.25));
        ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    }

    const auto moves = [&] { return logged("pipewire: stream "); };
    const std::size_t before = moves();
    if (move.clearsTheTarget) {
        const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
        ASSERT_FALSE(stream.empty());
        graph->capture("pw-metadata -d " + stream + " target.object");
    } else {
        ASSERT_TRUE(graph->moveWithTheDesktopsMixer(pipeWirePlayer, "speakers"));
    }
    // Seen by the worker, then heard processed where the user sent it.
    ASSERT_TRUE(eventually([&] { return moves() > before; }, 20.0));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
    EXPECT_LT(headphones->rms(0.2), 0.0005);
    EXPECT_EQ(logged("sent to -1"), 0u);
    // It follows the default output from now on, one taken from a device chosen in Tolvan too.
    const auto apps = status().apps;
    const auto row = std::find_if(apps.begin(), apps.end(), [](const auto& app) { return app.id == pipeWirePlayer; });
    ASSERT_NE(row, apps.end());
    EXPECT_EQ(row->redirectUID, "");
}

INSTANTIATE_TEST_SUITE_P(Moves, PipeWireEndToEndMovedToTheDefault,
    ::testing::Values(MoveToTheDefault{"WithTheDesktopsMixer", false, false},
        MoveToTheDefault{"FromAnotherDeviceWithTheDesktopsMixer", true, false},
        MoveToTheDefault{"ByClearingItsTarget", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A controlled application another tool moves stays held through the
// move: the move changes the device its tap plays to, never whether it is
// held. From the move until 5 s after it no 10 ms window of either device
// is above the application's setting (1 dB of tolerance; a muted one's
// below -60 dB of the tone), and its processed sound (a muted one's tap)
// plays on the new device within 0.3 s. Each way the desktop's tools write
// a move, with each of the settings that must hold: the PulseAudio
// server's move request to another device and to the default (which
// PipeWire's PulseAudio server writes as the target -1), from a client that
// stays connected as pavucontrol does; pavucontrol, the desktop's sound
// settings and `pactl move-sink-input` move a stream with that request.
// `pw-metadata` with "target.object" by the device's serial and
// by its node name, and "target.node" by its id. One service and one graph
// for all of them: each move takes the application to the other device.
TEST_F(PipeWireEndToEnd, AControlledApplicationMovedByAnotherToolStaysHeldAndIsFollowedAtOnce)
{
    enum class Setting { muted, turnedDown, equaliserCut };
    enum class Move { mixer, mixerToTheDefault, targetObjectSerial, targetObjectName, targetNode };
    struct Case {
        Move move;
        const char* to; // the speakers are the default output
    };
    // Every way, under each setting; the mixer's move to another device
    // leaves the speakers, to the default leaves the headphones.
    const std::vector<std::pair<Setting, std::vector<Case>>> table{
        {Setting::muted, {{Move::mixer, "headphones"}, {Move::mixerToTheDefault, "speakers"},
            {Move::targetObjectSerial, "headphones"}, {Move::targetObjectName, "speakers"}, {Move::targetNode, "headphones"}}},
        {Setting::turnedDown, {{Move::mixerToTheDefault, "speakers"}, {Move::mixer, "headphones"},
            {Move::targetObjectName, "speakers"}, {Move::targetObjectSerial, "headphones"}, {Move::targetNode, "speakers"}}},
        {Setting::equaliserCut, {{Move::mixer, "headphones"}, {Move::mixerToTheDefault, "speakers"},
            {Move::targetNode, "headphones"}, {Move::targetObjectSerial, "speakers"}, {Move::targetObjectName, "headphones"}}},
    };
    const auto settingName = [](Setting s) {
        return s == Setting::muted ? "muted" : s == Setting::turnedDown ? "turned down by 13.3 dB" : "an equaliser cut";
    };
    const auto moveName = [](Move m) {
        switch (m) {
        case Move::mixer: return "the desktop mixer's move to another device";
        case Move::mixerToTheDefault: return "the desktop mixer's move to the default";
        case Move::targetObjectSerial: return "target.object by serial";
        case Move::targetObjectName: return "target.object by node name";
        case Move::targetNode: return "target.node by id";
        }
        return "";
    };
    // -13.3 dB on the fader's law (the square of the fader); the 500 Hz band
    // cut by 12 dB takes the 440 Hz tone further down, by what the
    // equaliser's sections give at 440 Hz. That level is the reference: one
    // read off the device wanders with every cycle a loaded machine drops,
    // and a reference read low makes the steady tone pass for a leak.
    constexpr double turnedDownGain = 0.2163;
    const kelmar::EQ10Settings cutSettings({0, 0, 0, 0, -12, 0, 0, 0, 0, 0}, 0, true);
    const std::string cut = cutSettings.toJSON().dump();
    const double equalisedGain = [&] {
        kelmar::EQ10 eq;
        eq.configure(cutSettings, PipeWireMonitor::rate);
        double db = 0;
        for (std::size_t band = 0; band < kelmar::EQ10::bandFrequencies.size(); ++band)
            db += eq.bands()[band].magnitudeDB(440, PipeWireMonitor::rate);
        return turnedDownGain * eq.preampLinear() * std::pow(10.0, db / 20);
    }();
    kelmar::ChainSettings equaliser;
    equaliser.slots.emplace_back("eq", kelmar::EffectKind::eq10, "EQ", false, std::vector<std::uint8_t>(cut.begin(), cut.end()));
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    const auto tapOutput = [&] {
        for (const auto& app : status().apps)
            if (app.id == pipeWirePlayer) return app.tapOutputUID.value_or("");
        return std::string();
    };
    PipeWireGraphWatch watch;
    // The other tool's first write of the move: a target that names the
    // device (by its name, serial or id) or the default output (the
    // service's own writes send the stream to its hidden hold sink).
    std::set<std::string> deviceTargets{"-1"};
    for (const char* device : {"speakers", "headphones"})
        deviceTargets.insert({device, graph->serialOf(device), graph->nodeID(device)});
    const auto movedBy = [&](const PipeWireGraphWatch::Write& write) {
        return std::to_string(write.subject) == stream && (write.key == "target.object" || write.key == "target.node")
            && deviceTargets.count(write.value) != 0;
    };
    // Turned down on both devices (a fader's level is kept per device), and
    // the other settings taken on top of that.
    for (const char* device : {"headphones", "speakers"}) {
        ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, device}).ok);
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, std::sqrt(turnedDownGain)}).ok);
    }
    std::string from = "speakers";
    for (const auto& [setting, cases] : table) {
        const bool muted = setting == Setting::muted;
        ASSERT_TRUE(send(TolvanRequest::SetAppChain{pipeWirePlayer,
            setting == Setting::equaliserCut ? equaliser : kelmar::ChainSettings{}}).ok);
        ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, muted}).ok);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(settingName(setting)) + ", " + moveName(c.move) + " to the " + c.to);
            PipeWireMonitor& before = from == "speakers" ? *speakers : *headphones;
            PipeWireMonitor& after = from == "speakers" ? *headphones : *speakers;
            // Its level on the device it plays to, once settled (the cut as
            // the equaliser makes it).
            double level = 0;
            if (muted) {
                ASSERT_TRUE(eventually([&] { return before.rms(0.2) < 0.0005; }, 20.0));
            } else if (setting == Setting::turnedDown) {
                ASSERT_TRUE(settles(before, toneLevel * turnedDownGain));
                level = toneLevel * turnedDownGain;
            } else {
                // Cut there, well below its uncut level (a dropped cycle
                // reads low, never high).
                level = toneLevel * equalisedGain;
                ASSERT_TRUE(eventually([&] {
                    const double heard = before.level(440, 0.5);
                    return heard > 0.6 * level && heard < 1.2 * level;
                }, 20.0));
            }
            ASSERT_TRUE(eventually([&] { return after.rms(0.2) < 0.0005; }, 20.0));
            ASSERT_TRUE(eventually([&] { return tapOutput() == from; }, 20.0));
            // An equaliser's cut takes a few periods of the tone to build up,
            // so where the tone stops and starts again (the session manager
            // relinks the stream as it moves it) its first millisecond passes
            // nearly uncut: any equaliser does that to a sound that starts
            // at once, and it reads up to 1 dB above the cut level in a 10 ms
            // window. A second decibel for that, on the equalised level.
            const double tolerance = setting == Setting::equaliserCut ? 2.0 : 1.0;
            const double ceiling = muted ? toneLevel * 0.001 : level * std::pow(10.0, tolerance / 20);
            // Anything heard of a muted application counts; of one that is
            // heard, its tone (see PipeWireMonitor::Measure).
            const auto measure = muted ? PipeWireMonitor::Measure::everything : PipeWireMonitor::Measure::tone;

            // Heard from before the tool starts; the time it takes to follow
            // is counted from its write.
            auto launched = std::chrono::steady_clock::now();
            switch (c.move) {
            case Move::mixer:
            case Move::mixerToTheDefault:
                ASSERT_TRUE(moveWithTheDesktopsMixersRequest(pipeWirePlayer, c.to, &launched));
                break;
            case Move::targetObjectSerial:
                graph->capture("pw-metadata " + stream + " target.object " + graph->serialOf(c.to));
                break;
            case Move::targetObjectName:
                graph->capture("pw-metadata " + stream + " target.object " + c.to);
                break;
            case Move::targetNode:
                graph->capture("pw-metadata " + stream + " target.node " + graph->nodeID(c.to) + " Spa:Id");
                break;
            }
            const auto write = watch.firstWrite(launched, movedBy);
            ASSERT_TRUE(write.has_value()) << "the move never reached the graph";
            const auto moved = write->at;
            const auto since = [&](std::chrono::steady_clock::time_point at) {
                return std::chrono::duration<double>(at - moved).count();
            };
            // Within 0.3 s on a machine at rest; on one loaded by several
            // builds and test runs the service heard of the move up to 20 ms
            // late and followed it in up to 0.33 s.
            constexpr double followedWithin = 0.5;
            // The session manager links the moved stream inside its own
            // process as the move is written, before any other client hears
            // of it; the worker unlinks it 0.2-0.4 ms after it hears. Loaded
            // as above, that let 15-26 ms of it through in about one move in
            // a hundred: what a client of the graph can do, and the bound.
            constexpr double heardAboveAtMost = 0.04;
            if (muted) {
                // A muted application's tap carries nothing to hear: it plays there.
                const auto linked = watch.firstLink(moved, "tolvan.tap.", c.to);
                EXPECT_TRUE(linked && since(*linked) <= followedWithin)
                    << "its tap played to the new device after " << (linked ? since(*linked) : -1) << " s";
            } else {
                const auto heard = after.firstWindowAtLeast(moved, level * std::pow(10.0, -1.0 / 20), 5.0, 0.01, measure);
                EXPECT_TRUE(heard && *heard <= followedWithin) << "heard on the new device after " << (heard ? *heard : -1) << " s";
            }
            for (PipeWireMonitor* device : {&before, &after}) {
                const double seconds = -since(launched) + 5.0;
                const double above = device->secondsAtLeast(launched, ceiling, seconds, 0.01, measure);
                EXPECT_LE(above, heardAboveAtMost) << "above its setting " << (device == &before ? "on the device it left" : "on the device it was sent to")
                                    << " for " << above << " s from "
                                    << device->firstWindowAtLeast(launched, ceiling, seconds, 0.01, measure).value_or(-1) + since(launched)
                                    << " s after the move (loudest " << device->loudestWindowAfter(launched, seconds, 0.01, measure)
                                    << ", not above " << ceiling << ")";
            }
            EXPECT_TRUE(eventually([&] { return tapOutput() == c.to; }, 20.0)) << tapOutput();
            from = c.to;
        }
    }
    EXPECT_EQ(logged("leaving it there"), 0u);
    // Let go, it plays where the last move sent it, at its own level.
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel));
    EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    // Back to the default output, where the next test finds it.
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// With no client asking anything (the application closed: no status polled,
// no request), a controlled application another tool moves is followed as
// at once as when a client asks: the service keeps its own read of the
// devices, which it follows a move on, fresh.
TEST_F(PipeWireEndToEnd, AnApplicationMovedWhileNoClientAsksAnythingIsFollowedAtOnce)
{
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    // Longer than a read of the devices is trusted for, with nothing asked.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    PipeWireGraphWatch watch;
    const auto launched = std::chrono::steady_clock::now();
    graph->capture("pw-metadata " + stream + " target.object headphones");
    const auto write = watch.firstWrite(launched, [&](const PipeWireGraphWatch::Write& w) {
        return std::to_string(w.subject) == stream && w.key == "target.object" && w.value == "headphones";
    });
    ASSERT_TRUE(write.has_value()) << "the move never reached the graph";
    // Its tap plays to the headphones (a muted application's tap carries
    // nothing to hear: its link is what shows it).
    const auto linked = watch.firstLink(write->at, "tolvan.tap.", "headphones");
    const double after = linked ? std::chrono::duration<double>(*linked - write->at).count() : -1;
    EXPECT_TRUE(linked && after <= 0.5) << "its tap played to the headphones after " << after << " s";
    EXPECT_TRUE(headphones->rms(0.2) < 0.0005);
    // Let go, and back to the default output, where the next test finds it.
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// A controlled application another tool sends where the service cannot
// follow it (here its lane is locked to the speakers) stays held where its
// tap plays: processed on its lane's device and never heard on the other,
// and the status says it is controlled. Sent there again, nothing changes.
TEST_F(PipeWireEndToEnd, AnApplicationMovedWhereItCannotBeFollowedStaysHeldWhereItsTapPlays)
{
    WorkspaceLane lane;
    lane.id = "lane";
    lane.appBundleID = pipeWirePlayer;
    lane.deviceUID = "speakers";
    ASSERT_TRUE(send(TolvanRequest::SetLane{lane}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    const auto row = [&](const TolvanStatus& status) {
        for (const auto& app : status.apps)
            if (app.id == pipeWirePlayer) return app;
        return AppLiveStatus{};
    };
    ASSERT_TRUE(eventually([&] { return row(status()).engaged; }, 20.0));

    const auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(graph->moveWithTheDesktopsMixer(pipeWirePlayer, "headphones"));
    const double onHeadphones = headphones->loudestWindowAfter(moved, 5.0);
    EXPECT_GE(onHeadphones, 0);
    EXPECT_LT(onHeadphones, 0.0005) << "heard where its lane forbids";
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
    // The status says what the service last read of the graph: for the
    // moment the session manager links the moved stream to the device,
    // before its worker sends it back, it is truly unprocessed there, and
    // the service's read of that may come after what the speakers heard.
    const auto controlledAlone = [&] {
        const TolvanStatus now = status();
        return row(now).engaged && !row(now).controlIssue.has_value() && now.engagedCount == 1;
    };
    EXPECT_TRUE(eventually(controlledAlone, 5.0));

    ASSERT_TRUE(graph->moveWithTheDesktopsMixer(pipeWirePlayer, "speakers"));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
    EXPECT_LT(headphones->rms(0.2), 0.0005);
    EXPECT_TRUE(eventually(controlledAlone, 5.0));
}

// An application nobody controls that another tool sends onto the silent
// sink holding a controlled one (pw-metadata by the sink's name, or by its
// serial number as the PulseAudio server writes a move) is noticed and sent
// back where it played rather than silenced there.
TEST_F(PipeWireEndToEnd, AnUncontrolledApplicationSentOntoAHoldSinkGoesBackWhereItPlayed)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    std::string hold;
    const auto radioPlays = radioBesideTheHeldPlayer(radio, radioTone, hold);
    ASSERT_FALSE(hold.empty()) << graph->capture("pw-cli ls Node");
    const std::string serial = graph->serialOf(hold);
    ASSERT_FALSE(serial.empty());
    const std::string stream = graph->nodeID("tone." + std::string(radio));
    ASSERT_FALSE(stream.empty());

    for (const std::string& target : {hold, serial}) {
        const std::size_t before = logged("sending it back");
        graph->capture("pw-metadata " + stream + " target.object " + target);
        EXPECT_TRUE(eventually([&] { return logged("sending it back") > before; }, 20.0)) << target;
        EXPECT_TRUE(settles(*headphones, toneLevel, radioTone)) << target;
        EXPECT_EQ(graph->capture("pw-metadata -n default " + stream).find("value:'" + target + "'"), std::string::npos);
    }
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
}

// A Solo silences the applications that play; one that only records (from
// a microphone, as pw-record does) plays nothing to silence, and gets no tap.
// One that reads what a device plays (a recording of the desktop's sound, a
// mixer's level meter) uses no input at all: it is not capturing, so it
// ducks nothing as a call would.
TEST_F(PipeWireEndToEnd, ASoloLeavesAClientThatOnlyRecordsAlone)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr const char* recorder = "org.example.Recorder";
    constexpr const char* desktopRecorder = "org.example.DesktopRecorder";
    constexpr double radioTone = 660;
    ASSERT_TRUE(graph->addSink("microphone", "Microphone", 2, "media.class=Audio/Source/Virtual"));
    struct Unplugged {
        PrivatePipeWire* graph;
        ~Unplugged() { graph->removeSink("microphone"); }
    } unplugged{graph};
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    const auto records = graph->record(recorder, "Recorder", "microphone", PrivatePipeWire::Recording::source);
    const auto recordsTheDesktop = graph->record(desktopRecorder, "Desktop Recorder", "speakers");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    const auto row = [&](const char* id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    // The service has seen it record before the Solo starts.
    ASSERT_TRUE(eventually([&] { return row(recorder).isCapturingAudio == true; }, 20.0));
    EXPECT_FALSE(row(desktopRecorder).isCapturingAudio.value_or(false));
    // Auto-Duck's list of what uses an input follows on its own pass.
    const auto usingAnInput = [&] { return status().smartLive.value_or(SmartLiveStatus{}).autoDuckMicNames; };
    EXPECT_TRUE(eventually([&] { return usingAnInput() == std::vector<std::string>{"Recorder"}; }, 20.0))
        << testing::PrintToString(usingAnInput());

    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) < 0.005; }, 20.0));
    ASSERT_FALSE(tapWorkersOf(service->pid(), radio).empty());
    // The recorder's tap would have come with the radio's.
    EXPECT_FALSE(eventually([&] { return !tapWorkersOf(service->pid(), recorder).empty(); }, 2.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
}

// A Solo silences the applications it leaves out at once: none of the
// graph's cycles after its reply carries them above -60 dB, but for the
// first two (audio already on its way), whether the application was under
// control (its worker cuts its audio) or not (its streams are held silent
// before its tap is made). Judged by the peak of the device that plays
// nothing else, over half a second of audio, a Solo at a time.
enum class SoloedOut { uncontrolled, controlled };

class PipeWireEndToEndSolo : public PipeWireEndToEnd, public ::testing::WithParamInterface<SoloedOut> {};

TEST_P(PipeWireEndToEndSolo, ASoloSilencesTheOthersAtOnce)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.isPlayingAudio; });
    }, 20.0));
    if (GetParam() == SoloedOut::controlled) {
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 1.0}).ok);
        ASSERT_TRUE(eventually([&] {
            const auto apps = status().apps;
            return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.engaged; });
        }, 20.0));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
        const auto replied = std::chrono::steady_clock::now();
        const float peak = headphones->peakOfCyclesAfter(replied, 2, PipeWireMonitor::rate / 2);
        EXPECT_GE(peak, 0.0f) << "no audio came";
        EXPECT_LT(peak, 0.001f);
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
        ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    }
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

INSTANTIATE_TEST_SUITE_P(Applications, PipeWireEndToEndSolo,
    ::testing::Values(SoloedOut::uncontrolled, SoloedOut::controlled), [](const auto& info) {
        switch (info.param) {
        case SoloedOut::uncontrolled: return "Uncontrolled";
        case SoloedOut::controlled: return "Controlled";
        }
        return "";
    });

// A combine sink and a loopback, loaded through the PulseAudio server as a
// desktop's tools load them, play through streams of their own: those are
// the devices', not an application's. No row, no onset, no record saved,
// no tap, and a Solo has nothing of theirs left to silence; the radio that
// plays to the combine sink is heard on both its members, soloed out and
// back.
TEST_F(PipeWireEndToEnd, TheStreamsOfTheAudioSystemsOwnDevicesAreNoApplication)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    ASSERT_TRUE(graph->addSink("line-in", "Line In"));
    const auto load = [&](const std::string& arguments) {
        const std::string index = graph->capture("pactl load-module " + arguments);
        return index.substr(0, index.find('\n'));
    };
    struct Unload {
        PrivatePipeWire* graph;
        std::vector<std::string> modules;
        ~Unload()
        {
            for (const auto& module : modules) graph->capture("pactl unload-module " + module);
            graph->removeSink("line-in");
        }
    } unload{graph, {}};
    for (const char* arguments : {"module-combine-sink sink_name=combined slaves=speakers,headphones",
             "module-loopback source=line-in.monitor sink=headphones"}) {
        unload.modules.push_back(load(arguments));
        ASSERT_FALSE(unload.modules.back().empty()) << arguments;
    }
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "combined");
    ASSERT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) > toneLevel / 2; }, 20.0));

    // Only the two applications, whenever asked.
    std::set<std::string> strangers;
    const auto look = [&] {
        const auto now = status();
        for (const auto& app : now.apps)
            if (app.id != pipeWirePlayer && app.id != radio) strangers.insert(app.id + " (" + app.displayName + ")");
        for (const auto& onset : now.recentOnsets.value_or(std::vector<AudioOnset>{}))
            if (onset.kind == AudioOnset::Kind::app && onset.id != pipeWirePlayer && onset.id != radio)
                strangers.insert("onset " + onset.id);
        return now;
    };
    ASSERT_TRUE(eventually([&] {
        const auto apps = look().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.isPlayingAudio; });
    }, 20.0));

    // A change saved: the state names the player and nothing of the devices.
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    std::string saved;
    ASSERT_TRUE(eventually([&] {
        std::ifstream file(TolvanHomeFolders(home.path()).configuration / "state.json");
        saved.assign(std::istreambuf_iterator<char>(file), {});
        return saved.find(pipeWirePlayer) != std::string::npos;
    }, 20.0));
    EXPECT_EQ(saved.find("\"pipewire"), std::string::npos) << saved;

    // Soloed out, the radio is silent on both members; nothing is left
    // that the Solo cannot silence.
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] {
        const auto now = look();
        return now.soloUnmutedAppIDs && now.soloUnmutedAppIDs->empty();
    }, 10.0)) << kelmar::json::dump(look().toJSON());
    EXPECT_TRUE(eventually([&] { return headphones->rms(0.2) < 0.0005; }, 10.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) > toneLevel / 2; }, 20.0));
    EXPECT_TRUE(eventually([&] { return speakers->level(radioTone, 0.2) > toneLevel / 2; }, 20.0));
    look();

    EXPECT_TRUE(strangers.empty()) << *strangers.begin();
    EXPECT_TRUE(tapWorkersOf(service->pid(), "pipewire").empty());
    EXPECT_EQ(logged("self-heal"), 0u);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 1.0}).ok);
}

// A Solo never ends another client's stream, nor its connection: with a call
// nobody controls playing to the headphones (pw-cat in the role of
// communication, sent there with --target, resampled from 16 kHz) and a
// radio there too, a Solo ended (cleared, moved to another application and
// then cleared, or let go), with or without the call's tap rebuilt during
// it, with or without a combine sink over both devices, leaves every client
// running 3 s later, each heard at its level before the Solo on its device.
// A second process of the call's that comes and goes during the Solo
// rebuilds the call's tap: the links between the call's hold sink and the
// headphones are made anew, and a hold sink that drove the headphones' group
// ran alone meanwhile at the period the call asks for, then at the
// headphones' again, which PipeWire 0.3.65 can answer by leaving the call
// linked and running with its buffers never taken. The daemon gives the
// number of an object removed to the next one made: a hold sink another tool
// removed must never be destroyed by the number it had, and is made again,
// its streams held meanwhile, rather than their fall to the default output
// taken for a user's move.
enum class SoloEnd { cleared, movedThenCleared, letGo };
enum class DuringTheSolo { nothing, rebuild, holdRemoved };
struct SoloEndCase {
    std::string name;
    SoloEnd end;
    DuringTheSolo during;
    bool combineSink;
};

class PipeWireEndToEndSoloEnd : public PipeWireEndToEnd, public ::testing::WithParamInterface<SoloEndCase> {};

TEST_P(PipeWireEndToEndSoloEnd, LeavesEveryClientRunningWhereItPlayed)
{
    const SoloEndCase& c = GetParam();
    constexpr const char* call = "org.example.Call";
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660, callTone = 550;
    // The call's sound: a minute of a tone, mono, as pw-cat reads it from a file.
    const auto wav = home / "call.wav";
    writeToneWave(wav, callTone, toneLevel, 16000, 1, 60);
    const auto playCall = [&](const std::string& output) {
        // Its report (line by line, so a failure shows where it stands) says
        // how many buffers it has queued and free.
        return std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{"stdbuf", "-oL", "pw-cat", "--playback",
            "--media-role", "Communication", "--target", "headphones", "-v", "-P",
            std::string("{ application.id = ") + call + " application.name = Call }", wav.string()},
            std::vector<std::string>{}, home / output);
    };
    // A combine sink over both devices, as a desktop's tools load it: its
    // streams play to both, in their groups.
    struct Unload {
        PrivatePipeWire* graph;
        std::string module;
        ~Unload()
        {
            if (!module.empty()) graph->capture("pactl unload-module " + module);
        }
    } combined{graph, {}};
    if (c.combineSink) {
        const std::string index = graph->capture("pactl load-module module-combine-sink sink_name=combined slaves=speakers,headphones");
        combined.module = index.substr(0, index.find('\n'));
        ASSERT_FALSE(combined.module.empty());
        ASSERT_TRUE(eventually([&] { return !graph->nodeID("combined").empty(); }, 20.0));
    }
    MachinePauses pauses;
    auto calling = playCall("call.out");
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(eventually([&] { return headphones->level(callTone, 0.2) > toneLevel / 2; }, 20.0));
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    const double callLevel = headphones->level(callTone, 0.5);
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::count_if(apps.begin(), apps.end(), [&](const AppLiveStatus& app) {
            return (app.id == call || app.id == radio) && app.isPlayingAudio;
        }) == 2;
    }, 20.0));

    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] { return headphones->rms(0.2) < 0.0005; }, 20.0)) << "the Solo left the others audible";
    std::unique_ptr<PrivatePipeWire::Process> secondProcess, lateClient;
    switch (c.during) {
    case DuringTheSolo::nothing:
        break;
    case DuringTheSolo::rebuild:
        secondProcess = playCall("call-2.out");
        EXPECT_TRUE(eventually([&] { return logged("self-heal rebuilding " + std::string(call)) > 0; }, 20.0))
            << "the call's tap was not rebuilt";
        secondProcess.reset();
        break;
    case DuringTheSolo::holdRemoved: {
        const std::string hold = graph->nodeID("tolvan.hold.Tolvan_" + std::string(call));
        ASSERT_FALSE(hold.empty()) << graph->capture("pw-cli ls Node");
        graph->capture("pw-cli destroy " + hold);
        lateClient = graph->playTone("org.example.Late", "Late", 770, toneLevel / 4, "speakers");
        break;
    }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    switch (c.end) {
    case SoloEnd::cleared:
        ASSERT_TRUE(send(TolvanRequest::SetSoloApps{{}}).ok);
        break;
    case SoloEnd::movedThenCleared:
        ASSERT_TRUE(send(TolvanRequest::SetSoloApps{{radio}}).ok);
        EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
        ASSERT_TRUE(send(TolvanRequest::SetSoloApps{{}}).ok);
        break;
    case SoloEnd::letGo:
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
        break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(calling->running()) << procFile(home / "call.out");
    EXPECT_TRUE(radioPlays->running());
    EXPECT_TRUE(tone->running());
    if (lateClient) {
        EXPECT_TRUE(lateClient->running());
    }
    EXPECT_TRUE(eventually([&] { return std::fabs(headphones->level(callTone, 0.5) - callLevel) < 0.03; }, 20.0))
        << "the call is not back at its level " << callLevel << " on the headphones but at "
        << headphones->level(callTone, 0.5) << "\n" << graph->capture("pw-link -l") << graph->capture("pw-metadata")
        << "call.out:\n" << procFile(home / "call.out") << pauses.describe();
    EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
    EXPECT_TRUE(settles(*speakers, toneLevel));
    EXPECT_LT(absentLevel(*speakers, callTone), 0.005) << "the call plays on the speakers";
}

std::vector<SoloEndCase> soloEndCases()
{
    std::vector<SoloEndCase> cases;
    const std::pair<const char*, SoloEnd> ends[] = {
        {"Cleared", SoloEnd::cleared}, {"MovedThenCleared", SoloEnd::movedThenCleared}, {"LetGo", SoloEnd::letGo}};
    for (const bool combineSink : {false, true})
        for (const auto& [endName, end] : ends)
            for (const DuringTheSolo during : {DuringTheSolo::nothing, DuringTheSolo::rebuild})
                cases.push_back({std::string(endName) + (during == DuringTheSolo::rebuild ? "AfterARebuild" : "")
                        + (combineSink ? "BesideACombineSink" : ""),
                    end, during, combineSink});
    cases.push_back({"ClearedAfterItsHoldWasRemoved", SoloEnd::cleared, DuringTheSolo::holdRemoved, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ends, PipeWireEndToEndSoloEnd, ::testing::ValuesIn(soloEndCases()),
    [](const auto& info) { return info.param.name; });

// A Solo's reply waits until the applications it leaves out are silent,
// and holds up no other request meanwhile: with the worker of the controlled
// radio stopped (it cannot say that its silence is in force), a status
// asked for after the Solo shows it before the Solo has given up on the
// worker, and a ping after that is answered while the Solo's reply still
// waits.
TEST_F(PipeWireEndToEnd, ASoloWaitingForAWorkerHoldsUpNoOtherRequest)
{
    constexpr const char* soloGaveUp = "the applications a Solo leaves out were not all silent within a second";
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 1.0}).ok);
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.engaged; });
    }, 20.0));
    const auto workers = tapWorkersOf(service->pid(), radio);
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_EQ(::kill(workers.front(), SIGSTOP), 0);
    struct Resumed {
        pid_t pid;
        ~Resumed() { ::kill(pid, SIGCONT); } // whatever the test's outcome
    } resumed{workers.front()};

    auto solo = std::async(std::launch::async, [&] { return send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}); });
    EXPECT_TRUE(eventually([&] {
        const auto soloed = status().soloAppIDs.value_or(std::vector<std::string>{});
        return std::find(soloed.begin(), soloed.end(), pipeWirePlayer) != soloed.end();
    }, 20.0));
    // The Solo gives up on the stopped worker after a second, and says so.
    EXPECT_EQ(logged(soloGaveUp), 0u) << "the status waited for the Solo";
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
    EXPECT_EQ(solo.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the Solo was answered first";

    ::kill(workers.front(), SIGCONT);
    EXPECT_TRUE(solo.get().ok);
    EXPECT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) < 0.005; }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
}

TEST_F(PipeWireEndToEnd, AnEqualiserCutShowsInTheSpectrum)
{
    // The 500 Hz band cut by 12 dB takes the 440 Hz tone down with it.
    const std::string settings = kelmar::EQ10Settings({0, 0, 0, 0, -12, 0, 0, 0, 0, 0}, 0, true).toJSON().dump();
    kelmar::ChainSettings chain;
    chain.slots.emplace_back("eq", kelmar::EffectKind::eq10, "EQ", false,
        std::vector<std::uint8_t>(settings.begin(), settings.end()));
    ASSERT_TRUE(send(TolvanRequest::SetAppChain{pipeWirePlayer, chain}).ok);
    EXPECT_TRUE(eventually([&] {
        const double heard = speakers->level(440, 0.2);
        return heard > toneLevel * 0.1 && heard < toneLevel * 0.5;
    }, 20.0));
}

// A controlled application whose worker is killed is held while a new
// worker takes over, time after time: never heard above its setting
// meanwhile (a muted one stays below -60 dB throughout, one turned down to
// half never nears its own level), and heard at its setting again once the
// new worker plays it. A worker killed from outside counts as no crash, so
// each is replaced at once; the backend's own test kills one twenty times.
struct KilledWorkerCase {
    const char* name;
    bool muted;
    double heard; // the level it is heard at from its worker
    float ceiling; // the highest peak allowed while its workers are killed
};

class PipeWireEndToEndKilledWorker : public PipeWireEndToEnd, public ::testing::WithParamInterface<KilledWorkerCase> {};

TEST_P(PipeWireEndToEndKilledWorker, TheApplicationIsNeverHeardAboveItsSettingAndComesBack)
{
    const KilledWorkerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(settlePlayer(c.muted, c.heard));
    speakers->peakSinceLastCall();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<pid_t> workers;
        ASSERT_TRUE(eventually([&] { return !(workers = tapWorkersOf(service->pid(), pipeWirePlayer)).empty(); }, 40.0));
        for (const pid_t worker : workers) ::kill(worker, SIGKILL);
        std::vector<pid_t> replacements;
        ASSERT_TRUE(eventually([&] {
            replacements = tapWorkersOf(service->pid(), pipeWirePlayer);
            return !replacements.empty() && std::find(workers.begin(), workers.end(), replacements.front()) == workers.end();
        }, 40.0));
        if (!c.muted) {
            EXPECT_TRUE(settles(*speakers, c.heard));
        }
    }
    EXPECT_LT(speakers->peakSinceLastCall(), c.ceiling);
    if (c.muted) {
        ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
        EXPECT_TRUE(settles(*speakers, toneLevel));
    }
}

// At half volume the tone is a quarter of its level (the fader's law).
INSTANTIATE_TEST_SUITE_P(Settings, PipeWireEndToEndKilledWorker,
    ::testing::Values(KilledWorkerCase{"Muted", true, 0.0, 0.001f},
        KilledWorkerCase{"TurnedDown", false, toneLevel / 4, static_cast<float>(toneLevel / 4 * 1.25)}),
    [](const auto& info) { return std::string(info.param.name); });

// How long the threads of the processes `pids` have waited, in all, for a
// processor while they could run (the kernel's run-queue delay); none
// where the kernel does not say.
std::optional<std::chrono::nanoseconds> waitedForAProcessor(const std::vector<pid_t>& pids)
{
    std::chrono::nanoseconds waited{0};
    for (const pid_t pid : pids) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
            std::ifstream stat(task.path() / "schedstat");
            long long running = 0, waiting = 0;
            if (!(stat >> running >> waiting)) return std::nullopt;
            waited += std::chrono::nanoseconds(waiting);
        }
        if (error) return std::nullopt;
    }
    return waited;
}

// A worker killed outright (kill -9: a plug-in that crashes its host, the
// out-of-memory killer) costs its application the hand-over to the spare
// and nothing more, kill after kill: a turned-down application is at its
// level again within 0.15 s of each kill, and the health pass never has a
// tap to rebuild. The application is a player of a 44.1 kHz file (pw-play,
// which asks the graph for its file's rate), a stream that a move to
// another driver and back can leave silent. Each kill is a trial of its
// own, made once the next spare is connected to the graph, so that each is
// a hand-over to a spare. The hand-over is ordinary processes' work (the
// service notices the death, the spare makes and links its tap through the
// daemon), and so is this process's hearing of the speakers' monitor; so
// the kills are judged by what is heard through which the service, the
// spare and the daemon waited for a processor for less than 20 ms in all
// (over the 0.15 s a hand-over may take) and this process was never stopped
// from outside (a machine loaded beyond its processors holds every ordinary
// process up, and what its monitor hears then is a glitch here and there
// and cycles missed). After every other kill the application is at its
// level again once the machine lets it be heard, and the health pass,
// which rebuilds a tap that carries nothing for 2 s, never has a tap to
// rebuild.
TEST_F(PipeWireEndToEnd, AWorkerKilledOutrightCostsItsApplicationOnlyTheHandOver)
{
    constexpr int kills = 20;
    const double heard = toneLevel / 4; // at half volume (the fader's law)
    constexpr double window = 0.02;
    constexpr double handOver = 0.15, judgedFor = 0.5, loadedFor = 2.0;
    constexpr auto mostWaited = std::chrono::milliseconds(20);
    const std::filesystem::path file = home / "player.wav";
    writeToneWave(file, 440, toneLevel, 44100, 2, static_cast<std::uint32_t>(30 + 3 * kills));
    tone.reset();
    tone = std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{"pw-play", "--target", "speakers", "-P",
        std::string("{ application.id=") + pipeWirePlayer + " application.name=Player }", file.string()},
        graph->environment(), home / "player.out");
    ASSERT_NO_FATAL_FAILURE(settlePlayer(false, heard));
    const auto connected = [&](pid_t pid) {
        return graph->capture("pw-cli ls Client").find("pipewire.sec.pid = \"" + std::to_string(pid) + "\"")
            != std::string::npos;
    };
    // A wake of a thread that sleeps 10 ms coming more than 20 ms late.
    MachinePauses stopped(std::chrono::milliseconds(30));
    int judged = 0;
    std::ostringstream costs;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        std::vector<pid_t> workers, spares;
        ASSERT_TRUE(eventually([&] {
            workers = tapWorkersOf(service->pid(), pipeWirePlayer);
            spares = spareWorkersOf(service->pid());
            return workers.size() == 1 && spares.size() == 1 && connected(spares.front());
        }, 40.0));
        const std::vector<pid_t> handing{service->pid(), spares.front(), graph->daemonPID()};
        const auto waitedBefore = waitedForAProcessor(handing);
        const auto killedAt = std::chrono::steady_clock::now();
        ::kill(workers.front(), SIGKILL);
        // The windows heard over `seconds` after the kill, and what the kill
        // cost: from it to the first window at its level after the
        // hand-over's silence (a hand-over shorter than a window may leave
        // no window silent); none when it never came back.
        std::vector<std::pair<double, double>> windows;
        std::optional<double> cost;
        const auto hear = [&](double seconds) {
            windows = speakers->toneWindowsAfter(killedAt, seconds, 440, window);
            auto silent = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.second < heard / 2; });
            if (silent == windows.end()) silent = windows.begin();
            const auto back = std::find_if(silent, windows.end(), [&](const auto& w) { return w.second > heard * 0.8; });
            cost = back == windows.end() ? std::nullopt : std::optional(back == windows.begin() ? 0.0 : back->first);
        };
        // What they waited through the time a hand-over may take.
        speakers->toneWindowsAfter(killedAt, handOver, 440, window);
        const auto waitedAfter = waitedForAProcessor(handing);
        hear(judgedFor);
        const auto handOverEnd = killedAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(cost.value_or(judgedFor)));
        const auto pauses = stopped.pauses();
        const bool wasStopped
            = std::any_of(pauses.begin(), pauses.end(), [&](const auto& p) { return p.to > killedAt && p.from < handOverEnd; });
        const bool waited = waitedBefore && waitedAfter && *waitedAfter - *waitedBefore >= mostWaited;
        const bool loaded = wasStopped || waited;
        if (loaded && !cost) hear(loadedFor);
        ASSERT_FALSE(windows.empty()) << "the speakers' monitor heard nothing";
        std::ostringstream levels;
        for (const auto& [at, level] : windows) levels << " " << std::lround(at * 1000) << ":" << std::lround(level * 1000);
        costs << " " << (cost ? std::to_string(std::lround(*cost * 1000)) : "-") << (loaded ? "*" : "");
        if (loaded) {
            EXPECT_TRUE(eventually([&] { return speakers->level(440, 0.2) > heard * 0.8; }, 20.0))
                << "not at its level again (ms:level/1000):" << levels.str();
            continue;
        }
        if (!cost) {
            ADD_FAILURE() << "not at its level within " << judgedFor << " s of the kill (ms:level/1000):" << levels.str();
            continue;
        }
        // Heard on after it.
        std::vector<double> after;
        for (const auto& [at, level] : windows)
            if (at >= *cost) after.push_back(level);
        std::nth_element(after.begin(), after.begin() + static_cast<long>(after.size() / 2), after.end());
        EXPECT_GT(after[after.size() / 2], heard * 0.8) << "silent again after the hand-over:" << levels.str();
        ++judged;
        EXPECT_LE(*cost, handOver) << "longer than a hand-over (ms:level/1000):" << levels.str();
    }
    std::cerr << judged << " of " << kills << " kills judged for the length of the hand-over; at its level after each"
              << " (ms; * where the service, the spare or the daemon waited for a processor, or this process was stopped):"
              << costs.str() << "\n";
    EXPECT_TRUE(tone->running()) << "the player stopped";
    EXPECT_EQ(logged("self-heal"), 0u);
}

// Killing a muted application's worker silences nothing but that
// application: an uncontrolled radio and a turned-down application playing
// to the same device are heard at their levels kill after kill (7 s apart),
// by two recorders of the device's monitor, each a pw-record process of its
// own started well before the first kill: from each kill until 2 s after it
// (the replacement plays within a few hundred milliseconds), never more than
// 50 ms below half their level in both at once. A hold sink that drove the
// device took the device and every application on it along when its worker
// died (to drive alone) and when the next worker linked it again, and
// PipeWire 0.3.65 can leave a client moved so silent for seconds. A spell
// that begins later than that is a cycle the loaded machine missed, not the
// kill's, and is only reported; so is one through which the application's
// own client did not run (the graph's profiler says its process missed at
// least half of the spell's cycles of the device, in the spell or half a
// second either side: the recorders' frames place it only so closely): the
// stand-ins are ordinary clients, not real-time, and a loaded machine
// leaves one of them unscheduled for a tenth of a second at any moment,
// kill or not. A client that is moved, unlinked or left silent finishes
// its cycles, or has none, and is judged. A kill between which and the next this
// process was stopped from outside is not judged: the graph's daemon was
// stopped too, and on resuming its sinks run every cycle they missed back
// to back, faster than the clients can play (the test waits until the
// recorders hear the device in real time again before the next kill).
TEST_F(PipeWireEndToEnd, KillingAMutedApplicationsWorkerNeverSilencesTheOthersOnItsDevice)
{
    constexpr int kills = 12;
    constexpr auto between = std::chrono::seconds(7);
    constexpr const char* radio = "org.example.Radio";
    constexpr const char* quieter = "org.example.Quieter";
    // Whole cycles in a 10 ms window, so neither leaks into the other's.
    const std::vector<double> tones{600, 900};
    // At half volume a quarter of its level (the fader's law).
    const std::vector<double> levels{toneLevel / 2, toneLevel / 4};
    MachinePauses pauses;
    const auto radioPlays = graph->playTone(radio, "Radio", tones[0], toneLevel / 2, "speakers");
    const auto quieterPlays = graph->playTone(quieter, "Quieter", tones[1], toneLevel, "speakers");
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{quieter, 0.5}).ok);
    ASSERT_TRUE(eventually([&] { return absentLevel(*speakers, 440) < 0.0005; }, 20.0));
    ASSERT_TRUE(settles(*speakers, levels[0], tones[0]));
    ASSERT_TRUE(settles(*speakers, levels[1], tones[1]));
    // The device drives its own cycles, and those of every application on
    // it, the muted one's hold sink among them: the cycles it began as a
    // driver over a second.
    {
        PipeWireProfiler profiler;
        ASSERT_TRUE(profiler.connected());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        profiler.takeDriverCycles("speakers");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_GT(profiler.takeDriverCycles("speakers").finished, 0u)
            << "another node drives the speakers\n" << graph->capture("pw-link -l");
    }
    // Which of the others' own clients missed the device's cycles, and when.
    PipeWireProfiler profiler;
    ASSERT_TRUE(profiler.connected());
    const std::vector<std::string> clients{std::string("tone.") + radio, std::string("tone.") + quieter};
    std::vector<std::unique_ptr<MonitorRecording>> recorders;
    for (const char* name : {"first.raw", "second.raw"})
        recorders.push_back(std::make_unique<MonitorRecording>("speakers", home / name, graph->environment()));
    // Each hears the device for a while before the first kill.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(recorders.begin(), recorders.end(), [](const auto& r) { return r->frames() >= MonitorRecording::rate; });
    }, 20.0)) << "pw-record did not record the speakers";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Whether the recorders hear the device in real time: a second's worth
    // of frames in a second, give or take a tenth.
    const auto inRealTime = [&] {
        const std::size_t before = recorders[0]->frames();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double heard = static_cast<double>(recorders[0]->frames() - before) / MonitorRecording::rate;
        return heard > 0.9 && heard < 1.1;
    };
    // Where each recorder was at each kill, when each was, and the kills not judged.
    std::vector<std::vector<std::size_t>> marks(recorders.size());
    std::vector<std::chrono::steady_clock::time_point> killedAt;
    std::set<int> stopped;
    auto next = std::chrono::steady_clock::now();
    auto last = next;
    for (int kill = 0; kill < kills; ++kill) {
        std::vector<pid_t> workers;
        ASSERT_TRUE(eventually([&] { return !(workers = tapWorkersOf(service->pid(), pipeWirePlayer)).empty(); }, 40.0))
            << "no worker to kill at kill " << kill;
        std::this_thread::sleep_until(next);
        if (kill > 0 && !pauses.since(last).empty()) {
            stopped.insert(kill - 1);
            eventually(inRealTime, 120.0);
        }
        for (std::size_t r = 0; r < recorders.size(); ++r) marks[r].push_back(recorders[r]->frames());
        last = std::chrono::steady_clock::now();
        killedAt.push_back(last);
        for (const pid_t worker : workers) ::kill(worker, SIGKILL);
        next = last + between;
    }
    std::this_thread::sleep_until(next);
    if (!pauses.since(last).empty()) stopped.insert(kills - 1);
    for (auto& recorder : recorders) {
        EXPECT_TRUE(recorder->running()) << "a recorder ended";
        recorder->stop();
    }
    ASSERT_LT(stopped.size(), static_cast<std::size_t>(kills)) << "every kill was stopped from outside" << pauses.describe();

    // Each recorder's spells of each application below half its level, as
    // (kill, seconds after it, ms long).
    struct Spell {
        int kill;
        double after;
        double milliseconds;
    };
    const std::vector<std::string> names{"the radio", "the turned-down application"};
    std::vector<std::vector<std::vector<Spell>>> spells(recorders.size(), std::vector<std::vector<Spell>>(tones.size()));
    for (std::size_t r = 0; r < recorders.size(); ++r) {
        const auto heard = recorders[r]->windowLevels(tones);
        ASSERT_GE(heard[0].size() * MonitorRecording::window, marks[r].back()) << "recorder " << r + 1 << " heard too little";
        const auto spellAt = [&](std::size_t app, std::size_t start, std::size_t length) {
            const std::size_t frame = start * MonitorRecording::window;
            int kill = -1;
            while (kill + 1 < kills && marks[r][static_cast<std::size_t>(kill + 1)] <= frame) ++kill;
            const std::size_t from = kill < 0 ? 0 : marks[r][static_cast<std::size_t>(kill)];
            spells[r][app].push_back({kill, static_cast<double>(frame - from) / MonitorRecording::rate,
                static_cast<double>(length * MonitorRecording::window) * 1000 / MonitorRecording::rate});
        };
        const auto longEnough = [](std::size_t run) { return run * MonitorRecording::window * 1000 > 50 * MonitorRecording::rate; };
        for (std::size_t app = 0; app < tones.size(); ++app) {
            // The recorder's first half second is its own start.
            std::size_t run = 0;
            for (std::size_t w = MonitorRecording::rate / 2 / MonitorRecording::window; w < heard[app].size(); ++w) {
                if (heard[app][w] < levels[app] / 2) {
                    ++run;
                    continue;
                }
                if (longEnough(run)) spellAt(app, w - run, run);
                run = 0;
            }
            if (longEnough(run)) spellAt(app, heard[app].size() - run, run);
        }
    }
    // How long the application's own client missed the device's cycles
    // around a spell (seconds after a kill, and ms long).
    std::vector<std::vector<PipeWireProfiler::Stall>> stalls;
    for (const auto& client : clients) stalls.push_back(profiler.takeStalls(client));
    const auto missedAround = [&](std::size_t app, int kill, double after, double milliseconds) {
        const auto at = killedAt[static_cast<std::size_t>(kill)].time_since_epoch();
        const auto nanoseconds = [](double seconds) { return static_cast<std::int64_t>(seconds * 1e9); };
        const std::int64_t from = std::chrono::duration_cast<std::chrono::nanoseconds>(at).count()
            + nanoseconds(after - 0.5);
        const std::int64_t to = from + nanoseconds(1.0 + milliseconds / 1000);
        std::int64_t missed = 0;
        for (const auto& stall : stalls[app])
            missed += std::max<std::int64_t>(0, std::min(stall.to, to) - std::max(stall.from, from));
        return static_cast<double>(missed) / 1e6;
    };
    // The device's silence is in both recordings at the same moment.
    for (std::size_t app = 0; app < tones.size(); ++app)
        for (const Spell& first : spells[0][app])
            for (const Spell& second : spells[1][app]) {
                if (first.kill != second.kill || std::fabs(first.after - second.after) >= 0.5) continue;
                std::ostringstream spell;
                spell << "both recorders heard " << names[app] << " below its level for "
                      << std::max(first.milliseconds, second.milliseconds) << " ms, " << first.after << " s after kill "
                      << first.kill;
                if (first.kill < 0 || first.after >= 2.0) {
                    std::cerr << "not the kill's: " << spell.str() << "\n";
                    continue;
                }
                if (stopped.count(first.kill) != 0) {
                    std::cerr << "not judged: " << spell.str() << ", while this process was stopped from outside"
                              << pauses.describe() << "\n";
                    continue;
                }
                const double milliseconds = std::max(first.milliseconds, second.milliseconds);
                const double missed = missedAround(app, first.kill, std::min(first.after, second.after), milliseconds);
                if (missed >= milliseconds / 2) {
                    std::cerr << "not the kill's: " << spell.str() << ", while its own client missed " << missed
                              << " ms of the device's cycles\n";
                    continue;
                }
                ADD_FAILURE() << spell.str() << " (its own client missed " << missed << " ms of the device's cycles then)"
                              << pauses.describe();
            }
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// A muted application whose tap cannot be made (here no worker can start at
// all: every one the service launches exits at once) is held silent by the
// service itself, as it stays when its worker dies, through every attempt
// to make its tap again; never direct. Unmuted, it is heard again.
TEST_F(PipeWireEndToEnd, AMutedApplicationWhoseTapCannotBeMadeIsHeldSilent)
{
    stopService();
    ASSERT_TRUE(settles(*speakers, toneLevel));
    ASSERT_TRUE(startService({std::string(IsolatedTolvanTapProvider::workerExecutableVariable) + "=/bin/false"}));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0)) << "heard while muted";
    const auto health = status().health;
    EXPECT_TRUE(std::any_of(health.begin(), health.end(), [](const auto& event) { return event.kind == "tap-failure"; }))
        << "a tap was made after all";
    // Three health passes and the attempts to make its tap again.
    speakers->peakSinceLastCall();
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_LT(speakers->peakSinceLastCall(), toneLevel / 1000) << "above -60 dB of its level while muted";
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// A second copy of the service started while one runs (a second login item,
// a hand-started one) stops before it reaches the audio system: the hold
// sinks and held streams are the running service's, and a copy that took
// them over would end them as it exits, letting a muted application be heard.
TEST_F(PipeWireEndToEnd, ASecondServiceStartedBesideTheFirstLeavesAMutedApplicationSilent)
{
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    const std::string hold = holdSinkName();
    ASSERT_FALSE(hold.empty());
    speakers->peakSinceLastCall();
    auto second = spawnService();
    EXPECT_EQ(second->wait(20.0), 0);
    EXPECT_EQ(logged("Tolvan service: another instance already owns the runtime; exiting"), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(speakers->peakSinceLastCall(), 0.001f) << "heard while muted";
    EXPECT_EQ(holdSinkName(), hold);
    EXPECT_EQ(logged("taking over the hold sink"), 0u);
    // The runtime folder is made before the audio system is reached, so the
    // record of the hold sinks is written from the first one on.
    EXPECT_EQ(logged("cannot record the hold sinks kept"), 0u);
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// The service keeps a spare worker started (named as a spare, connected to
// the graph without a node of its own); when a controlled application's
// worker dies, the spare takes over, from then on named and described for
// that application as a worker started for it is, and a new spare is
// started. A spare that dies is replaced without touching any application,
// and the last one ends with the service.
TEST_F(PipeWireEndToEnd, TheSpareWorkerReplacesAWorkerThatDiesAndIsReplacedInTurn)
{
    const auto comm = [](pid_t pid) { return procFile("/proc/" + std::to_string(pid) + "/comm"); };
    // What the graph's tools (pw-cli info, pw-dump) call the process's
    // connection, and how many nodes that connection made.
    struct Client {
        std::string name;
        int nodes = 0;
    };
    const auto clientOf = [&](pid_t pid) {
        const auto dump = nlohmann::json::parse(graph->capture("pw-dump"), nullptr, false);
        const auto objects = dump.is_array() ? dump : nlohmann::json::array();
        const auto props = [](const nlohmann::json& object) {
            return object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        };
        Client client;
        int id = -1;
        for (const auto& object : objects)
            if (object.value("type", "") == "PipeWire:Interface:Client" && props(object).value("pipewire.sec.pid", 0) == pid) {
                id = object.value("id", -1);
                client.name = props(object).value("application.name", "");
            }
        for (const auto& object : objects)
            if (object.value("type", "") == "PipeWire:Interface:Node" && props(object).value("client.id", -2) == id)
                ++client.nodes;
        return client;
    };

    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel / 4));
    std::vector<pid_t> workers, spares;
    // A spare's command line is there from its start; its name once its
    // program has loaded, and its client once it has reached the graph.
    ASSERT_TRUE(eventually([&] {
        workers = tapWorkersOf(service->pid(), pipeWirePlayer);
        spares = spareWorkersOf(service->pid());
        return workers.size() == 1 && spares.size() == 1 && comm(spares.front()) == "Tolvan spare\n"
            && !clientOf(spares.front()).name.empty();
    }, 40.0));
    const pid_t spare = spares.front();
    EXPECT_EQ(comm(spare), "Tolvan spare\n");
    EXPECT_EQ(clientOf(spare).name, "Tolvan tap worker (spare)");
    EXPECT_EQ(clientOf(spare).nodes, 0) << "a spare makes no node";
    EXPECT_EQ(clientOf(workers.front()).name, std::string("Tolvan tap worker for ") + pipeWirePlayer);
    EXPECT_GT(clientOf(workers.front()).nodes, 0);

    ::kill(workers.front(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return tapWorkersOf(service->pid(), pipeWirePlayer) == std::vector<pid_t>{spare}; }, 40.0))
        << "the spare is the replacement";
    EXPECT_TRUE(settles(*speakers, toneLevel / 4));
    EXPECT_EQ(comm(spare), "Tolvan Player\n");
    EXPECT_TRUE(workerTakesProcess(spare, tone->pid())) << procFile("/proc/" + std::to_string(spare) + "/cmdline");
    // Its client is named anew as it takes over, which the graph's tools
    // may show a moment after the spare plays.
    EXPECT_TRUE(eventually([&] { return clientOf(spare).name == std::string("Tolvan tap worker for ") + pipeWirePlayer; }, 20.0))
        << clientOf(spare).name;

    pid_t next = 0;
    ASSERT_TRUE(eventually([&] {
        spares = spareWorkersOf(service->pid());
        return spares.size() == 1 && spares.front() != spare;
    }, 40.0)) << "a new spare follows";
    next = spares.front();
    speakers->peakSinceLastCall();
    ::kill(next, SIGKILL);
    ASSERT_TRUE(eventually([&] {
        spares = spareWorkersOf(service->pid());
        return spares.size() == 1 && spares.front() != next;
    }, 40.0)) << "a spare that dies is replaced";
    EXPECT_TRUE(settles(*speakers, toneLevel / 4));
    EXPECT_EQ(tapWorkersOf(service->pid(), pipeWirePlayer), std::vector<pid_t>{spare}) << "no application is touched";
    EXPECT_LT(speakers->peakSinceLastCall(), toneLevel / 4 * 1.25);

    const pid_t last = spares.front();
    stopService();
    const auto ended = [](pid_t pid) {
        // Gone, or a zombie its new parent has yet to reap.
        const std::string stat = procFile("/proc/" + std::to_string(pid) + "/stat");
        const auto state = stat.rfind(") ");
        return stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0);
    };
    EXPECT_TRUE(eventually([&] { return ended(last); }, 20.0)) << "the spare ends with the service";
}

// The service, not the worker, holds a muted application's stream; stopped
// while no worker runs, it still sends the stream back to its device.
TEST_F(PipeWireEndToEnd, StoppingTheServiceWhileTheWorkerIsDeadReleasesTheStream)
{
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] { return !(workers = tapWorkersOf(service->pid(), pipeWirePlayer)).empty(); }, 40.0));
    for (const pid_t worker : workers) ::kill(worker, SIGKILL);
    stopService();
    EXPECT_EQ(graph->capture("pw-metadata -n default").find("tolvan."), std::string::npos)
        << graph->capture("pw-metadata -n default");
}

// An application that restarts (a new process of the same application)
// while controlled is never heard above what the user set: not at all while
// muted, also when its old process had gone long enough for its tap to be
// released, and not at its own level while turned down, on a device or a
// group.
TEST_F(PipeWireEndToEnd, ARestartedApplicationIsNeverHeardAboveItsSetting)
{
    // Null sinks are virtual, which no group takes: these two pass for USB.
    for (const char* name : {"usb-left", "usb-right"}) ASSERT_TRUE(graph->addSink(name, name, 2, "device.bus=usb"));
    PipeWireMonitor usbLeft("usb-left");
    OutputGroup group;
    group.id = "pair";
    group.name = "Pair";
    for (const char* uid : {"usb-left", "usb-right"}) group.members.push_back({uid, 1.0, false});
    const TolvanReply saved = send(TolvanRequest::SaveGroup{group});
    ASSERT_TRUE(saved.ok) << saved.message;

    struct Case {
        const char* name;
        double volume;
        bool muted, toGroup, afterAPause;
    };
    // The requests have all taken effect: the application's one worker (no
    // rebuild for an earlier request still on its way) plays it on `device`
    // (or, `untappedToo`, it plays there uncontrolled), heard there at
    // `level` and not on the speakers when that is another device. A level
    // heard once is no proof: a worker about to be replaced can play it.
    const auto heardOnlyOn = [&](const std::string& device, PipeWireMonitor& monitor, double level, bool untappedToo) {
        return eventually([&] {
            const auto apps = status().apps;
            const auto app = std::find_if(apps.begin(), apps.end(), [](const AppLiveStatus& a) { return a.id == pipeWirePlayer; });
            if (app == apps.end() || app->tapOutputUID.value_or(untappedToo ? device : "") != device
                || tapWorkersOf(service->pid(), pipeWirePlayer).size() > (app->tapOutputUID ? 1u : 0u))
                return false;
            const bool heardThere = level == 0.0 ? monitor.rms(0.2) < 0.0005 : std::fabs(monitor.level(440, 0.2) - level) < 0.015;
            return heardThere && (&monitor == speakers.get() || speakers->rms(0.2) < 0.0005);
        }, 20.0);
    };
    for (const Case& c : {Case{"muted", 1.0, true, false, false}, Case{"turned down", 0.5, false, false, false},
             Case{"muted on a group", 1.0, true, true, false}, Case{"turned down on a group", 0.5, false, true, false},
             Case{"muted, after a pause", 1.0, true, false, true}}) {
        SCOPED_TRACE(c.name);
        PipeWireMonitor& heard = c.toGroup ? usbLeft : *speakers;
        const std::string device = c.toGroup ? group.aggregateDeviceUID() : "speakers";
        if (c.toGroup) {
            ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, device}).ok);
        }
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, c.volume}).ok);
        ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, c.muted}).ok);
        const double expected = c.muted ? 0.0 : toneLevel * c.volume * c.volume;
        ASSERT_TRUE(heardOnlyOn(device, heard, expected, false));
        heard.peakSinceLastCall();
        speakers->peakSinceLastCall();
        tone->kill(SIGKILL);
        if (c.afterAPause) {
            ASSERT_TRUE(eventually([&] { return tapWorkersOf(service->pid(), pipeWirePlayer).empty(); }, 20.0));
        }
        tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
        ASSERT_TRUE(aWorkerTakesTheTone());
        if (c.muted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else {
            EXPECT_TRUE(settles(heard, expected));
        }
        const double ceiling = c.muted ? 0.001 : expected * 1.3;
        EXPECT_LT(heard.peakSinceLastCall(), ceiling);
        if (c.toGroup) {
            EXPECT_LT(speakers->peakSinceLastCall(), 0.001);
        }
        ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 1.0}).ok);
        if (c.toGroup) {
            ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, ""}).ok);
        }
        ASSERT_TRUE(heardOnlyOn("speakers", *speakers, toneLevel, true));
    }
    EXPECT_TRUE(send(TolvanRequest::DeleteGroup{group.id}).ok);
    for (const char* name : {"usb-left", "usb-right"}) EXPECT_TRUE(graph->removeSink(name));
    EXPECT_TRUE(graph->chooseDefaultOutput("speakers"));
}

// Holds up every thread of a process but its real-time ones, as a loaded
// machine does: they are moved to one processor, where a thread of the
// test spins, and run only when nothing else would there (SCHED_IDLE). The
// real-time threads go on playing as before. Let go of on destruction.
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

    std::size_t heldThreads() const { return held_.size(); }
    std::size_t realTime = 0;

private:
    cpu_set_t one_;
    std::atomic<bool> done_{false};
    std::thread spinner_;
    std::vector<std::pair<pid_t, cpu_set_t>> held_;
};

// Most desktop applications play through the graph's PulseAudio server,
// which answers an application's request for a stream only once it sees
// the stream linked to a device; a hold sink is none to it. A controlled
// application that opens another stream (its stream is held from its first
// moment) gets it, and is heard on it at its setting: never while muted,
// never above its level while turned down. Before, the server never
// answered, and the application gave up on the stream after a while. The
// service links the waiting stream to the device until the server answers;
// on a loaded machine (here the service and the application's worker are
// held up from the moment the stream is sent to its hold sink until it has
// played a quarter second) that link outlived the answer, and the stream was
// heard through it at its own level, muted or not.
struct PulseStreamCase {
    const char* name;
    bool muted;
    double heard; // what each of its tones is heard at
    bool heldUp;
};

class PipeWireEndToEndPulseStream : public PipeWireEndToEnd, public ::testing::WithParamInterface<PulseStreamCase> {};

TEST_P(PipeWireEndToEndPulseStream, ASecondStreamOfAControlledApplicationStartsAndIsHeldAtItsSetting)
{
    const PulseStreamCase& c = GetParam();
    constexpr double second = 660;
    ASSERT_NO_FATAL_FAILURE(settlePlayer(c.muted, c.heard));
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] { return (workers = tapWorkersOf(service->pid(), pipeWirePlayer)).size() == 1; }, 20.0));
    speakers->peakSinceLastCall();
    const std::filesystem::path said = home / "pulse-tone.out";
    const auto saidSoFar = [&] {
        std::ifstream file(said);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // The new stream sent to its hold sink, as the metadata reads now (a
    // watcher of its writes may miss one: the daemon tells a write made
    // while a client binds the metadata, as the new stream's client does,
    // only to that client). The player's first stream is another.
    const std::string first = "update: id:" + graph->nodeID(std::string("tone.") + pipeWirePlayer) + " ";
    std::string metadata;
    // (The service sends a stream to its hold sink by the sink's serial.)
    const auto heldNow = [&] {
        const std::string hold = graph->serialOf("tolvan.hold.Tolvan_" + std::string(pipeWirePlayer));
        if (hold.empty()) return false;
        std::istringstream lines(metadata = graph->capture("pw-metadata -n default"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(first, 0) != 0 && line.find("key:'target.object' value:'" + hold + "'") != std::string::npos)
                return true;
        return false;
    };
    PrivatePipeWire::Process stream({PULSE_TONE_CLIENT_PATH, "--app-id", pipeWirePlayer, "--app-name", "Player",
                                        "--frequency", std::to_string(second), "--level", std::to_string(toneLevel),
                                        "--process-id", std::to_string(tone->pid())},
        graph->environment(), said);
    std::vector<std::unique_ptr<HeldUp>> heldUp;
    if (c.heldUp) {
        ASSERT_TRUE(eventually(heldNow, 20.0)) << metadata;
        for (const pid_t process : {service->pid(), workers.front()}) heldUp.push_back(std::make_unique<HeldUp>(process));
    }
    // The server's own deadline for an answer is 30 s; a started stream is answered at once.
    const std::string awaited = c.heldUp ? "played" : "playing";
    ASSERT_TRUE(eventually([&] { return saidSoFar().find(awaited) != std::string::npos || !stream.running(); }, 25.0));
    ASSERT_NE(saidSoFar().find(awaited), std::string::npos) << saidSoFar() << graphNow();
    if (c.heldUp) {
        // What the stream played meanwhile has reached the speakers' recorder.
        EXPECT_LT(speakers->peakSinceLastCall(), c.muted ? 0.001f : static_cast<float>(2 * c.heard * 1.3))
            << "the stream was heard at its own level while the service was held up";
        heldUp.clear();
    }
    if (c.muted) {
        EXPECT_LT(absentLevel(*speakers, second), 0.0005);
        EXPECT_LT(speakers->peakSinceLastCall(), 0.001);
    } else {
        EXPECT_TRUE(settles(*speakers, c.heard, second)) << speakers->level(second, 0.2) << graphNow();
        // Both tones at their setting, neither at its own level.
        EXPECT_LT(speakers->peakSinceLastCall(), static_cast<float>(2 * c.heard * 1.3));
    }
    EXPECT_TRUE(stream.running()) << saidSoFar();
}

// At half volume a tone is a quarter of its level (the fader's law).
INSTANTIATE_TEST_SUITE_P(Settings, PipeWireEndToEndPulseStream,
    ::testing::Values(PulseStreamCase{"Muted", true, 0.0, false}, PulseStreamCase{"TurnedDown", false, toneLevel / 4, false},
        PulseStreamCase{"MutedOnALoadedMachine", true, 0.0, true},
        PulseStreamCase{"TurnedDownOnALoadedMachine", false, toneLevel / 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker that is replaced while it plays (here its application restarted,
// and its tap is rebuilt for the new process) on a machine so loaded that it
// learns of its replacement late: it was heard beside the replacement, both
// reading the same hold sink, twice as loud as the application's setting,
// until it saw the replacement's links. A replacement now waits for the
// worker it replaces to say it has gone silent.
TEST_F(PipeWireEndToEnd, AWorkerLateToSeeItsReplacementIsNeverHeardBesideIt)
{
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    const double expected = toneLevel * 0.25;
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] { return (workers = tapWorkersOf(service->pid(), pipeWirePlayer)).size() == 1; }, 20.0));
    ASSERT_TRUE(settles(*speakers, expected));
    const pid_t replaced = workers.front();
    {
        HeldUp heldUp(replaced);
        ASSERT_GT(heldUp.realTime, 0u) << "the worker plays from a real-time thread";
        ASSERT_GT(heldUp.heldThreads(), 0u);
        speakers->peakSinceLastCall();
        tone->kill(SIGKILL);
        tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
        ASSERT_TRUE(aWorkerTakesTheTone());
        // Its replacement made and linked its tap meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    EXPECT_TRUE(settles(*speakers, expected));
    EXPECT_LT(speakers->peakSinceLastCall(), expected * 1.3);
}

// ---- a start of the service

enum class StartAfter { quit, stop, kill };
struct StartCase {
    const char* name;
    StartAfter after;
    bool muted; // else turned down
};

class PipeWireEndToEndStart : public PipeWireEndToEnd, public ::testing::WithParamInterface<StartCase> {};

// With the application playing, a start of the service (the first, after the
// application's Quit; after SIGTERM, as an upgrade or a restart of the
// user's session stops it, once whatever that stop left has gone; after
// kill -9, at once) never lets a muted application be heard above -60 dB
// of its level, nor a turned-down one above its level, from the service's
// first look at the graph (its log's "audio: PipeWire") until a second
// after its tap worker plays it: what the user saved is held from that look
// on. Both used to be heard at full level until the worker played, 0.8 to
// 2.4 s after the start.
TEST_P(PipeWireEndToEndStart, ASavedMuteOrLevelHoldsFromTheFirstLookAtTheGraph)
{
    const StartCase& c = GetParam();
    const double level = c.muted ? 0.0 : toneLevel * 0.25;
    ASSERT_NO_FATAL_FAILURE(settlePlayer(c.muted, level));
    switch (c.after) {
    case StartAfter::quit:
        quitService();
        ASSERT_TRUE(settles(*speakers, toneLevel));
        break;
    case StartAfter::stop:
        EXPECT_TRUE(service->terminate(30.0));
        service.reset();
        ASSERT_TRUE(eventually([&] { return tapWorkersWithHome(home.path(), pipeWirePlayer).empty(); }, 60.0));
        break;
    case StartAfter::kill:
        service->kill(SIGKILL);
        service.reset();
        break;
    }
    const std::string look = "audio: PipeWire";
    const std::size_t looksBefore = logged(look);
    service = spawnService();
    ASSERT_TRUE(eventually([&] { return logged(look) > looksBefore; }, 20.0));
    const auto looked = std::chrono::steady_clock::now();
    ASSERT_TRUE(aWorkerTakesTheTone());
    if (c.muted)
        ASSERT_TRUE(eventually([&] { return logged("tolvan: the audio system answers; the applications that need a tap are engaged") > 0; }, 20.0));
    else
        ASSERT_TRUE(settles(*speakers, level));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - looked).count() + 1.0;
    // What was played before the look was on its way: two cycles left out.
    const float peak = speakers->peakOfCyclesAfter(looked, 2, static_cast<std::size_t>(PipeWireMonitor::rate * seconds));
    EXPECT_GE(peak, 0.0f);
    const double ceiling = c.muted ? toneLevel * 1e-3 : level * 1.3;
    const auto when = [&] {
        const auto first = speakers->firstWindowAtLeast(looked, ceiling, seconds);
        return "from " + std::to_string(first.value_or(-1)) + " s after the look, for "
            + std::to_string(speakers->secondsAtLeast(looked, ceiling, seconds)) + " s";
    };
    if (c.muted)
        EXPECT_LT(peak, ceiling) << "above -60 dB of its level while muted " << when();
    else
        EXPECT_LT(peak, ceiling) << "above its level while turned down " << when();
    EXPECT_EQ(logged("pipewire: 1 muted or turned-down application(s) play at their level in Tolvan from the first look"),
        1u);
    // Its own level, which the desktop's mixers show, is its own again.
    EXPECT_TRUE(eventually([&] { return graph->capture("pactl list sink-inputs").find("Mute: no") != std::string::npos; }, 10.0));
}

INSTANTIATE_TEST_SUITE_P(Starts, PipeWireEndToEndStart,
    ::testing::Values(StartCase{"ColdMuted", StartAfter::quit, true}, StartCase{"ColdTurnedDown", StartAfter::quit, false},
        StartCase{"AfterAStopMuted", StartAfter::stop, true}, StartCase{"AfterAStopTurnedDown", StartAfter::stop, false},
        StartCase{"AfterAKillMuted", StartAfter::kill, true}, StartCase{"AfterAKillTurnedDown", StartAfter::kill, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A quit right after a start, before the tap worker of a muted or turned-down
// application plays it (the application held at its level from the first
// look, through its streams' own level), gives the application its own level
// back, as a quit does for every application: it stayed at the service's
// level for good, and muted, while nothing of Tolvan ran any longer.
class PipeWireEndToEndQuitAtStart : public PipeWireEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(PipeWireEndToEndQuitAtStart, GivesAnApplicationHeldFromTheFirstLookItsOwnLevelBack)
{
    const bool muted = GetParam();
    ASSERT_NO_FATAL_FAILURE(settlePlayer(muted, toneLevel * 0.25));
    quitService();
    ASSERT_TRUE(settles(*speakers, toneLevel));
    ASSERT_TRUE(startService());
    quitService();
    EXPECT_TRUE(settles(*speakers, toneLevel)) << graphNow();
    const std::string sinkInputs = graph->capture("pactl list sink-inputs");
    EXPECT_NE(sinkInputs.find("Mute: no"), std::string::npos) << sinkInputs;
    EXPECT_NE(sinkInputs.find("100%"), std::string::npos) << sinkInputs;
    EXPECT_EQ(graph->capture("pw-metadata").find("tolvan.own-level"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Settings, PipeWireEndToEndQuitAtStart, ::testing::Bool(),
    [](const auto& info) { return info.param ? "Muted" : "TurnedDown"; });

// ---- a restart of the service

enum class Restart { after200ms, after3s, never };

class PipeWireEndToEndRestart : public PipeWireEndToEnd, public ::testing::WithParamInterface<Restart> {};

// A stop that no quit asked for (SIGTERM: `systemctl --user restart`, an
// upgrade) and a start 0.2 s or 3 s later change nothing anyone hears: the
// workers play on until the next run's take over. Four applications, each
// heard alone: the Player muted on the speakers, where nothing may be heard;
// a radio turned down to half on its fader, on the desk; one through an LV2
// amplifier at -50 dB, in the den; one sent from the speakers to the
// headphones. From the stop until the next run's workers play every one, the
// muted one is never above -60 dB of its level, no other above its level
// (the amplified one's new worker plays once its plug-in does), none on a
// device it was not sent to, and none silent for longer than the hand-over
// from one worker to the next.
// A stop that no start follows leaves them so for a while, then lets each go
// back to the desktop at its level in Tolvan through its stream's own level
// (the Player muted there, the radio at a quarter), never silent for good.
// Each used to be let go at the stop, heard at full level, on the speakers,
// without its plug-in until the next run took it back.
TEST_P(PipeWireEndToEndRestart, ARestartChangesNothingAnyoneHearsAndAStopLeavesEachApplicationAtItsLevel)
{
    const Restart restart = GetParam();
    ASSERT_TRUE(graph->addSink("desk", "Desk") && graph->addSink("den", "Den"));
    struct Sinks {
        PrivatePipeWire* graph;
        ~Sinks()
        {
            graph->removeSink("desk");
            graph->removeSink("den");
        }
    } sinks{graph};
    PipeWireMonitor desk("desk"), den("den");
    constexpr const char* radio = "org.example.Radio";
    constexpr const char* amplified = "org.example.Amplified";
    constexpr const char* sent = "org.example.Sent";
    constexpr double radioTone = 660, ampTone = 880, sentTone = 1000;
    const double radioLevel = toneLevel * 0.25, ampLevel = toneLevel * std::pow(10.0, -50.0 / 20);
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "desk");
    const auto ampPlays = graph->playTone(amplified, "Amplified", ampTone, toneLevel, "den");
    const auto sentPlays = graph->playTone(sent, "Sent", sentTone, toneLevel, "speakers");
    ASSERT_TRUE(settles(desk, toneLevel, radioTone));
    ASSERT_TRUE(settles(den, toneLevel, ampTone));
    ASSERT_TRUE(settles(*speakers, toneLevel, sentTone));

    const std::string amp = "http://plugin.org.uk/swh-plugins/amp";
    namespace au = platform::plugins;
    kelmar::ChainSettings chain;
    chain.slots.emplace_back("lv2", kelmar::EffectKind::audioUnit, "", false, std::vector<std::uint8_t>{},
        kelmar::AUComponentKey{au::componentTypeEffect, au::lv2::subtypeCode(amp), au::lv2::manufacturerCode(amp),
            "Simple amplifier", "Steve Harris"},
        kelmar::PropertyListSerialization::writeBinary(kelmar::PropertyListValue(kelmar::PropertyListDictionary{
            {"parameters", kelmar::PropertyListValue(kelmar::PropertyListDictionary{{"0", kelmar::PropertyListValue(-50.0)}})}})));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppChain{amplified, chain}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{sent, "headphones"}).ok);
    ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    ASSERT_TRUE(settles(desk, radioLevel, radioTone));
    ASSERT_TRUE(eventually([&] { return std::fabs(den.level(ampTone, 0.2) - ampLevel) < ampLevel * 0.25; }, 60.0))
        << "the amplifier is not at -50 dB: " << den.level(ampTone, 0.2);
    ASSERT_TRUE(settles(*headphones, toneLevel, sentTone));

    const std::vector<const char*> apps{pipeWirePlayer, radio, amplified, sent};
    const std::size_t takenOver = logged("the next run's tap plays it");
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(service->terminate(30.0));
    service.reset();
    double heardFor = 0;
    switch (restart) {
    case Restart::after200ms:
    case Restart::after3s: {
        std::this_thread::sleep_until(stopped + std::chrono::milliseconds(restart == Restart::after200ms ? 200 : 3000));
        service = spawnService();
        // Every old worker has handed its application to the next run's.
        ASSERT_TRUE(eventually([&] { return logged("the next run's tap plays it") >= takenOver + apps.size(); }, 60.0))
            << "the next run's taps took over " << logged("the next run's tap plays it") - takenOver << " application(s)";
        heardFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count() + 1.0;
        break;
    }
    case Restart::never:
        // What is heard while the workers wait for a next run, a second short of their letting go.
        heardFor = 7.0;
        break;
    }
    // The longest an application may be silent: the hand-over of one
    // worker to the next (see the limits), which a loaded machine draws out.
    constexpr double handOver = 1.0;
    const auto longestSilence = [&](PipeWireMonitor& monitor, double frequency, double level) {
        const auto windows = monitor.toneWindowsAfter(stopped, heardFor, frequency);
        double since = -1, longest = windows.empty() ? heardFor : 0, loudest = 0;
        for (const auto& [at, heard] : windows) {
            loudest = std::max(loudest, heard);
            if (heard > level / 2) {
                since = -1;
                continue;
            }
            if (since < 0) since = at;
            longest = std::max(longest, at - since + 0.01);
        }
        return std::pair{longest, loudest};
    };
    const float speakersPeak = speakers->peakOfCyclesAfter(stopped, 2, static_cast<std::size_t>(PipeWireMonitor::rate * heardFor));
    EXPECT_GE(speakersPeak, 0.0f);
    EXPECT_LT(speakersPeak, toneLevel * 1e-3) << "the muted Player, or the application sent to the headphones, heard on the speakers";
    const auto [radioSilence, radioLoudest] = longestSilence(desk, radioTone, radioLevel);
    EXPECT_LE(radioSilence, handOver) << "the turned-down radio silent for this many seconds";
    EXPECT_LT(radioLoudest, radioLevel * 1.3) << "the turned-down radio above its level";
    const auto [ampSilence, ampLoudest] = longestSilence(den, ampTone, ampLevel);
    EXPECT_LE(ampSilence, handOver) << "the amplified application silent for this many seconds";
    EXPECT_LT(ampLoudest, ampLevel * 1.3) << "the amplified application above -50 dB";
    const auto [sentSilence, sentLoudest] = longestSilence(*headphones, sentTone, toneLevel);
    EXPECT_LE(sentSilence, handOver) << "the application sent to the headphones silent there for this many seconds";
    EXPECT_LT(sentLoudest, toneLevel * 1.3);
    if (restart != Restart::never) {
        EXPECT_EQ(logged("self-heal rebuilding"), 0u);
        return;
    }

    // No next run: each is the desktop's, at its level in Tolvan.
    for (const char* app : apps)
        ASSERT_TRUE(eventually([&] { return tapWorkersWithHome(home.path(), app).empty(); }, 30.0)) << app;
    EXPECT_TRUE(eventually([&] { return graph->sinkInputOf(pipeWirePlayer) != "" && sinkInputMuted(pipeWirePlayer); }, 10.0))
        << "the Player is not muted through its own level:\n" << graph->capture("pactl list sink-inputs");
    EXPECT_LT(speakers->level(440, 0.5), toneLevel * 1e-3);
    EXPECT_TRUE(settles(desk, radioLevel, radioTone)) << desk.level(radioTone, 0.2);
    EXPECT_TRUE(settles(den, toneLevel, ampTone)) << den.level(ampTone, 0.2);
    EXPECT_TRUE(eventually([&] {
        return std::max(headphones->level(sentTone, 0.2), speakers->level(sentTone, 0.2)) > toneLevel * 0.9;
    }, 20.0)) << "the application sent to the headphones is heard nowhere";
    EXPECT_TRUE(graph->capture("pw-cli ls Node").find("tolvan.tap") == std::string::npos);
    // Started again, the service plays them as before and gives each its own level back.
    ASSERT_TRUE(startService());
    EXPECT_TRUE(settles(desk, radioLevel, radioTone));
    EXPECT_TRUE(eventually([&] { return !sinkInputMuted(pipeWirePlayer); }, 30.0)) << graph->capture("pactl list sink-inputs");
    EXPECT_LT(speakers->level(440, 0.5), toneLevel * 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Restarts, PipeWireEndToEndRestart,
    ::testing::Values(Restart::after200ms, Restart::after3s, Restart::never), [](const auto& info) {
        switch (info.param) {
        case Restart::after200ms: return "StartAfter200ms";
        case Restart::after3s: return "StartAfter3s";
        case Restart::never: return "NoStart";
        }
        return "";
    });

// "What made that sound?": an application that starts right after the
// service's first read is news (it used to be left out for 2.5 s after that
// read), and so is one that starts again at once after it stopped.
TEST_F(PipeWireEndToEnd, WhatStartsAfterTheFirstReadIsAnOnset)
{
    constexpr const char* radio = "org.example.Radio";
    ASSERT_TRUE(eventually([&] {
        return logged("tolvan: the audio system answers; the applications that need a tap are engaged") > 0;
    }, 20.0));
    const auto onsetOf = [&](const std::string& id) -> std::optional<AudioOnset> {
        for (const auto& onset : status().recentOnsets.value_or(std::vector<AudioOnset>{}))
            if (onset.kind == AudioOnset::Kind::app && onset.id == id) return onset;
        return std::nullopt;
    };
    auto radioPlays = graph->playTone(radio, "Radio", 660, toneLevel, "headphones");
    ASSERT_TRUE(eventually([&] { return onsetOf(radio).has_value(); }, 20.0)) << "no onset for a start after the first read";
    const double first = onsetOf(radio)->startedAt;

    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    radioPlays.reset();
    radioPlays = graph->playTone(radio, "Radio", 660, toneLevel, "headphones");
    EXPECT_TRUE(eventually([&] {
        const auto onset = onsetOf(radio);
        return onset && onset->startedAt > first;
    }, 20.0)) << "no onset for a start again at once";
}

// During a Solo, an application left out of it that plays silence on the
// headphones is held silent by its tap there: its row says it is under
// control (silenced by the Solo, where it used to say the Solo was pending)
// and names the headphones (where it used to say the default output).
TEST_F(PipeWireEndToEnd, DuringASoloASilentApplicationLeftOutShowsItIsHeldWhereItPlays)
{
    constexpr const char* radio = "org.example.Radio";
    const auto radioPlays = graph->playTone(radio, "Radio", 660, 0.0, "headphones");
    const auto radioRow = [&]() -> std::optional<AppLiveStatus> {
        for (const auto& app : status().apps)
            if (app.id == radio) return app;
        return std::nullopt;
    };
    ASSERT_TRUE(eventually([&] {
        const auto row = radioRow();
        return row && row->isPlayingAudio;
    }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] {
        const auto row = radioRow();
        return row && row->engaged && row->redirectUID == "headphones";
    }, 20.0)) << status().toJSON().dump();
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
}

// A worker that crashes (as one does in a plug-in that faults as it
// renders): the turned-down application waits for its new worker held
// silent, and the health line says so, with where the new worker plays it
// (it used to say "direct audio restored").
TEST_F(PipeWireEndToEnd, AWorkerThatCrashesIsToldAsHeldSilentNotDirect)
{
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    // Crashed once it plays: the application is heard at its level before
    // its worker plays (through its stream's own level), and a worker that
    // dies as it starts is a start that failed.
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] {
        workers = tapWorkersOf(service->pid(), pipeWirePlayer);
        return !workers.empty()
            && std::all_of(workers.begin(), workers.end(), [&](pid_t worker) {
                   return logged("tolvan: tap worker " + std::to_string(worker) + " played ") != 0;
               });
    }, 40.0));
    for (const pid_t worker : workers) ::kill(worker, SIGSEGV);
    std::string said;
    ASSERT_TRUE(eventually([&] {
        for (const auto& event : status().health)
            if (event.kind == "tap-released" && event.detail.find("isolated tap helper exited (status 11)") != std::string::npos)
                said = event.detail;
        return !said.empty();
    }, 20.0));
    const std::string speakersName = [&] {
        for (const auto& device : status().devices)
            if (device.id == "speakers") return device.name;
        return std::string("speakers");
    }();
    EXPECT_NE(said.find("; held silent until a new helper plays it on " + speakersName), std::string::npos) << said;
    EXPECT_EQ(said.find("direct audio restored"), std::string::npos) << said;
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
}

// A muted application whose workers keep dying (killed as they start, so
// that the next start waits out a back-off) is never heard, the log never
// says its sound went back to its device (the service keeps it held), and
// it has a worker again as soon as the back-off ends, not at some later
// pass.
TEST_F(PipeWireEndToEnd, AMutedApplicationWhoseWorkersKeepDyingStaysHeldAndHasAWorkerOnceTheBackOffEnds)
{
    ASSERT_NO_FATAL_FAILURE(settlePlayer(true, 0.0));
    speakers->peakSinceLastCall();
    const std::string waits = std::string("tolvan: the next tap helper for ") + pipeWirePlayer + " starts in ";
    std::set<pid_t> killed;
    // Each worker as soon as it is seen: one that is still starting makes
    // the next start wait.
    for (int kill = 0; kill < 12 && logged(waits) == 0; ++kill) {
        std::vector<pid_t> workers;
        ASSERT_TRUE(eventually([&] {
            workers = tapWorkersOf(service->pid(), pipeWirePlayer);
            std::erase_if(workers, [&](pid_t worker) { return killed.count(worker) != 0; });
            return !workers.empty() || logged(waits) != 0;
        }, 60.0));
        for (const pid_t worker : workers) {
            ::kill(worker, SIGKILL);
            killed.insert(worker);
        }
    }
    ASSERT_TRUE(eventually([&] { return logged(waits) != 0; }, 20.0)) << "no start waited out a back-off";
    const auto told = std::chrono::steady_clock::now();
    const std::string line = loggedMessages(waits).back();
    const double seconds = std::stod(line.substr(line.find(waits) + waits.size()));
    // A worker within a moment of the back-off's end (the next health pass
    // would have come up to 2 s later).
    EXPECT_TRUE(eventually([&] {
        const auto workers = tapWorkersOf(service->pid(), pipeWirePlayer);
        return std::any_of(workers.begin(), workers.end(), [&](pid_t worker) { return killed.count(worker) == 0; });
    }, seconds + 20.0));
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
    EXPECT_LT(after, seconds + 1.5) << "no worker " << after << " s after the back-off of " << seconds << " s began";
    ASSERT_TRUE(aWorkerTakesTheTone());
    EXPECT_LT(speakers->peakSinceLastCall(), toneLevel * 1e-3) << "above -60 dB of its level while muted";
    const auto released = loggedMessages(std::string("tolvan: isolated tap helper released ") + pipeWirePlayer);
    EXPECT_FALSE(released.empty());
    for (const auto& message : released)
        EXPECT_EQ(message.find("direct path restored"), std::string::npos) << message;
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// A service that is killed leaves its applications as they were: a muted
// one on its silent sink, and the workers of the others play on until the
// service started again takes them over; stopped, it lets them go and
// leaves nothing of its own behind. A turned-down one used to be let go at
// full level at the kill, until the next run took it back.
TEST_F(PipeWireEndToEnd, AKilledServiceLeavesItsApplicationsAsTheyWereUntilItStartsAgain)
{
    for (const bool muted : {true, false}) {
        SCOPED_TRACE(muted ? "muted" : "turned down");
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
        ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, muted}).ok);
        const double controlled = muted ? 0.0 : toneLevel * 0.25;
        const auto heardAt = [&](double level) {
            return level == 0.0 ? eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0)
                                : settles(*speakers, level);
        };
        ASSERT_TRUE(heardAt(controlled));
        const auto killed = std::chrono::steady_clock::now();
        service->kill(SIGKILL);
        ASSERT_TRUE(startService());
        ASSERT_TRUE(eventually([&] { return !tapWorkersOf(service->pid(), pipeWirePlayer).empty(); }, 40.0));
        EXPECT_TRUE(heardAt(controlled));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        const float peak = speakers->peakOfCyclesAfter(killed, 2, static_cast<std::size_t>(PipeWireMonitor::rate * seconds));
        EXPECT_GE(peak, 0.0f);
        EXPECT_LT(peak, muted ? toneLevel * 1e-3 : controlled * 1.3);
    }
    stopService();
    EXPECT_TRUE(settles(*speakers, toneLevel));
    EXPECT_EQ(graph->capture("pw-cli ls Node").find("tolvan."), std::string::npos);
    EXPECT_EQ(graph->capture("pw-metadata -n default").find("tolvan."), std::string::npos);
}

// A muted application that is not running when the service starts is
// silent from its first sound once it does, as one that quit and started
// again while the service ran: its silent sink waits for it. Before, its
// first 20 to 40 ms were heard, until its tap worker took it.
TEST_F(PipeWireEndToEnd, AMutedApplicationStartedAfterTheServiceIsSilentFromItsFirstSound)
{
    settlePlayer(true, 0.0);
    tone->kill(SIGKILL);
    ASSERT_TRUE(eventually([&] { return tapWorkersOf(service->pid(), pipeWirePlayer).empty(); }, 20.0));
    stopService();
    ASSERT_TRUE(holdSinksGone());
    ASSERT_TRUE(startService());
    // Made as the service reads the graph; an application started before
    // that moment is taken at its first read, as any playing one.
    eventually([&] { return !holdSinkName().empty(); }, 5.0);
    speakers->peakSinceLastCall();
    tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
    ASSERT_TRUE(aWorkerTakesTheTone());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(speakers->peakSinceLastCall(), 0.001f);
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

TEST_F(PipeWireEndToEnd, ABluetoothHeadsetShowsTheGraphsCodecAndBlueZsBatteryAndSignal)
{
    if (!systemBus) GTEST_SKIP() << "no private bus for a stand-in BlueZ";
    const std::string node = "bluez_output.00_1A_7D_DA_71_13.1";
    ASSERT_TRUE(graph->addSink(node, "Headset", 2,
        "device.api=bluez5 api.bluez5.address=\"00:1A:7D:DA:71:13\" api.bluez5.codec=aac"));
    const auto headset = [&]() -> std::optional<DeviceLiveStatus> {
        const TolvanReply reply = send(TolvanRequest::Status{});
        if (!reply.status) return std::nullopt;
        for (const auto& row : reply.status->devices)
            if (row.id == node) return row;
        return std::nullopt;
    };
    const auto shows = [&](std::optional<std::int64_t> battery, std::optional<std::string> quality) {
        return eventually([&] {
            const auto row = headset();
            return row && row->codec == "AAC" && row->batteryPercent == battery && row->connectionQuality == quality;
        }, 20.0);
    };
    // BlueZ not running yet: the codec alone.
    EXPECT_TRUE(shows(std::nullopt, std::nullopt)) << (headset() ? headset()->toJSON().dump() : "no row");

    const std::string path = "/org/bluez/hci0/dev_00_1A_7D_DA_71_13";
    FakeBlueZ bluez(systemBus->address(),
        {{path, {{"org.bluez.Device1", {{"Address", std::string("00:1A:7D:DA:71:13")}, {"Connected", true},
                                           {"RSSI", std::int16_t(-66)}}},
                    {"org.bluez.Battery1", {{"Percentage", std::uint8_t(80)}}}}}});
    EXPECT_TRUE(shows(80, "fair"));
    bluez.change(path, "org.bluez.Battery1", {{"Percentage", std::uint8_t(35)}});
    EXPECT_TRUE(shows(35, "fair"));
    bluez.change(path, "org.bluez.Device1", {{"Connected", false}});
    EXPECT_TRUE(shows(std::nullopt, std::nullopt));
    EXPECT_TRUE(graph->removeSink(node));
    // The service made the new headset the output; the other tests play to the speakers.
    EXPECT_TRUE(graph->chooseDefaultOutput("speakers"));
}

// A USB headset plugged in becomes the output when it appears, and plugged
// in again after it was unplugged, when it appears again: the switch and its
// explanation (the output move among the onsets) do not wait for the next
// unrelated change of the graph.
TEST_F(PipeWireEndToEnd, AHeadsetPluggedInBecomesTheOutputWhenItAppears)
{
    const std::string headset = "usb-headset";
    const auto movedThereSince = [&](double since) {
        return eventually([&] {
            const auto now = status();
            if (now.defaultOutputUID != headset || !now.recentOnsets) return false;
            return std::any_of(now.recentOnsets->begin(), now.recentOnsets->end(), [&](const AudioOnset& onset) {
                return onset.kind == AudioOnset::Kind::output && onset.id == "output:" + headset && onset.startedAt >= since;
            });
        }, 10.0);
    };
    for (const char* plug : {"plugged in", "plugged in again"}) {
        SCOPED_TRACE(plug);
        const double pluggedAt = std::floor(kelmar::Clock::secondsSince1970());
        ASSERT_TRUE(graph->addSink(headset, "USB Headset", 2, "device.bus=usb"));
        EXPECT_TRUE(movedThereSince(pluggedAt)) << status().defaultOutputUID;
        // The user takes the speakers back, then unplugs it.
        ASSERT_TRUE(graph->chooseDefaultOutput("speakers"));
        ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == "speakers"; }, 20.0));
        ASSERT_TRUE(graph->removeSink(headset));
        ASSERT_TRUE(eventually([&] { return !status().device(headset); }, 20.0));
    }
}

// A USB headset that is a member of a combine sink, unplugged and plugged
// in again, becomes the output itself: what the session manager is told to
// use, what the status names and what the trail of onsets says are that
// headset, never the combine sink it belongs to. With the combine sink
// named after it or not (its description contains the headset's name).
// The headset's fellow member is a sink nothing plays to, not the speakers
// the fixture's tone plays on: PipeWire 0.3.65's combine sink (run by its
// PulseAudio server) races with its own audio thread when a member goes
// away while sound flows through it, and that crash takes the PulseAudio
// server down with it, so the next module could not be loaded.
TEST_F(PipeWireEndToEnd, AMemberOfACombineSinkPluggedInAgainIsTheOutputItself)
{
    const std::string headset = "usb-headphones";
    const auto configured = [&] {
        // "update: id:0 key:'default.configured.audio.sink' value:'{"name":"..."}' type:..."
        const std::string line = graph->capture("pw-metadata -n default 0 default.configured.audio.sink");
        const auto from = line.find("value:'"), to = line.find("' type:");
        if (from == std::string::npos || to == std::string::npos || to < from) return std::string();
        const auto value = nlohmann::json::parse(line.substr(from + 7, to - from - 7), nullptr, false);
        return value.is_object() && value.contains("name") && value["name"].is_string() ? value["name"].get<std::string>()
                                                                                         : std::string();
    };
    const std::string quiet = "desk-speakers";
    struct Restore {
        PrivatePipeWire* graph;
        std::string module, headset, quiet;
        ~Restore()
        {
            if (!module.empty()) graph->capture("pactl unload-module " + module);
            graph->removeSink(headset);
            graph->removeSink(quiet);
            graph->chooseDefaultOutput("speakers");
        }
    } restore{graph, {}, headset, quiet};
    ASSERT_TRUE(graph->addSink(quiet, "Desk Speakers"));
    ASSERT_TRUE(graph->addSink(headset, "USB Headphones", 2, "device.bus=usb"));
    ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == headset; }, 20.0));
    for (const char* combined : {"combined", "usb-headphones-and-speakers"}) {
        SCOPED_TRACE(combined);
        const std::string index = graph->capture(std::string("pactl load-module module-combine-sink sink_name=") + combined
            + " slaves=" + quiet + "," + headset);
        restore.module = index.substr(0, index.find('\n'));
        ASSERT_FALSE(restore.module.empty());
        ASSERT_TRUE(eventually([&] { return status().device(combined).has_value(); }, 20.0));
        for (int plug = 0; plug < 2; ++plug) {
            SCOPED_TRACE(plug);
            ASSERT_TRUE(graph->removeSink(headset));
            ASSERT_TRUE(eventually([&] { return !status().device(headset); }, 20.0));
            const double pluggedAt = std::floor(kelmar::Clock::secondsSince1970());
            ASSERT_TRUE(graph->addSink(headset, "USB Headphones", 2, "device.bus=usb"));
            EXPECT_TRUE(eventually([&] {
                const auto now = status();
                if (now.defaultOutputUID != headset || configured() != headset || !now.recentOnsets) return false;
                return std::any_of(now.recentOnsets->begin(), now.recentOnsets->end(), [&](const AudioOnset& onset) {
                    return onset.kind == AudioOnset::Kind::output && onset.startedAt >= pluggedAt;
                });
            }, 10.0)) << status().defaultOutputUID << " " << configured();
            // Settled: nothing moves it on to the combine sink afterwards.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            EXPECT_EQ(configured(), headset);
            EXPECT_EQ(status().defaultOutputUID, headset);
            for (const auto& onset : status().recentOnsets.value_or(std::vector<AudioOnset>{})) {
                if (onset.kind == AudioOnset::Kind::output && onset.startedAt >= pluggedAt) {
                    EXPECT_EQ(onset.id, "output:" + headset);
                }
            }
        }
        ASSERT_TRUE(graph->answers({"pactl", "unload-module", restore.module}, 10.0));
        restore.module.clear();
        ASSERT_TRUE(eventually([&] { return !status().device(combined); }, 20.0));
    }
}

// The service has no display: the application tells it which process has
// the focus, and Follow-Me follows that as it follows the active window.
TEST_F(PipeWireEndToEnd, WithoutADisplayFollowMeFollowsTheFocusTheApplicationReports)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "speakers");
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_NO_FATAL_FAILURE(followMe(true));
    const auto heroIs = [&](const char* id) {
        return eventually([&] {
            const auto now = status();
            return now.smartLive && now.smartLive->followMeHeroID == id;
        }, 20.0);
    };

    const TolvanReply taken = send(TolvanRequest::ReportFrontmost{radioPlays->pid()});
    EXPECT_TRUE(taken.ok) << taken.message;
    EXPECT_TRUE(heroIs(radio));
    EXPECT_EQ(status().reportedFrontmostPID, radioPlays->pid());
    EXPECT_TRUE(settles(*speakers, toneLevel, radioTone));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.4));

    ASSERT_TRUE(send(TolvanRequest::ReportFrontmost{tone->pid()}).ok);
    EXPECT_TRUE(heroIs(pipeWirePlayer));
    EXPECT_TRUE(settles(*speakers, toneLevel));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.4, radioTone));

    // A process that has ended is ignored and logged; a value that is no
    // process id is refused; the frontmost application stays.
    const TolvanReply ended = send(TolvanRequest::ReportFrontmost{0x7ffffff0});
    EXPECT_FALSE(ended.ok);
    EXPECT_EQ(ended.message, "process 2147483632 is no live process of this user");
    EXPECT_TRUE(eventually(
        [&] { return logged("report of process 2147483632, which is no live process of this user"); }, 10.0));
    EXPECT_FALSE(send(TolvanRequest::ReportFrontmost{0}).ok);
    // A request that cannot be read gets no reply, as every such request;
    // the service goes on answering.
    for (const char* unreadable : {R"({"reportFrontmost":{}})", R"({"reportFrontmost":{"pid":"12"}})",
             R"({"reportFrontmost":{"pid":1.5}})", R"({"reportFrontmost":{"pid":1e30}})"})
        EXPECT_THROW(sendText(unreadable), kelmar::ControlTransport::TransportError) << unreadable;
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
    EXPECT_EQ(status().reportedFrontmostPID, tone->pid());
    EXPECT_EQ(status().smartLive->followMeHeroID, std::optional<std::string>(pipeWirePlayer));
}

TEST_F(PipeWireEndToEnd, LogindsSleepSuspendsTheTapsAndItsWakeRebuildsThem)
{
    if (!systemBus) GTEST_SKIP() << "dbus-daemon cannot run here";
    std::string error;
    auto logind = BusPeer::connect(systemBus->address(), error);
    ASSERT_TRUE(logind) << error;
    ASSERT_TRUE(logind->own("org.freedesktop.login1"));
    ASSERT_TRUE(eventually([&] { return logged("sleep and wake follow logind"); }, 20.0));
    EXPECT_TRUE(logged("no X display can be reached"));
    // A sleep that ends during the service's warm-up is lifted by the
    // warm-up, not rebuilt by the wake: the wake is what is tested here.
    ASSERT_TRUE(eventually([&] { return logged("the audio system answers"); }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    ASSERT_FALSE(tapWorkersOf(service->pid(), pipeWirePlayer).empty());

    ASSERT_TRUE(logind->prepareForSleep(true));
    EXPECT_TRUE(eventually([&] { return logged("every tap is suspended"); }, 20.0));
    EXPECT_TRUE(eventually([&] { return tapWorkersOf(service->pid(), pipeWirePlayer).empty(); }, 20.0));
    ASSERT_TRUE(logind->prepareForSleep(false));
    EXPECT_TRUE(eventually([&] { return logged("rebuilt engaged taps after wake"); }, 20.0));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
}

// ---- the session manager outlives what the service does ------------------------------------

// WirePlumber 0.4 suspends a node 5 s after it goes idle, and crashes when
// the node has been removed by then; every link it made goes with it and no
// application on the desktop is heard. Each sequence of the service that
// makes and removes nodes (hold sinks, tap filters) and writes streams'
// targets is repeated, then the test waits until the session manager has
// acted on every timer those nodes could have left, and asks whether it
// still runs. On a graph of its own, so that a crash stays in this test.
enum class Sequence { engageAndRelease, soloAndUnsolo, stopTheService, soloClearSoloAndANewDefault, killTheService };

class PipeWireEndToEndOnItsOwnGraph : public PipeWireEndToEnd {
protected:
    PrivatePipeWire* startGraph(std::string& whyNot) override
    {
        own = PrivatePipeWire::start(whyNot);
        if (own && !(own->addSink("speakers", "Speakers") && own->addSink("headphones", "Headphones")
                && own->addSink("desk", "Desk") && own->chooseDefaultOutput("speakers"))) {
            whyNot = "the test sinks could not be made";
            own.reset();
        }
        return own.get();
    }
    void TearDown() override
    {
        if (HasFailure() && graph != nullptr) {
            const auto text = [](const std::filesystem::path& path) {
                std::ifstream file(path);
                return std::string(std::istreambuf_iterator<char>(file), {});
            };
            std::printf("%s%s%s%s", text(TolvanHomeFolders(home.path()).state / "Tolvan-service.log").c_str(),
                text(graph->runtimeDirectory() / "wireplumber.log").c_str(), graph->capture("pw-metadata").c_str(),
                graph->capture("pw-link -l").c_str());
        }
        // Without a session manager nothing is linked, and nothing heard.
        if (graph != nullptr && graph->sessionManagerRunning()) PipeWireEndToEnd::TearDown();
        // Everything that talks to the graph goes before it does.
        stopService();
        tone.reset();
        speakers.reset();
        headphones.reset();
    }
    std::unique_ptr<PrivatePipeWire> own;
};

class PipeWireSessionManager : public PipeWireEndToEndOnItsOwnGraph, public ::testing::WithParamInterface<Sequence> {};

TEST_P(PipeWireSessionManager, SurvivesTheServicesSequencesRepeated)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    const auto radioSilenced = [&] {
        return eventually([&] { return headphones->level(radioTone, 0.2) < 0.005; }, 20.0);
    };
    // A few rounds: each one crashed the session manager before.
    constexpr std::size_t rounds = 3;
    for (std::size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        switch (GetParam()) {
        case Sequence::engageAndRelease:
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
            ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
            ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
            ASSERT_TRUE(settles(*speakers, toneLevel));
            break;
        case Sequence::soloAndUnsolo:
            ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
            ASSERT_TRUE(radioSilenced());
            ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
            ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
            break;
        case Sequence::stopTheService:
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
            ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
            stopService();
            ASSERT_TRUE(settles(*speakers, toneLevel));
            ASSERT_TRUE(holdSinksGone());
            ASSERT_TRUE(startService());
            break;
        case Sequence::soloClearSoloAndANewDefault:
            ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
            ASSERT_TRUE(radioSilenced());
            ASSERT_TRUE(send(TolvanRequest::SetSoloApps{{}}).ok);
            // Not the headphones: the session manager would send the radio to
            // every later default once it played on the default.
            ASSERT_TRUE(graph->chooseDefaultOutput(round % 2 == 0 ? "desk" : "speakers"));
            ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
            break;
        case Sequence::killTheService: {
            // The next run takes over the hold sink of the one killed, and
            // lets it go once the application is no longer muted.
            ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
            ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
            const std::size_t takenOver = logged("taking over the hold sink");
            service->kill(SIGKILL);
            ASSERT_TRUE(startService());
            ASSERT_TRUE(eventually([&] { return logged("taking over the hold sink") > takenOver; }, 20.0));
            ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
            ASSERT_TRUE(settles(*speakers, toneLevel));
            break;
        }
        }
        ASSERT_TRUE(graph->sessionManagerRunning());
    }
    ASSERT_TRUE(graph->chooseDefaultOutput("speakers"));
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{radio}).ok);
    ASSERT_TRUE(holdSinksGone());
    EXPECT_TRUE(graph->sessionManagerOutlivesItsSuspendTimers());
    // A run takes over the hold sinks a killed run left, never one it is removing itself.
    EXPECT_EQ(logged("taking over the hold sink"), GetParam() == Sequence::killTheService ? rounds : 0u);
}

INSTANTIATE_TEST_SUITE_P(Repeated, PipeWireSessionManager,
    ::testing::Values(Sequence::engageAndRelease, Sequence::soloAndUnsolo, Sequence::stopTheService,
        Sequence::soloClearSoloAndANewDefault, Sequence::killTheService),
    [](const auto& info) {
        switch (info.param) {
        case Sequence::engageAndRelease: return "EngageAndRelease";
        case Sequence::soloAndUnsolo: return "SoloAndUnsolo";
        case Sequence::stopTheService: return "StopTheService";
        case Sequence::soloClearSoloAndANewDefault: return "SoloClearSoloAndANewDefault";
        case Sequence::killTheService: return "KillTheService";
        }
        return "";
    });

// A session manager that goes away takes the defaults and every link it
// made with it: the service says so.
TEST_F(PipeWireEndToEndOnItsOwnGraph, TheLogSaysWhenTheSessionManagerGoesAway)
{
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    graph->stopSessionManager();
    EXPECT_TRUE(eventually([&] { return logged("the session manager went away") > 0; }, 20.0));
}

// The graph's quantum is the graph's: an application alone on its device at
// a long quantum keeps it once controlled (a tap that asked for a short one
// made every node on that device wake several times as often).
TEST_F(PipeWireEndToEndOnItsOwnGraph, AControlledApplicationKeepsTheQuantumItRunsAt)
{
    constexpr const char* calm = "org.example.Calm";
    constexpr std::int64_t quantum = 2048;
    const std::string node = std::string("tone.") + calm;
    PipeWireProfiler profiler;
    ASSERT_TRUE(profiler.connected());
    const auto calmPlays = graph->playTone(calm, "Calm", 330, toneLevel, "desk", quantum);
    ASSERT_TRUE(eventually([&] {
        const auto quanta = profiler.takeQuanta(node);
        return !quanta.empty() && quanta.back() == quantum;
    }, 20.0));

    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{calm, 0.5}).ok);
    // Held, and its tap plays to the desk.
    ASSERT_TRUE(eventually([&] {
        const std::string links = graph->capture("pw-link -l");
        return links.find(node + ":output_FL\n  |-> tolvan.hold.") != std::string::npos
            && links.find("desk:playback_FL\n  |<- tolvan.tap.") != std::string::npos;
    }, 20.0));
    // While the tap is put in place the nodes regroup, and on a busy machine
    // a few cycles may still run at another driver's quantum; then the
    // application runs at its own again, for good.
    std::vector<std::int64_t> quanta;
    const bool settled = eventually([&] {
        const auto more = profiler.takeQuanta(node);
        quanta.insert(quanta.end(), more.begin(), more.end());
        return quanta.size() >= 40
            && std::all_of(quanta.end() - 40, quanta.end(), [&](std::int64_t q) { return q == quantum; });
    }, 20.0);
    EXPECT_TRUE(settled) << "last quanta: " << [&] {
        std::string seen;
        for (auto q = quanta.size() > 40 ? quanta.end() - 40 : quanta.begin(); q != quanta.end(); ++q)
            seen += std::to_string(*q) + " ";
        return seen;
    }();
}

// ---- the audio system goes away and comes back ----------------------------------------

// PipeWire restarted (systemctl --user restart pipewire, a crash, an
// upgrade) takes every node with it, ours too: a muted and a turned-down
// application are back at their settings within 5 s of its return, and
// while it is gone the status says the audio system is gone and claims
// control of nothing.
TEST_F(PipeWireEndToEndOnItsOwnGraph, MutedAndTurnedDownApplicationsAreBackAtTheirSettingsSoonAfterPipeWireRestarts)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "speakers");
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
    const auto atTheirSettings = [&] {
        return speakers->level(440, 0.2) < 0.005 && std::fabs(speakers->level(radioTone, 0.2) - toneLevel * 0.25) < 0.015;
    };
    ASSERT_TRUE(eventually(atTheirSettings, 20.0));

    // The monitors' streams go with the daemon.
    speakers.reset();
    headphones.reset();
    graph->stopAudioSystem();
    EXPECT_TRUE(eventually([&] {
        const TolvanStatus now = status();
        return now.audioSystemGone && now.engagedCount == 0
            && std::none_of(now.apps.begin(), now.apps.end(), [](const AppLiveStatus& app) { return app.engaged; });
    }, 20.0)) << status().toJSON().dump();
    ASSERT_EQ(graph->startAudioSystem(), "");
    const auto back = std::chrono::steady_clock::now();
    // The sound cards come back with it.
    ASSERT_TRUE(graph->addSink("speakers", "Speakers") && graph->addSink("headphones", "Headphones")
        && graph->chooseDefaultOutput("speakers"));
    speakers = std::make_unique<PipeWireMonitor>("speakers");
    const double withinSeconds = 5.0 - std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    EXPECT_TRUE(eventually(atTheirSettings, withinSeconds))
        << "440 Hz at " << speakers->level(440, 0.2) << ", 660 Hz at " << speakers->level(radioTone, 0.2);
    EXPECT_FALSE(status().audioSystemGone);
    // The service and each tap worker lose their connections, and find the
    // daemon again: the log says it once for the service and names each
    // worker that says it too.
    for (const char* event : {"pipewire: lost the connection to the daemon; connecting again once it answers",
             "pipewire: connected to the daemon again"}) {
        SCOPED_TRACE(event);
        const auto said = loggedMessages(event);
        EXPECT_EQ(std::count(said.begin(), said.end(), event), 1);
        for (const std::string& message : said)
            EXPECT_TRUE(message == event || message.rfind("tolvan: tap worker for ", 0) == 0
                || message.rfind("tolvan: spare tap worker ", 0) == 0) << message;
        EXPECT_EQ(std::set<std::string>(said.begin(), said.end()).size(), said.size());
    }
}

// WirePlumber restarted alone (systemctl --user restart wireplumber, or a
// crash of it) takes the links it made and the streams' targets with it;
// the new one links no stream that played before it came, and configures
// every device again under the links that stay: a muted and a turned-down
// application are back at their settings within 5 s of its return, and
// stay so. Heard through links the test makes itself, since the new
// session manager links no recorder either.
TEST_F(PipeWireEndToEndOnItsOwnGraph, MutedAndTurnedDownApplicationsAreBackAtTheirSettingsSoonAfterWirePlumberRestarts)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    speakers = std::make_unique<PipeWireMonitor>("speakers", 2, PipeWireMonitor::Linking::byHand);
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "speakers");
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
    const auto atTheirSettings = [&] {
        const auto heard = speakers->levels({440, radioTone}, 0.2);
        return heard[0] >= 0 && heard[0] < 0.005 && std::fabs(heard[1] - toneLevel * 0.25) < 0.015;
    };
    const auto whatIsHeard = [&] {
        const auto heard = speakers->levels({440, radioTone}, 0.2);
        return "440 Hz at " + std::to_string(heard[0]) + ", 660 Hz at " + std::to_string(heard[1]);
    };
    ASSERT_TRUE(eventually(atTheirSettings, 20.0)) << whatIsHeard();

    graph->stopSessionManager();
    ASSERT_TRUE(eventually([&] { return logged("the session manager went away") > 0; }, 20.0));
    ASSERT_TRUE(graph->startSessionManager());
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return logged("the session manager is back") > 0; }, 5.0));
    const double withinSeconds = 5.0 - std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    EXPECT_TRUE(eventually(atTheirSettings, withinSeconds)) << whatIsHeard();
    // The desktop's mixers and PipeWire's own tools still get answers: a
    // client that binds every object (as `pw-dump` and each client of the
    // PulseAudio server do) waits on none of ours.
    EXPECT_TRUE(graph->answers({"pactl", "info"}, 20.0));
    EXPECT_TRUE(graph->answers({"pw-dump"}, 20.0));
    // For good, not for a moment while the new session manager settles in.
    EXPECT_TRUE(graph->sessionManagerOutlivesItsSuspendTimers());
    EXPECT_TRUE(atTheirSettings()) << whatIsHeard();
    // Said once, by the service, not again by each tap worker.
    EXPECT_EQ(logged("the session manager went away"), 1u);
    EXPECT_EQ(logged("the session manager is back"), 1u);
    // The new session manager links no stream that played before it came:
    // the pipeWirePlayer the service lets go at the end is heard nowhere (its own
    // limit), so the end of the test does not listen for it.
    graph->stopSessionManager();
}

// A node of another client's that takes the name of an application's hold
// sink before the service makes it: a loopback playing to the speakers (it
// would play the muted application there), or a null sink (it would hold
// it silent once unmuted). The service sends the held stream to its own
// hold sink by its serial, never to a node of that name, and a link the
// session manager makes from it to the other node goes.
enum class HoldNameTaker { loopbackToTheSpeakers, nullSink };

void PrintTo(HoldNameTaker taker, std::ostream* os)
{
    switch (taker) {
    case HoldNameTaker::loopbackToTheSpeakers:
        *os << "a loopback to the speakers";
        return;
    case HoldNameTaker::nullSink:
        *os << "a null sink";
        return;
    }
}

class PipeWireEndToEndHoldName : public PipeWireEndToEnd, public ::testing::WithParamInterface<HoldNameTaker> {};

TEST_P(PipeWireEndToEndHoldName, ANodeThatTakesAHoldSinksNameNeverGetsItsStreams)
{
    const std::string name = platform::pipewire::holdNodeName(TapWorkerLaunch::tapName(pipeWirePlayer));
    std::unique_ptr<PrivatePipeWire::Process> loopback;
    switch (GetParam()) {
    case HoldNameTaker::loopbackToTheSpeakers:
        loopback = std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{"pw-loopback", "--capture-props",
            "node.name=" + name + " media.class=Audio/Sink", "--playback-props",
            "node.name=squatter.playback target.object=speakers"}, graph->environment(), home / "loopback.out");
        ASSERT_TRUE(eventually([&] { return !graph->nodeID(name).empty(); }, 20.0));
        break;
    case HoldNameTaker::nullSink:
        ASSERT_TRUE(graph->addSink(name, "Not Tolvan's"));
        break;
    }
    // By its number: the service's hold sink takes the same name.
    const std::string taker = graph->nodeID(name);
    const auto row = [&] {
        for (const auto& app : status().apps)
            if (app.id == pipeWirePlayer) return app;
        return AppLiveStatus{};
    };

    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] { return row().muted && row().engaged; }, 20.0));
    EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0))
        << "the muted application plays at " << speakers->level(440, 0.2) << "\n" << graphNow();
    const auto muted = std::chrono::steady_clock::now();
    EXPECT_LT(speakers->loudestWindowAfter(muted, 1.0), 0.0005) << graphNow();

    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(eventually([&] { return std::fabs(speakers->level(440, 0.2) - toneLevel) < 0.015; }, 5.0))
        << "the unmuted application plays at " << speakers->level(440, 0.2) << "\n" << graphNow();
    EXPECT_TRUE(row().engaged);

    // Gone before the service stops, which leaves no hold sink behind.
    loopback.reset();
    if (GetParam() == HoldNameTaker::nullSink) EXPECT_TRUE(graph->removeSink(taker));
    EXPECT_TRUE(eventually([&] { return graph->nodeID(taker).empty(); }, 20.0));
}

INSTANTIATE_TEST_SUITE_P(Takers, PipeWireEndToEndHoldName,
    ::testing::Values(HoldNameTaker::loopbackToTheSpeakers, HoldNameTaker::nullSink));

// The record of the hold sinks a killed run left names the nodes the next
// run takes over as its own, keeps and removes when it stops. A node dressed
// as one of the service's hold sinks that a planted record names is neither
// taken over (the application's next stream would go there, silent) nor
// removed: the record is ignored whole when this user alone could not have
// written it (another user's, or one others may write), and a node that
// names a client of the graph other than the service's as its maker is that
// client's, whatever the record says.
enum class PlantedRecord { anotherUsersNamingALeftNode, thisUsersNamingAConnectedClientsNode };

void PrintTo(PlantedRecord record, std::ostream* os)
{
    switch (record) {
    case PlantedRecord::anotherUsersNamingALeftNode:
        *os << "another user's, naming a node its maker left";
        return;
    case PlantedRecord::thisUsersNamingAConnectedClientsNode:
        *os << "this user's, naming the node of a client still connected";
        return;
    }
}

class PipeWireEndToEndPlantedRecord : public PipeWireEndToEnd, public ::testing::WithParamInterface<PlantedRecord> {};

TEST_P(PipeWireEndToEndPlantedRecord, NeverMakesTheServiceTakeOverOrRemoveANodeItDidNotMake)
{
    stopService();
    const std::string tapName = TapWorkerLaunch::tapName(pipeWirePlayer);
    const std::string name = platform::pipewire::holdNodeName(tapName);
    const std::string dressed = std::string("tolvan.private=true media.class=Audio/Input/Hold priority.session=-1000 "
                                            "tolvan.hold.device=speakers tolvan.tap.name=\"")
        + tapName + "\" tolvan.tap.apps=" + pipeWirePlayer;
    // A node made to outlive its maker names none, as a hold sink of the
    // service's does; one that does not names its maker while it is there.
    std::unique_ptr<PrivatePipeWire::Process> maker;
    switch (GetParam()) {
    case PlantedRecord::anotherUsersNamingALeftNode:
        ASSERT_TRUE(graph->addSink(name, "Planted", 2, dressed));
        break;
    case PlantedRecord::thisUsersNamingAConnectedClientsNode:
        maker = std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{"pw-cli", "-m", "create-node",
            "adapter", "{ factory.name=support.null-audio-sink node.name=\"" + name
                + "\" node.description=Planted audio.channels=2 audio.position=[FL FR] "
                  "session.suspend-timeout-seconds=0 " + dressed + " }"}, graph->environment(), "/dev/null");
        ASSERT_TRUE(eventually([&] { return !graph->serialOf(name).empty(); }, 20.0));
        break;
    }
    const std::string serial = graph->serialOf(name), planted = graph->nodeID(name);
    const std::string info = graph->capture("pw-cli info 0");
    const auto at = info.find("cookie: ");
    ASSERT_FALSE(serial.empty());
    ASSERT_NE(at, std::string::npos) << info;
    const std::string cookie = info.substr(at + 8, info.find('\n', at) - at - 8);
    const auto record = TolvanHomeFolders(home.path()).runtime / "hold-sinks.json";
    std::filesystem::remove(record);
    std::ofstream(record) << "{\"daemon\": " << cookie << ", \"holdSinks\": [" << serial << "]}\n";
    std::filesystem::permissions(record, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const char* ignored = "it states it is a hold sink an earlier run left, but";
    if (GetParam() == PlantedRecord::anotherUsersNamingALeftNode) {
        // Another user's where this test may give a file away; else one
        // that anyone may write.
        if (::chown(record.c_str(), 65534, 65534) != 0) std::filesystem::permissions(record, std::filesystem::perms::all);
        ignored = "ignoring the record of an earlier run's hold sinks";
    }

    ASSERT_TRUE(startService());
    ASSERT_TRUE(eventually([&] { return logged(ignored) > 0 || logged("taking over the hold sink") > 0; }, 20.0));
    tone.reset();
    ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
    EXPECT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const auto& app) { return app.pid == tone->pid(); });
    }, 20.0));
    EXPECT_TRUE(settles(*speakers, toneLevel)) << graphNow();
    EXPECT_EQ(logged("taking over the hold sink"), 0u);

    stopService();
    EXPECT_EQ(graph->serialOf(planted), serial) << "removed by a service that did not make it";
    if (maker == nullptr) EXPECT_TRUE(graph->removeSink(planted));
    maker.reset();
    EXPECT_TRUE(eventually([&] { return graph->nodeID(planted).empty(); }, 20.0));
}

INSTANTIATE_TEST_SUITE_P(Records, PipeWireEndToEndPlantedRecord,
    ::testing::Values(PlantedRecord::anotherUsersNamingALeftNode, PlantedRecord::thisUsersNamingAConnectedClientsNode));

} // namespace
} // namespace tolvan
