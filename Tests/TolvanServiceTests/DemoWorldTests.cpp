// The service program on the demo world, end to end: this process serves the
// simulated host with the demo staged (applications playing to speakers,
// headphones and a Bluetooth headset, one MIDI controller, the headset's
// Bluetooth details) and drives it as the command front end does; the
// service runs in a process of its own with a temporary HOME.


#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AudioUnitInfo.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "KelmarCore/ChainSettings.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Simulated/AudioHost/AudioHostServer.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/ProcessIdentity.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tolvan {
namespace {

namespace audio = platform::audio;
using nlohmann::json;

// Liveness only.
constexpr double demoLiveness = 20.0;

constexpr const char* speakers = "BuiltInSpeakerDevice";
constexpr const char* headphones = "BuiltInHeadphoneOutputDevice";
constexpr const char* headset = "00-1A-7D-DA-71-13:output";
constexpr double demoToneLevel = 0.25; // every demo application's tone

class DemoWorld : public ::testing::Test {
protected:
    DemoWorld()
    {
        std::string pattern = "/tmp/tolvan-demo-XXXXXX"; // short: socket paths are limited
        folder_ = ::mkdtemp(pattern.data());
        audio::AudioHostServer::Options options;
        options.socketPath = folder_ / "host" / "h.sock";
        server = std::make_unique<audio::AudioHostServer>(options);
        server->stageDemo();
        server->start();
        frontEnd = audio::RemoteHardware::connect(options.socketPath);
    }
    ~DemoWorld() override
    {
        if (service_ > 0) {
            ::kill(service_, SIGKILL);
            ::waitpid(service_, nullptr, 0);
        }
        frontEnd.reset();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path home() const { return folder_ / "home"; }
    std::filesystem::path support() const { return TolvanHomeFolders(home()).configuration; }

    // Starts the service on the host (with `extra` variables first) and
    // waits until it answers.
    void startService(std::vector<std::string> extra = {})
    {
        std::vector<std::string> variables = std::move(extra);
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            if (isChosenByTheTest(variable)) continue;
            variables.push_back(variable);
        }
        for (const auto& variable : homeVariables(home())) variables.push_back(variable);
        variables.push_back(std::string(audio::audioHostSocketVariable) + "=" + server->socketPath().string());
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TOLVAN_SERVICE_EXECUTABLE), nullptr};
        ASSERT_EQ(::posix_spawn(&service_, TOLVAN_SERVICE_EXECUTABLE, nullptr, nullptr, argv, envp.data()), 0);
        ASSERT_TRUE(eventually([&] {
            try {
                return send(TolvanRequest::Ping{}).ok;
            } catch (const std::exception&) {
                return false;
            }
        }, demoLiveness));
    }

    TolvanReply send(const TolvanRequest& request) const
    {
        const std::string text = kelmar::json::dump(request.toJSON());
        const auto bytes = kelmar::ControlTransport::roundTrip(TolvanChannel::socketPath(TolvanHomeFolders(home()).runtime.string()),
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), demoLiveness);
        return TolvanReply::fromJSON(kelmar::json::parse(bytes));
    }

    double level(const std::string& uid, double frequency) { return server->world().probe(uid, frequency, 0.2).level; }

    // Whether the service process is still there (not ended).
    bool serviceRuns()
    {
        int status = 0;
        return service_ > 0 && ::waitpid(service_, &status, WNOHANG) == 0;
    }

    // The process of the newest worker the service's log says owns the
    // application (logged once the worker is ready); none before the first.
    std::optional<pid_t> newestWorker(const std::string& bundleID) const
    {
        std::optional<pid_t> newest;
        std::ifstream log(TolvanHomeFolders(home()).state / "Tolvan-service.log");
        const std::string before = "tolvan: isolated tap helper ", after = " owns " + bundleID;
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find(before);
            if (at == std::string::npos || line.size() < after.size()
                || line.compare(line.size() - after.size(), after.size(), after) != 0)
                continue;
            const auto digits = line.substr(at + before.size(), line.size() - after.size() - at - before.size());
            if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
                newest = static_cast<pid_t>(std::stol(digits));
        }
        return newest;
    }
    // A worker whose id was read from the log as a process to signal: the
    // id stays there after it ends, when it may be another program's, so
    // it is taken only while the service's child runs under it.
    ProcessIdentity workerProcess(pid_t worker) const { return identityOfChild(service_, worker); }

    bool settlesAt(const std::string& uid, double frequency, double expected)
    {
        return eventually([&] { return std::abs(level(uid, frequency) - expected) < 0.02; }, demoLiveness);
    }

    std::optional<DeviceLiveStatus> deviceStatus(const std::string& uid) const
    {
        const auto reply = send(TolvanRequest::Status{});
        if (!reply.status) return std::nullopt;
        for (const auto& device : reply.status->devices)
            if (device.id == uid) return device;
        return std::nullopt;
    }

    // Ends the service with `signal` and waits until it has gone.
    void stopService(int signal)
    {
        if (service_ <= 0) return;
        ::kill(service_, signal);
        ::waitpid(service_, nullptr, 0);
        service_ = -1;
    }

    // How many lines of the service's log are `line` (without its stamp).
    std::size_t logged(const std::string& line) const
    {
        std::ifstream log(TolvanHomeFolders(home()).state / "Tolvan-service.log");
        std::size_t count = 0;
        for (std::string text; std::getline(log, text);)
            if (text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0) ++count;
        return count;
    }

    std::unique_ptr<audio::AudioHostServer> server;
    std::shared_ptr<audio::RemoteHardware> frontEnd;

private:
    std::filesystem::path folder_;
    pid_t service_ = -1;
};

TEST_F(DemoWorld, AControlChangeMappedToAnApplicationsVolumeChangesItsLevelOnItsDevice)
{
    // The user's mapping: channel 1, controller 7 drives the music player.
    TolvanConfigStore(support()).saveMIDIMappings(
        {MIDIMapping("volume", 1, 7, MIDIMapping::AppVolume{"com.example.music"})});
    startService();
    ASSERT_TRUE(settlesAt(speakers, 440, demoToneLevel));
    const auto source = frontEnd->command({{"op", "midi.sources"}})["sources"].at(0)["source"];

    auto controlChange = [&](int channel, int value) {
        frontEnd->command(
            {{"op", "midi.controlChange"}, {"source", source}, {"channel", channel}, {"controller", 7}, {"value", value}});
    };
    controlChange(1, 0);
    EXPECT_TRUE(eventually([&] { return level(speakers, 440) < 0.005; }, demoLiveness));
    controlChange(1, 64);
    EXPECT_TRUE(eventually([&] {
        const double heard = level(speakers, 440);
        return heard > 0.02 && heard < demoToneLevel - 0.05;
    }, demoLiveness));
    controlChange(1, 127);
    EXPECT_TRUE(settlesAt(speakers, 440, demoToneLevel));
    // Another channel is not mapped; the other applications are untouched.
    controlChange(2, 0);
    // A check that nothing happens: the change is given time to reach an
    // application, wrongly, before the levels are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A single probe window can catch a cycle dropped by a loaded machine,
    // so each level must settle rather than be read once; a control change
    // that wrongly reached an application would hold its level down.
    EXPECT_TRUE(settlesAt(speakers, 440, demoToneLevel));
    EXPECT_TRUE(settlesAt(headphones, 660, demoToneLevel));
}

TEST_F(DemoWorld, TheHeadsetsBatteryCodecAndLinkQualityAppearInTheStatus)
{
    startService();
    const auto shows = [&](std::optional<std::int64_t> battery, std::optional<std::string> codec,
                           std::optional<std::string> quality) {
        return eventually([&] {
            const auto device = deviceStatus(headset);
            return device && device->batteryPercent == battery && device->codec == codec
                   && device->connectionQuality == quality;
        }, demoLiveness);
    };
    EXPECT_TRUE(shows(80, "AAC", "strong"));
    frontEnd->command({{"op", "bluetooth.setDevice"}, {"address", "00:1A:7D:DA:71:13"}, {"battery", 35},
        {"codec", "SBC"}, {"rssi", -68}});
    EXPECT_TRUE(shows(35, "SBC", "fair"));
    // Gone from the registry, the device is still in the hardware report,
    // which has no codec.
    frontEnd->command({{"op", "bluetooth.setDevice"}, {"address", "00:1A:7D:DA:71:13"}, {"inRegistry", false},
        {"rssi", -80}});
    EXPECT_TRUE(shows(35, std::nullopt, "weak"));

    const auto speakerRow = deviceStatus(speakers);
    ASSERT_TRUE(speakerRow);
    EXPECT_EQ(speakerRow->batteryPercent, std::nullopt);
}

TEST_F(DemoWorld, ActivatingAnApplicationMovesFollowMesBackgroundGainToTheOthers)
{
    startService();
    SmartSettings smart;
    smart.followMe = true;
    smart.followMeBackgroundPercent = 40;
    ASSERT_TRUE(send(TolvanRequest::SetSmartSettings{smart}).ok);
    const double background = demoToneLevel * 0.4;
    // Each application's tone on the device it plays to, and nowhere else:
    // taken under control, it stays where it played.
    auto heardOn = [&](const char* device, double frequency, double expected) {
        double elsewhere = 0;
        for (const char* other : {speakers, headphones, headset})
            if (other != device) elsewhere += level(other, frequency);
        return std::abs(level(device, frequency) - expected) < 0.02 && elsewhere < 0.005;
    };
    auto settle = [&](double music, double browser, double call) {
        return eventually([&] {
            return heardOn(speakers, 440, music) && heardOn(headphones, 660, browser) && heardOn(headset, 880, call);
        }, demoLiveness);
    };

    // The demo starts with the music player in front.
    EXPECT_TRUE(settle(demoToneLevel, background, background));
    frontEnd->command({{"op", "world.activate"}, {"bundleID", "com.example.browser"}});
    EXPECT_TRUE(settle(background, demoToneLevel, background));
    frontEnd->command({{"op", "world.activate"}, {"bundleID", "com.example.call"}});
    EXPECT_TRUE(settle(background, background, demoToneLevel));
}

// Whatever its worker goes through, a muted application is never heard:
// its worker is killed again and again while the speakers are watched
// throughout (their last 2 s are kept, and read far more often than that).
TEST_F(DemoWorld, AMutedApplicationStaysSilentWhileItsWorkerIsKilledAgainAndAgain)
{
    const std::string music = "com.example.music";
    startService();
    ASSERT_TRUE(settlesAt(speakers, 440, demoToneLevel));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{music, true}).ok);
    ASSERT_TRUE(eventually([&] { return newestWorker(music) && server->world().probe(speakers, 440, 0.5).peak < 1e-4; }, demoLiveness));

    std::atomic<bool> watching{true};
    std::atomic<double> loudest{0}, longestGap{0};
    std::thread watcher([&] {
        auto last = std::chrono::steady_clock::now();
        while (watching) {
            // A look every 50 ms at what played since the last: silence is
            // watched for the whole time, not waited for.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto now = std::chrono::steady_clock::now();
            const double gap = std::chrono::duration<double>(now - last).count();
            last = now;
            longestGap = std::max(longestGap.load(), gap);
            // Everything since the last look, and a little more.
            const double peak = server->world().probe(speakers, 440, std::min(2.0, gap + 0.1)).peak;
            loudest = std::max(loudest.load(), peak);
        }
    });
    for (int kill = 0; kill < 20; ++kill) {
        const auto worker = newestWorker(music);
        ASSERT_TRUE(worker);
        signalIfStill(workerProcess(*worker), SIGKILL);
        ASSERT_TRUE(eventually([&] { return newestWorker(music) != worker; }, demoLiveness)) << "no new worker after kill " << kill;
    }
    watching = false;
    watcher.join();
    ASSERT_LT(longestGap.load(), 1.9) << "the speakers went unwatched";
    EXPECT_LT(loudest.load(), 0.001) << "above -60 dB while muted";
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
}

// A muted application whose worker cannot run (here the worker program
// ends at once) is held silent by the host, as a worker that dies leaves it:
// silent within a moment of the mute, and through the attempts to start a
// worker that follow. It used to be heard at its full level for 8 s while
// its row said it was muted.
TEST_F(DemoWorld, AMutedApplicationWhoseWorkerCannotRunIsHeldSilent)
{
    const std::string music = "com.example.music";
    startService({"TOLVAN_TAP_WORKER_EXECUTABLE=/bin/false"});
    ASSERT_TRUE(settlesAt(speakers, 440, demoToneLevel));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{music, true}).ok);
    const auto muted = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - muted).count(); };
    ASSERT_TRUE(eventually([&] { return server->world().probe(speakers, 440, 0.2).peak < demoToneLevel * 1e-3; }, demoLiveness));
    EXPECT_LT(since(), 1.0) << "heard for " << since() << " s after the mute";
    // Through three health passes and the attempts they make.
    const double from = since();
    double loudest = 0, watched = from;
    while (watched - from < 7.0) {
        // A look every 50 ms at what played since the last: silence is
        // watched for the whole time, not waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double now = since();
        loudest = std::max(loudest, server->world().probe(speakers, 440, now - watched).peak);
        watched = now;
    }
    EXPECT_LT(loudest, demoToneLevel * 1e-3) << "above -60 dB of its level while muted";
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{music, false}).ok);
    EXPECT_TRUE(settlesAt(speakers, 440, demoToneLevel));
}

// An upgrade of the installed files while the service runs (here its tap
// worker's program, replaced as dpkg replaces a file: the new one written
// beside it, then renamed over it) leaves no application uncontrolled: each
// worker the service starts after it, in place of one that was killed, is
// the program the service started with, never the new file; and the
// status says a restart is due. The new file used to be started beside the
// old service.
TEST_F(DemoWorld, AnUpgradeUnderTheRunningServiceLeavesNoApplicationUncontrolled)
{
    const std::string music = "com.example.music";
    const auto installed = home() / "libexec" / "tolvan-tap-worker";
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy_file(TOLVAN_TAP_WORKER_EXECUTABLE, installed);
    startService({"TOLVAN_TAP_WORKER_EXECUTABLE=" + installed.string()});
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{music, 0.5}).ok);
    const double controlled = demoToneLevel * 0.5 * 0.5;
    ASSERT_TRUE(settlesAt(speakers, 440, controlled));
    // The spare, started once the first tap is made, is of the old program too.
    const auto spareStarted = [&] {
        std::ifstream log(TolvanHomeFolders(home()).state / "Tolvan-service.log");
        for (std::string line; std::getline(log, line);)
            if (line.find("tolvan: spare tap worker ") != std::string::npos && line.ends_with(" started")) return true;
        return false;
    };
    ASSERT_TRUE(eventually(spareStarted, demoLiveness));

    const auto ran = home() / "new-worker-ran";
    const auto beside = installed.string() + ".dpkg-new";
    std::ofstream(beside) << "#!/bin/sh\ntouch '" << ran.string() << "'\nexit 1\n";
    std::filesystem::permissions(beside, std::filesystem::perms::owner_all);
    std::filesystem::rename(beside, installed);
    EXPECT_TRUE(eventually([&] {
        const auto reply = send(TolvanRequest::Status{});
        return reply.status && reply.status->restartDue;
    }, demoLiveness)) << "the status does not say a restart is due";
    EXPECT_EQ(logged("tolvan: the installed programs were replaced since this service started; it starts its tap "
                     "workers from the program it started with until it restarts"),
        1u);

    // The first replacement is the spare; the next ones are started after the upgrade.
    for (int kill = 0; kill < 3; ++kill) {
        const auto worker = newestWorker(music);
        ASSERT_TRUE(worker);
        signalIfStill(workerProcess(*worker), SIGKILL);
        ASSERT_TRUE(eventually([&] { return newestWorker(music) != worker; }, demoLiveness))
            << "no worker took the application after kill " << kill;
        EXPECT_TRUE(settlesAt(speakers, 440, controlled)) << "not at its level after kill " << kill;
    }
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the new file was started beside the old service";
}

struct CrashingPlugIn {
    const char* label;
    const char* name;
    friend void PrintTo(const CrashingPlugIn& plugIn, std::ostream* out) { *out << plugIn.name; }
};

class DemoWorldWithCrashingPlugIn : public DemoWorld, public ::testing::WithParamInterface<CrashingPlugIn> {};

// A plug-in of the tests' own that crashes (as it is made, or as it renders)
// becomes a failed slot naming it; the service, which never runs it,
// answers all along, and the application is heard again.
TEST_P(DemoWorldWithCrashingPlugIn, IsAFailedSlotAndNeverADeadService)
{
    const std::string music = "com.example.music";
    const std::string name = GetParam().name;
    startService({std::string("LV2_PATH=") + TOLVAN_CRASH_LV2_PATH});
    ASSERT_TRUE(settlesAt(speakers, 440, demoToneLevel));
    const auto units = send(TolvanRequest::ListAudioUnits{});
    ASSERT_TRUE(units.payload);
    std::optional<kelmar::AUComponentKey> key;
    for (const auto& unit : kelmar::json::parse(*units.payload))
        if (AudioUnitInfo::fromJSON(unit).key.name == name) key = AudioUnitInfo::fromJSON(unit).key;
    ASSERT_TRUE(key) << name << " is not listed";

    kelmar::ChainSettings chain;
    chain.slots.emplace_back("crash-slot", kelmar::EffectKind::audioUnit, "", false, std::vector<std::uint8_t>{}, *key,
        std::nullopt);
    ASSERT_TRUE(send(TolvanRequest::SetAppChain{music, chain}).ok);

    const auto failedSlot = [&] {
        const auto reply = send(TolvanRequest::Status{});
        if (!reply.status) return false;
        for (const auto& event : reply.status->health)
            if (event.kind == "au-crash" && event.detail.find(name) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] {
        EXPECT_TRUE(serviceRuns());
        try {
            return failedSlot();
        } catch (const std::exception&) {
            return false;
        }
    }, demoLiveness));
    const auto stored = TolvanConfigStore(support()).load().app(music);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->chain.slots.size(), 1u);
    EXPECT_TRUE(stored->chain.slots.front().bypassed);
    EXPECT_TRUE(settlesAt(speakers, 440, demoToneLevel));
    EXPECT_TRUE(serviceRuns());
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
}

INSTANTIATE_TEST_SUITE_P(PlugIns, DemoWorldWithCrashingPlugIn,
    ::testing::Values(CrashingPlugIn{"run", "Tolvan Crash In Run"},
        CrashingPlugIn{"instantiate", "Tolvan Crash In Instantiate"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- an ordinary start -------------------------------------------------------

enum class StartKind { stopAndStart, coldStart, killAndStart };
struct StartCase {
    const char* label;
    StartKind kind;
    bool muted; // else turned down
    friend void PrintTo(const StartCase& c, std::ostream* out) { *out << c.label; }
};

class DemoWorldStart : public DemoWorld, public ::testing::WithParamInterface<StartCase> {};

// A start of the service (after SIGTERM, as an upgrade or a restart of the
// user's session does; after kill -9; or the first, with the application
// already playing) never lets a saved muted application be heard once the
// service says the applications that need a tap are engaged (it used to be
// heard at full level for 4 s after that line), and puts a turned-down one
// at its level within 0.3 s of that line.
TEST_P(DemoWorldStart, ASavedSettingHoldsFromTheReadyLineOn)
{
    const StartCase& c = GetParam();
    const std::string music = "com.example.music";
    const std::string ready = "tolvan: the audio system answers; the applications that need a tap are engaged";
    constexpr double volume = 0.5;
    const double controlled = c.muted ? 0.0 : demoToneLevel * volume * volume;
    if (c.kind == StartKind::coldStart) {
        AppAudioState app;
        app.id = music;
        app.displayName = "Music";
        app.muted = c.muted;
        app.volume = c.muted ? 1.0 : volume;
        TolvanConfig config;
        config.apps = {app};
        TolvanConfigStore(support()).save(config);
    } else {
        startService();
        ASSERT_TRUE(send(c.muted ? TolvanRequest(TolvanRequest::SetAppMuted{music, true})
                                 : TolvanRequest(TolvanRequest::SetAppVolume{music, volume})).ok);
        ASSERT_TRUE(settlesAt(speakers, 440, controlled));
        ASSERT_TRUE(eventually([&] { return logged(ready) == 1; }, demoLiveness));
        stopService(c.kind == StartKind::stopAndStart ? SIGTERM : SIGKILL);
    }
    const std::size_t readyBefore = logged(ready);
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(eventually([&] { return logged(ready) > readyBefore; }, demoLiveness));
    const auto said = std::chrono::steady_clock::now();
    const auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - said).count(); };

    if (!c.muted) {
        // The time is what is checked: everything heard in the 0.3 s after
        // the line, which must already be at the level given.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto heard = server->world().probe(speakers, 440, since());
        EXPECT_NEAR(heard.level, controlled, 0.02) << "not at its level within 0.3 s of the line";
        EXPECT_LT(heard.peak, demoToneLevel * 0.9) << "heard at its own level after the line";
        return;
    }
    // Watched from the line until well past the first read of the old start.
    double loudest = 0;
    double watched = 0;
    while (watched < 5.0) {
        // A look every 50 ms at what played since the last: silence is
        // watched for the whole time, not waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double now = since();
        loudest = std::max(loudest, server->world().probe(speakers, 440, now - watched).peak);
        watched = now;
    }
    EXPECT_LT(loudest, demoToneLevel * 1e-3) << "above -60 dB of its level while muted";
}

INSTANTIATE_TEST_SUITE_P(Starts, DemoWorldStart,
    ::testing::Values(StartCase{"stopAndStartMuted", StartKind::stopAndStart, true},
        StartCase{"stopAndStartTurnedDown", StartKind::stopAndStart, false},
        StartCase{"coldStartMuted", StartKind::coldStart, true},
        StartCase{"coldStartTurnedDown", StartKind::coldStart, false},
        StartCase{"killAndStartMuted", StartKind::killAndStart, true},
        StartCase{"killAndStartTurnedDown", StartKind::killAndStart, false}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace tolvan
