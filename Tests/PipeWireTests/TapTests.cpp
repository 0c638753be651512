#include "MetadataClients.hpp"
#include "TapChain.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/PipeWire/RealTimePriority.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace pipewire_test {
namespace {

class PipeWireTapTest : public BackendTest {
protected:
    static constexpr double toneLevel = 0.4;

    void TearDown() override
    {
        // A player the test started that crashed under it (they are gone with its body).
        for (const auto& crash : SpawnedProcess::takeCrashes()) ADD_FAILURE() << crash << ", during the test";
        if (!HasFailure() || graph == nullptr) return;
        std::lock_guard guard(logLock);
        for (const auto& line : logLines) std::printf("backend: %s\n", line.c_str());
        std::printf("%s%s%s", graph->capture("pw-metadata").c_str(), graph->capture("pw-link -l").c_str(),
            graph->capture("pw-cli ls Node").c_str());
    }
    // The graph's metadata and links as they are now, for a check that
    // failed: by the time the test is torn down it has changed them itself.
    std::string graphNow() const
    {
        return "\nmetadata:\n" + graph->capture("pw-metadata") + "links:\n" + graph->capture("pw-link -l");
    }

    // A tone client playing to `device` (stopped with the test) and its process.
    audio::ProcessID play(const std::string& bundleID, double frequency, const std::string& device)
    {
        tones.push_back(graph->playTone(bundleID, bundleID, frequency, toneLevel, device));
        audio::ProcessID process = 0;
        eventually([&] {
            process = processWithBundle(*hw, bundleID);
            return process != 0 && hw->processPlaying(process) == true;
        });
        return process;
    }

    bool holdSinkListed() { return graph->capture("pw-cli ls Node").find("tolvan.hold.") != std::string::npos; }

    // A tap worker process for `bundleID` on `device` at `gain`, once it has
    // written `ready` (it logs beside that file, in worker.log), started
    // through the command `prefix` with the `variables` added.
    std::unique_ptr<PrivatePipeWire::Process> startWorker(const std::string& bundleID, const std::string& device,
        const std::string& gain, const std::filesystem::path& ready, std::vector<std::string> prefix = {},
        const std::vector<std::string>& variables = {})
    {
        std::vector<std::string> argv = std::move(prefix);
        argv.insert(argv.end(), {TAP_WORKER_PATH, bundleID, device, gain, ready.string()});
        std::vector<std::string> environment = variables;
        for (const auto& variable : graph->environment()) environment.push_back(variable);
        environment.push_back(std::string(holdRecordVariable) + "=" + options.holdRecord.string());
        auto worker = std::make_unique<PrivatePipeWire::Process>(argv, environment, ready.parent_path() / "worker.log");
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(ready); }, 10.0)) << ready;
        return worker;
    }

    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
};

TEST_F(PipeWireTapTest, TheTapCycleCarriesTheTappedAudioAndNothingElseReachesTheDevice)
{
    PipeWireMonitor speakers("speakers");
    const auto process = play("org.example.Gain", 440, "speakers");
    ASSERT_NE(process, 0u);
    // Each level must settle rather than be read once: a loaded machine
    // drops cycles, and a dropped cycle lowers what one window hears.
    const auto settlesAt = [&](double expected) {
        return eventually([&] { return std::fabs(speakers.level(440) - expected) < 0.02; });
    };
    ASSERT_TRUE(settlesAt(toneLevel));

    std::string error;
    auto chain = TapChain::make(*hw, process, "org.example.Gain", "speakers", 0.5f, error);
    ASSERT_NE(chain, nullptr) << error;
    ASSERT_TRUE(eventually([&] { return chain->cycles.load() > 10; }));
    EXPECT_TRUE(chain->hostTimeGiven.load());
    // The monitor hears only audio that comes after it is asked, by then
    // the tap's.
    EXPECT_TRUE(settlesAt(toneLevel * 0.5));

    // Silence from the chain is silence on the device: no second path. The
    // cycle under way when the gain changes may still carry the old one;
    // those counted after it carry silence.
    chain->gain.store(0.0f);
    const auto before = chain->cycles.load();
    ASSERT_TRUE(eventually([&] { return chain->cycles.load() > before + 2; }));
    EXPECT_LT(speakers.level(440), toneLevel * 0.01);
    EXPECT_LT(speakers.rms(), 0.001);

    // The tapped process still plays to the speakers as far as anyone asks.
    EXPECT_EQ(hw->processOutputDevices(process), std::vector<audio::DeviceID>{deviceWithUID(*hw, "speakers")});

    chain.reset();
    EXPECT_TRUE(settlesAt(toneLevel));
    EXPECT_TRUE(eventually([&] { return !holdSinkListed(); }));
}

TEST_F(PipeWireTapTest, ADeviceRemovedUnderARunningTapCycleEndsItQuietly)
{
    ASSERT_TRUE(graph->addSink("usbdac", "USB DAC"));
    const auto process = play("org.example.Removed", 660, "usbdac");
    ASSERT_NE(process, 0u);
    std::string error;
    auto chain = TapChain::make(*hw, process, "org.example.Removed", "usbdac", 1.0f, error);
    ASSERT_NE(chain, nullptr) << error;
    ASSERT_TRUE(eventually([&] { return chain->cycles.load() > 10; }));

    std::atomic<bool> dead{false};
    const auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.removed");
    const auto token = hw->observe(audio::AudioHardware::Change::deviceAlive, chain->device, queue, [&] { dead = true; });
    ASSERT_NE(token, 0u);
    ASSERT_TRUE(graph->removeSink("usbdac"));
    EXPECT_TRUE(eventually([&] { return dead.load(); }));
    EXPECT_EQ(hw->deviceAlive(chain->device), false);
    hw->stopObserving(token);
    chain.reset();
    EXPECT_NE(processWithBundle(*hw, "org.example.Removed"), 0u);
}

TEST_F(PipeWireTapTest, AProcessExitingUnderATapLeavesTheChainRunning)
{
    const auto process = play("org.example.Exit", 550, "speakers");
    ASSERT_NE(process, 0u);
    std::string error;
    auto chain = TapChain::make(*hw, process, "org.example.Exit", "speakers", 1.0f, error);
    ASSERT_NE(chain, nullptr) << error;
    tones.back()->kill();
    EXPECT_TRUE(eventually([&] { return processWithBundle(*hw, "org.example.Exit") == 0; }));
    // An application that ends is no malformed stream.
    EXPECT_FALSE(logged("tone.org.example.Exit"));
    const auto before = chain->cycles.load();
    EXPECT_TRUE(eventually([&] { return chain->cycles.load() > before + 10; }));
    chain.reset();
    EXPECT_TRUE(eventually([&] { return !holdSinkListed(); }));
}

// A stream the user moves to another device while tapped stays held: the
// move changes where its tap should play (its process reports the new
// device, for the service to follow), never whether it is held, so it is
// not heard on the new device unprocessed; let go, it plays where the user
// put it.
// A stream the user moves while tapped stays held, its tap plays where it
// was sent, and let go it plays there. Also when the move is written in a
// moment this process misses (see keptFromAllButABinding): the session
// manager links the stream to the device it was sent to, which the keeper
// took for a link it must remove, its mirror still saying the stream was
// held where it was (silent until moved again, and let go back there).
class PipeWireTapMove : public PipeWireTapTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PipeWireTapMove, AStreamTheUserMovesWhileTappedStaysHeldAndGoesThereWhenLetGo)
{
    const bool keptFromThisProcess = GetParam();
    PipeWireMonitor speakers("speakers"), headphones("headphones");
    const auto process = play("org.example.Moved", 770, "speakers");
    ASSERT_NE(process, 0u);
    std::string error;
    auto chain = TapChain::make(*hw, process, "org.example.Moved", "speakers", 0.5f, error);
    ASSERT_NE(chain, nullptr) << error;
    ASSERT_TRUE(eventually([&] { return std::fabs(speakers.level(770, 0.1) - toneLevel * 0.5) < 0.02; }));
    const std::string node = graph->nodeID("tone.org.example.Moved");
    ASSERT_FALSE(node.empty());
    // The user's tool is a client connected before the move, so that the
    // moment allowed below is the session manager's from the write on, not
    // also a tool's start: `pw-cli` and `pw-metadata` started one after the
    // other on a loaded machine took more than that moment, and the session
    // manager's link came after it.
    std::optional<MetadataWriter> tool;
    if (!keptFromThisProcess) {
        tool.emplace();
        ASSERT_TRUE(tool->connected());
    }
    const auto moved = std::chrono::steady_clock::now();
    if (keptFromThisProcess) {
        MetadataWriter user;
        ASSERT_TRUE(user.connected());
        ASSERT_TRUE(keptFromAllButABinding(*graph, user, [&] {
            user.write(static_cast<std::uint32_t>(std::stoul(node)), "target.object", "headphones");
        }, [] {}, "headphones"));
    } else {
        tool->write(static_cast<std::uint32_t>(std::stoul(node)), "target.object", "headphones");
    }
    EXPECT_TRUE(eventually([&] {
        return hw->processOutputDevices(process) == std::vector<audio::DeviceID>{deviceWithUID(*hw, "headphones")};
    }));
    EXPECT_TRUE(logged("by another tool"));
    // But for the moment the session manager takes (it links the stream
    // where it was sent as it reads the move, and back once that link is up).
    EXPECT_LT(headphones.loudestWindowAfter(moved + std::chrono::milliseconds(250), 1.0), 0.01) << "heard unprocessed";
    EXPECT_TRUE(eventually([&] { return std::fabs(speakers.level(770, 0.1) - toneLevel * 0.5) < 0.02; }))
        << speakers.level(770, 0.1) << " on the speakers, " << headphones.level(770, 0.1) << " on the headphones";
    chain.reset();
    EXPECT_TRUE(eventually([&] { return headphones.level(770, 0.1) > 0.2; }));
    EXPECT_LT(speakers.level(770, 0.1), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Moves, PipeWireTapMove, ::testing::Bool(),
    [](const auto& info) { return info.param ? "KeptFromThisProcess" : "HeardByThisProcess"; });

// A process that marks a stream as moved to a device its tap does not play
// to tells so (for the service to read the metadata anew and follow the
// move) only once the daemon has the mark: a client that reads the
// metadata on that word finds it. Before, the word went out as the mark
// was written, ahead of this process's connection sending it, and a
// reading made on it could find nothing; with the write itself told to
// another client binding the metadata meanwhile, the service never followed
// the move (1 run of the loaded test machine). Here the word is answered
// before this process's loop runs on, so that reading found no mark each
// time.
class PipeWireTapMoveMark : public PipeWireTapTest {
protected:
    void configure(pw::PipeWireOptions& o) override
    {
        o.moveMarked = [this] {
            std::string subject;
            {
                std::lock_guard guard(markLock);
                subject = stream;
            }
            const std::string read = graph->capture("pw-metadata " + subject);
            std::lock_guard guard(markLock);
            readWhenTold.push_back(read);
        };
    }
    std::mutex markLock;
    std::string stream;
    std::vector<std::string> readWhenTold;
};

TEST_F(PipeWireTapMoveMark, IsToldOnceAnotherClientReadsTheMark)
{
    PipeWireMonitor speakers("speakers");
    const auto process = play("org.example.Marked", 660, "speakers");
    ASSERT_NE(process, 0u);
    std::string error;
    auto chain = TapChain::make(*hw, process, "org.example.Marked", "speakers", 0.5f, error);
    ASSERT_NE(chain, nullptr) << error;
    ASSERT_TRUE(eventually([&] { return std::fabs(speakers.level(660, 0.1) - toneLevel * 0.5) < 0.02; }));
    const std::string node = graph->nodeID("tone.org.example.Marked");
    ASSERT_FALSE(node.empty());
    {
        std::lock_guard guard(markLock);
        stream = node;
    }
    MetadataWriter tool;
    ASSERT_TRUE(tool.connected());
    tool.write(static_cast<std::uint32_t>(std::stoul(node)), "target.object", "headphones");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(markLock);
        return !readWhenTold.empty();
    })) << "the mark was never told" << graphNow();
    std::lock_guard guard(markLock);
    EXPECT_NE(readWhenTold.front().find(pw::movedToKey), std::string::npos)
        << "read when told:\n" << readWhenTold.front() << graphNow();
}

// A worker the service retires because a newer worker of the same
// application has taken its streams over (on a hold sink of another layout,
// say) is told so, and stops without letting the streams go, whether or not
// its view of the graph shows the newer tap yet: here none is there at all,
// and the stream stays held (silent) on the sink kept for it until it is
// released. Letting go would have cleared the target the newer tap wrote.
TEST_F(PipeWireTapTest, ATapWhoseStreamsANewerTapTookOverLeavesThemHeldWhenItStops)
{
    PipeWireMonitor speakers("speakers");
    const auto process = play("org.example.Retired", 660, "speakers");
    ASSERT_NE(process, 0u);
    const std::string tapName = "Tolvan org.example.Retired";
    std::string error;
    // At half its level, heard once the stream is sent to its hold sink: a
    // window that the stream, on its way there, played through for half of
    // its length reads half its level too.
    auto chain = TapChain::make(*hw, process, "org.example.Retired", "speakers", 0.5f, error);
    ASSERT_NE(chain, nullptr) << error;
    const std::string stream = graph->nodeID("tone.org.example.Retired");
    const auto sentToItsHold = [&] {
        const std::string hold = graph->serialOf("tolvan.hold.Tolvan_org.example.Retired");
        return !hold.empty()
            && graph->capture("pw-metadata -n default " + stream).find("key:'target.object' value:'" + hold + "'")
                != std::string::npos;
    };
    ASSERT_TRUE(eventually(sentToItsHold)) << graphNow();
    ASSERT_TRUE(eventually([&] { return std::fabs(speakers.level(660, 0.1) - toneLevel * 0.5) < 0.02; }))
        << speakers.level(660, 0.1) << graphNow();

    // The service keeps the holds of the applications the user muted, and
    // keeps them quiet at their source.
    holds->keepHolds({tapName});
    holds->tapsTakenOver();
    chain.reset();
    // Judged by the graph's clock from the moment the tap is gone, for a
    // second, leaving out the first two cycles after it: they carry the
    // tap's last output, played before it went (a quantum of the tone at
    // half its level read 0.021 in a 50 ms window begun at that moment, in 6
    // of 30 runs on a quiet machine).
    const auto gone = std::chrono::steady_clock::now();
    const float loudest = speakers.peakOfCyclesAfter(gone, 2, PipeWireMonitor::rate);
    EXPECT_GE(loudest, 0) << "nothing came from the speakers";
    EXPECT_LT(loudest, 0.01) << "let go" << graphNow();
    EXPECT_TRUE(holdSinkListed()) << graphNow();

    holds->releaseHeldStreams(tapName);
    holds->keepHolds({});
    EXPECT_TRUE(eventually([&] { return std::fabs(speakers.level(660, 0.1) - toneLevel) < 0.02; }))
        << speakers.level(660, 0.1) << graphNow();
}

// A tap that takes over from another in another layout (a surround device's
// after a stereo one's, as the service replaces a worker whose application
// it sends there) holds the streams on a hold sink of its own. The tap it
// replaces runs on until it is retired, and never takes them back: doing so
// sent the stream back and forth between the two, and the one left last
// with it could be the tap that was going away.
TEST_F(PipeWireTapTest, AnOlderTapNeverTakesBackTheStreamsANewerTapHoldsInAnotherLayout)
{
    ASSERT_TRUE(graph->addSink("surround-handover", "Surround", 6));
    PipeWireMonitor speakers("speakers"), surround("surround-handover", 6);
    const auto process = play("org.example.Layout", 660, "speakers");
    ASSERT_NE(process, 0u);
    const TempDir folder;
    auto older = startWorker("org.example.Layout", "speakers", "0.5", folder / "older");
    ASSERT_TRUE(eventually([&] { return std::fabs(speakers.level(660, 0.1) - toneLevel * 0.5) < 0.02; }));

    std::string error;
    auto newer = TapChain::make(*hw, process, "org.example.Layout", "surround-handover", 1.0f, error, "surround-handover");
    ASSERT_NE(newer, nullptr) << error;
    ASSERT_TRUE(eventually([&] { return surround.level(660, 0.1) > 0.2; }));
    const auto since = std::chrono::steady_clock::now();
    EXPECT_LT(speakers.loudestWindowAfter(since, 2.0), 0.01) << "taken back by the older tap";
    // Sent there by its serial.
    const std::string surroundHold = graph->serialOf(pw::holdNodeName("Tolvan org.example.Layout", 6));
    ASSERT_FALSE(surroundHold.empty());
    EXPECT_NE(graph->capture("pw-metadata -n default " + graph->nodeID("tone.org.example.Layout") + " target.object")
                  .find("value:'" + surroundHold + "'"),
        std::string::npos);

    older.reset();
    newer.reset();
    tones.clear();
    EXPECT_TRUE(graph->removeSink("surround-handover"));
}

// A worker replaced after the user moved its stream (the service rebuilds a
// tap whose application changed devices) keeps it held too; let go, it
// plays where the user put it.
TEST_F(PipeWireTapTest, AStreamTheUserMovedStaysHeldWhenItsWorkerIsReplaced)
{
    PipeWireMonitor headphones("headphones");
    ASSERT_NE(play("org.example.Replaced", 990, "speakers"), 0u);
    const TempDir folder;
    const auto worker = [&](const std::string& name) {
        return startWorker("org.example.Replaced", "speakers", "0", folder / name);
    };
    const auto heard = [&](double seconds) { return eventually([&] { return headphones.level(990, 0.1) > 0.2; }, seconds); };
    auto first = worker("first");
    ASSERT_TRUE(graph->moveAsTheUser("org.example.Replaced", "headphones"));
    // Held again once the session manager's moment is over (see above).
    EXPECT_TRUE(eventually([&] { return headphones.level(990, 0.2) < 0.01; }));
    first->kill(SIGKILL);
    auto second = worker("second");
    EXPECT_FALSE(heard(1.0)) << "heard unprocessed";
    second->kill(SIGKILL);
    holds->releaseHeldStreams("Tolvan org.example.Replaced");
    EXPECT_TRUE(heard(20.0));
    EXPECT_TRUE(eventually([&] { return !holdSinkListed(); }));
}

// The service follows a stream the user moved: the process reports the new
// device, and a worker for that device (started while the old one still
// runs, as the service replaces a worker) takes the held stream over and
// plays it there processed; released, it stays where the user put it.
TEST_F(PipeWireTapTest, AStreamTheUserMovedIsHeldAgainByATapOnItsNewDevice)
{
    constexpr double tone = 880;
    PipeWireMonitor speakers("speakers"), headphones("headphones");
    const auto process = play("org.example.Followed", tone, "speakers");
    ASSERT_NE(process, 0u);
    const TempDir folder;
    const auto worker = [&](const std::string& device) {
        return startWorker("org.example.Followed", device, "0.5", folder / device);
    };
    const auto settles = [&](PipeWireMonitor& monitor, double expected) {
        return eventually([&] { return std::fabs(monitor.level(tone, 0.1) - expected) < 0.02; });
    };
    const auto playsTo = [&](const std::string& device) {
        return eventually([&] {
            return hw->processOutputDevices(process) == std::vector<audio::DeviceID>{deviceWithUID(*hw, device)};
        });
    };

    auto first = worker("speakers");
    EXPECT_TRUE(settles(speakers, toneLevel * 0.5));
    EXPECT_TRUE(playsTo("speakers"));

    // Held where its tap plays until a tap plays where the user sent it.
    ASSERT_TRUE(graph->moveAsTheUser("org.example.Followed", "headphones"));
    EXPECT_TRUE(playsTo("headphones"));
    EXPECT_TRUE(settles(speakers, toneLevel * 0.5));
    EXPECT_LT(headphones.level(tone, 0.1), 0.01);

    auto second = worker("headphones");
    first->kill(SIGKILL);
    EXPECT_TRUE(settles(headphones, toneLevel * 0.5));
    EXPECT_TRUE(eventually([&] { return speakers.rms(0.1) < 0.001; }));
    EXPECT_TRUE(playsTo("headphones"));

    // Sent by the user to the device it is already heard on, it stays processed.
    ASSERT_TRUE(graph->moveAsTheUser("org.example.Followed", "headphones"));
    // A check that nothing changes: the move is given time to be acted on,
    // wrongly, before the level is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(settles(headphones, toneLevel * 0.5));

    second->kill(SIGKILL);
    holds->releaseHeldStreams("Tolvan org.example.Followed");
    EXPECT_TRUE(settles(headphones, toneLevel));
    EXPECT_LT(speakers.level(tone, 0.1), 0.01);
}

// A stream sent to a hold sink the session manager cannot link to yet (just
// made, on a loaded machine) is linked to the default output for a moment:
// that is no move of the user's, and the process still plays where its tap
// plays it (the service followed such a moment to the default output before).
TEST_F(PipeWireTapTest, AHeldStreamLinkedElsewhereForAMomentStillPlaysWhereItsTapPlays)
{
    const auto process = play("org.example.Stray", 550, "speakers");
    ASSERT_NE(process, 0u);
    const TempDir folder;
    auto worker = startWorker("org.example.Stray", "headphones", "0.5", folder / "ready");
    const auto devices = [&] {
        return hw->processOutputDevices(process);
    };
    const std::vector<audio::DeviceID> headphones{deviceWithUID(*hw, "headphones")};
    ASSERT_TRUE(eventually([&] { return devices() == headphones; }));

    // pw-link returns once the daemon has made the link; the backend sees it
    // soon after, well within the second it is watched for.
    for (const char* channel : {"FL", "FR"})
        graph->capture(std::string("pw-link tone.org.example.Stray:output_") + channel + " speakers:playback_" + channel);
    EXPECT_FALSE(eventually([&] { return devices() != headphones; }, 1.0));

    worker->kill(SIGKILL);
    holds->releaseHeldStreams("Tolvan org.example.Stray");
}

// A stereo mixdown of an application on a device of any channel count
// arrives at the application's own level (the layer above scales nothing
// back on PipeWire), with the channels in order.
class MixdownOfADevice : public PipeWireTapTest, public ::testing::WithParamInterface<int> {};

TEST_P(MixdownOfADevice, ArrivesAtItsOwnLevelAndPlaysInChannelOrder)
{
    const int channels = GetParam();
    const std::string sink = "mix" + std::to_string(channels);
    ASSERT_TRUE(graph->addSink(sink, "Mix " + std::to_string(channels), channels));
    const std::string bundleID = "org.example.Mix" + std::to_string(channels);
    const auto process = play(bundleID, 440, sink);
    ASSERT_NE(process, 0u);
    std::string error;
    auto chain = TapChain::make(*hw, process, bundleID, sink, 1.0f, error);
    ASSERT_NE(chain, nullptr) << error;
    ASSERT_TRUE(eventually([&] { return chain->cycles.load() > 10; }));
    const auto expected = static_cast<float>(toneLevel);
    EXPECT_TRUE(eventually([&] {
        // The peak of a few whole cycles, rather than of a stretch of time.
        chain->inputPeak.store(0.0f);
        const auto from = chain->cycles.load();
        eventually([&] { return chain->cycles.load() > from + 5; });
        return std::fabs(chain->inputPeak.load() - expected) < 0.01f;
    })) << "peak " << chain->inputPeak.load() << ", expected " << expected;
    // The chain's first output is the device's first channel (FL, or MONO).
    const std::string first = channels == 1 ? ":playback_MONO" : ":playback_FL";
    const std::string links = graph->capture("pw-link -l");
    EXPECT_NE(links.find(sink + first + "\n  |<- tolvan.tap.Tolvan_" + bundleID + ":out_0\n"), std::string::npos) << links;
    chain.reset();
    tones.clear();
    EXPECT_TRUE(graph->removeSink(sink));
}

INSTANTIATE_TEST_SUITE_P(Channels, MixdownOfADevice, ::testing::Values(1, 2, 6));

// An application that restarts while its tap holds it is never heard on
// its own: the new process's stream goes to the hold sink as soon as it
// appears, where the running chain hears it before any tap of the new
// process exists.
TEST_F(PipeWireTapTest, ARestartedApplicationIsHeldForItsTapAtOnce)
{
    PipeWireMonitor speakers("speakers");
    const auto first = play("org.example.Restarted", 660, "speakers");
    ASSERT_NE(first, 0u);
    std::string error;
    auto chain = TapChain::make(*hw, first, "org.example.Restarted", "speakers", 0.0f, error);
    ASSERT_NE(chain, nullptr) << error;
    ASSERT_TRUE(eventually([&] { return speakers.rms(0.1) < 0.0005; }));
    speakers.peakSinceLastCall();

    tones.back()->kill(SIGKILL);
    ASSERT_NE(play("org.example.Restarted", 660, "speakers"), 0u);
    // Silent from its first moment until it is held (on a loaded machine
    // that takes a while, and a look after a fixed time came too early).
    EXPECT_TRUE(eventually([&] { return logged("holding the new stream"); }));
    EXPECT_LT(speakers.peakSinceLastCall(), 0.001f);
    chain->gain.store(0.5f);
    EXPECT_TRUE(eventually([&] { return std::fabs(speakers.level(660) - toneLevel * 0.5) < 0.02; }));
}

// A worker that dies must never let a muted application be heard: its
// stream stays on the hold sink this process keeps until it is released.
TEST_F(PipeWireTapTest, KillingTheWorkerOfAMutedApplicationNeverMakesItAudible)
{
    PipeWireMonitor speakers("speakers");
    const auto process = play("org.example.Muted", 880, "speakers");
    ASSERT_NE(process, 0u);
    ASSERT_TRUE(eventually([&] { return speakers.level(880, 0.1) > 0.2; }));
    const TempDir folder;
    for (int round = 0; round < 20; ++round) {
        const auto ready = folder / ("ready-" + std::to_string(round));
        const auto worker = startWorker("org.example.Muted", "speakers", "0", ready);
        ASSERT_TRUE(std::filesystem::exists(ready)) << "round " << round;
        if (round == 0) {
            // Heard from here on: once the first worker holds the stream,
            // past what was on its way before.
            ASSERT_TRUE(eventually([&] { return speakers.level(880, 0.1) < 0.01; })) << "never held";
            speakers.peakSinceLastCall();
        }
        worker->kill(SIGKILL);
    }
    // A check that nothing is heard: the last kill is given time to let
    // the stream out, wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(speakers.peakSinceLastCall(), 0.001f);
    EXPECT_TRUE(holdSinkListed());

    holds->releaseHeldStreams("Tolvan org.example.Muted");
    EXPECT_TRUE(eventually([&] { return speakers.level(880, 0.1) > 0.2; }));
    EXPECT_TRUE(eventually([&] { return !holdSinkListed(); }));
}

// The observers of the holds hear the taps held change (an application held
// silent, then let go), on their queue, until they stop observing; one
// without a queue is never registered.
TEST_F(PipeWireTapTest, TheObserversOfTheHoldsHearThemChangeUntilTheyStop)
{
    ASSERT_NE(play("org.example.Observed", 880, "speakers"), 0u);
    const audio::StreamHolding::SilentHold held{"Tolvan org.example.Observed", "org.example.Observed", {tones.back()->pid()}};
    const auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.holds");
    std::atomic<int> told{0};
    std::atomic<int> witnessTold{0};
    const auto token = holds->observeHolds(queue, [&] {
        EXPECT_TRUE(queue->isCurrent());
        ++told;
    });
    ASSERT_NE(token, 0u);
    EXPECT_EQ(holds->observeHolds(nullptr, [] {}), 0u);

    holds->holdSilent({held});
    ASSERT_TRUE(holds->waitUntilSilent({held}, 20.0));
    ASSERT_TRUE(eventually([&] { return holds->heldTaps() == std::vector<std::string>{held.tapName}; }));
    EXPECT_TRUE(eventually([&] { return told >= 1; }));

    // Once stopped it hears nothing: a second observer, told after it would
    // have been, shows the change was told.
    holds->stopObservingHolds(token);
    const auto witness = holds->observeHolds(queue, [&] { ++witnessTold; });
    ASSERT_NE(witness, 0u);
    const int before = told;
    holds->releaseHeldStreams(held.tapName);
    ASSERT_TRUE(eventually([&] { return witnessTold >= 1; }));
    EXPECT_TRUE(holds->heldTaps().empty());
    EXPECT_EQ(told, before);
    holds->stopObservingHolds(witness);
}

// An application can be held silent before any tap of its is made (as a
// Solo does for those it leaves out): once waitUntilSilent answers, the device's
// cycles carry none of it (but for the first two, audio already on its way
// then), each time it is held again after being let go, by this process or
// by another (the worker that took it over, as it stops), and let go it
// plays where it did.
TEST_F(PipeWireTapTest, AnApplicationIsHeldSilentAheadOfItsTapTimeAfterTime)
{
    PipeWireMonitor speakers("speakers");
    ASSERT_NE(play("org.example.Held", 880, "speakers"), 0u);
    const audio::StreamHolding::SilentHold held{"Tolvan org.example.Held", "org.example.Held", {tones.back()->pid()}};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(eventually([&] { return speakers.level(880, 0.1) > 0.2; }));
        holds->holdSilent({held});
        ASSERT_TRUE(holds->waitUntilSilent({held}, 20.0));
        const float peak = speakers.peakOfCyclesAfter(std::chrono::steady_clock::now(), 2, PipeWireMonitor::rate / 4);
        EXPECT_GE(peak, 0.0f) << "no audio came";
        EXPECT_LT(peak, 0.001f);
        EXPECT_TRUE(holdSinkListed());
        if (round == 1)
            ASSERT_TRUE(graph->moveAsTheUser("org.example.Held", "speakers"));
        else
            holds->releaseHeldStreams(held.tapName);
    }
    EXPECT_TRUE(eventually([&] { return speakers.level(880, 0.1) > 0.2; }));
    EXPECT_TRUE(eventually([&] { return !holdSinkListed(); }));
}

// A keeper that stops while it is still silencing an application leaves no
// hold sink behind: the graph's news of the removals, which comes while it
// stops, makes none again. One made then would outlive it (hold sinks
// linger) and take every later stream of that application.
TEST_F(PipeWireTapTest, AKeeperThatStopsWhileSilencingLeavesNoHoldSink)
{
    PipeWireMonitor speakers("speakers");
    ASSERT_NE(play("org.example.Stopped", 880, "speakers"), 0u);
    const audio::StreamHolding::SilentHold held{"Tolvan org.example.Stopped", "org.example.Stopped", {tones.back()->pid()}};
    // How far the hold sink has got when the keeper stops differs from one
    // run to the next: a few keepers, one after another.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (hw == nullptr) connect();
        ASSERT_NE(hw, nullptr);
        holds->holdSilent({held});
        holds->endHolds();
        hw.reset();
        holds.reset();
        workspace.reset();
        EXPECT_TRUE(eventually([&] { return !holdSinkListed(); }, 5.0)) << graph->capture("pw-cli ls Node");
        EXPECT_TRUE(eventually([&] { return speakers.level(880, 0.1) > 0.2; }));
    }
}

// A worker's audio thread gets real-time priority the way PipeWire clients
// get it (its real-time module: this process's limits, else rtkit), and the
// log says when it did not.
TEST_F(PipeWireTapTest, TheLogSaysWhetherTheAudioThreadRunsInRealTime)
{
    ASSERT_NE(play("org.example.Priority", 770, "speakers"), 0u);
    const auto logOf = [](const std::filesystem::path& folder) {
        std::ifstream file(folder / "worker.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // Without the limit, the privilege or rtkit to ask.
    std::vector<std::string> refused{"prlimit", "--rtprio=0:0", "--"};
    if (::geteuid() == 0)
        refused.insert(refused.begin(), {"setpriv", "--bounding-set=-sys_nice", "--inh-caps=-sys_nice", "--"});
    // The service tells its workers what it was granted: a worker refused as
    // the service was adds nothing to the service's line; one refused what
    // the service was granted, or started on its own, says so, and says
    // truly whether rtkit is there to ask.
    const struct {
        const char* service;
        bool logs;
    } cases[] = {{"realtime", true}, {"refused", false}, {"", true}};
    for (const auto& c : cases) {
        const TempDir without;
        startWorker("org.example.Priority", "speakers", "1", without / "ready", refused,
            {"DISABLE_RTKIT=1", std::string(pw::serviceAudioThreadVariable) + "=" + c.service});
        const std::string log = logOf(without.path());
        EXPECT_EQ(log.find("the audio thread runs without real-time priority") != std::string::npos, c.logs)
            << c.service << ": " << log;
        if (c.logs) {
            EXPECT_EQ(log.find("(install rtkit)") != std::string::npos, !pw::rtkitInstalled()) << log;
        }
    }

    // Granted only where this machine lets this process have it.
    bool mayRunInRealTime = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        mayRunInRealTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    if (!mayRunInRealTime) GTEST_SKIP() << "this process may not run in real time here";
    const TempDir with;
    startWorker("org.example.Priority", "speakers", "1", with / "ready");
    EXPECT_EQ(logOf(with.path()).find("real-time priority"), std::string::npos) << logOf(with.path());
    // The keeper (the service) says once what its audio threads run at.
    EXPECT_TRUE(logged("the audio threads run at real-time priority"));
}

} // namespace
} // namespace pipewire_test
