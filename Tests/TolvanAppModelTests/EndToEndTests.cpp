// The client against the real service on the simulated audio host: what a
// person does in the mixer reaches the sound an application makes.

#include "ScriptedService.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"

#include "TolvanCore/TolvanChannel.hpp"

#include "Platform/CoreAudio/RemoteHardware.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace tolvan;

namespace {

// A program of ours run with a chosen environment, ended when dropped.
class Program {
public:
    Program(const std::string& path, std::vector<std::string> arguments, std::vector<std::string> variables)
    {
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            if (variable.rfind("HOME=", 0) == 0 || variable.rfind("TOLVAN_", 0) == 0) continue;
            variables.push_back(variable);
        }
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Program()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

TEST(EndToEnd, AVolumeSetThroughTheClientChangesTheApplicationsLevelOnItsDevice)
{
    TempDir home;
    const std::string hostSocket = (home.path() / "host.sock").string();
    Program host(TOLVAN_AUDIO_HOST_PROGRAM, {"--socket", hostSocket, "--demo"}, {"HOME=" + home.path().string()});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(hostSocket); }, 10));
    Program service(TOLVAN_TEST_SERVICE, {},
                    {"HOME=" + home.path().string(), "TOLVAN_AUDIO_HOST_SOCKET=" + hostSocket,
                     std::string("TOLVAN_TAP_WORKER_EXECUTABLE=") + TOLVAN_TEST_SERVICE});
    ASSERT_TRUE(service.started());

    // The demo's music player plays 440 Hz to the built-in speakers.
    const std::string app = "com.example.music";
    const std::string device = "BuiltInSpeakerDevice";
    auto hardware = platform::coreaudio::RemoteHardware::connect(hostSocket);
    const auto level = [&] {
        return hardware->command({{"op", "world.probe"}, {"uid", device}, {"frequency", 440.0}, {"window", 0.2}})
            .value("level", 0.0);
    };
    double before = 0;
    ASSERT_TRUE(spinUntil([&] { return (before = level()) > 0.01; }, 10));

    TolvanClient::Environment environment;
    environment.storeBase = home.path() / "Library" / "Application Support" / "Tolvan";
    environment.send = sendTo(TolvanChannel::socketPath(home.path().string()));
    environment.interfaceStyle = [] { return std::string(); };
    environment.pollsOnTimer = false;
    TolvanClient client(environment);
    const auto listsApp = [&] {
        return std::any_of(client.status().apps.begin(), client.status().apps.end(),
                           [&](const AppLiveStatus& a) { return a.id == app; });
    };
    ASSERT_TRUE(spinUntil(
        [&] {
            if (!client.refreshInFlight()) client.refresh();
            return client.connected() && listsApp();
        },
        30))
        << "the service never listed the application";

    client.liveVolume("app:" + app, 0.25, true, [&](double v) { return TolvanRequest::SetAppVolume{app, v}; });
    // Each probe reads the last 0.2 s of the device's output; the service's
    // own volume law decides how far a quarter lowers it.
    double after = before;
    EXPECT_TRUE(spinUntil([&] { return (after = level()) < before * 0.5; }, 30))
        << "level stayed at " << after << " of " << before;
    spinFor(0.3);
    EXPECT_GT(level(), before * 0.01) << "lowered, not silenced";

    client.liveVolume("app:" + app, 1.0, true, [&](double v) { return TolvanRequest::SetAppVolume{app, v}; });
    double restored = 0;
    EXPECT_TRUE(spinUntil([&] { return (restored = level()) > before * 0.9; }, 30))
        << "level came back only to " << restored << " of " << before;
    EXPECT_TRUE(client.lastError().empty()) << client.lastError();
}

TEST(EndToEnd, ThePanelListsTheDemosThreeApplicationsWithTheirLiveState)
{
    TempDir home;
    const std::string hostSocket = (home.path() / "host.sock").string();
    Program host(TOLVAN_AUDIO_HOST_PROGRAM, {"--socket", hostSocket, "--demo"}, {"HOME=" + home.path().string()});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(hostSocket); }, 10));
    Program service(TOLVAN_TEST_SERVICE, {},
                    {"HOME=" + home.path().string(), "TOLVAN_AUDIO_HOST_SOCKET=" + hostSocket,
                     std::string("TOLVAN_TAP_WORKER_EXECUTABLE=") + TOLVAN_TEST_SERVICE});
    ASSERT_TRUE(service.started());

    TolvanClient::Environment environment;
    environment.storeBase = home.path() / "Library" / "Application Support" / "Tolvan";
    environment.send = sendTo(TolvanChannel::socketPath(home.path().string()));
    environment.interfaceStyle = [] { return std::string(); };
    environment.pollsOnTimer = false;
    TolvanClient client(environment);
    const std::vector<std::string> demo{"com.example.browser", "com.example.call", "com.example.music"};
    const auto listed = [&](AppOrderMode mode) {
        auto shown = ids(visibleApps(client.status(), mode));
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    ASSERT_TRUE(spinUntil(
        [&] {
            if (!client.refreshInFlight()) client.refresh();
            return client.connected() && listed(AppOrderMode::live) == demo;
        },
        30))
        << "the panel never listed the demo's applications";
    EXPECT_EQ(listed(AppOrderMode::custom), demo);
    EXPECT_EQ(statusPill(client.connected(), client.status()).text.find("offline"), std::string::npos);
    // Each plays its tone: all three are in the "PLAYING" strip, unmuted.
    for (const auto& app : visibleApps(client.status(), AppOrderMode::live)) {
        EXPECT_TRUE(app.isPlayingAudio) << app.id;
        EXPECT_FALSE(app.muted) << app.id;
    }

    // A mute through the client shows in the lists' state as the service reports it.
    client.toggleMute("com.example.call", true);
    EXPECT_TRUE(spinUntil(
        [&] {
            if (!client.refreshInFlight()) client.refresh();
            const auto apps = client.confirmedStatus().apps;
            return std::any_of(apps.begin(), apps.end(),
                               [](const AppLiveStatus& a) { return a.id == "com.example.call" && a.muted; });
        },
        30));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto chips = liveChipApps(client.status(), now);
    EXPECT_TRUE(std::any_of(chips.begin(), chips.end(), [](const AppLiveStatus& a) {
        return a.id == "com.example.call" && a.muted && chipTexts(a).muteHelp == "Unmute Video Call";
    }));
    EXPECT_TRUE(client.lastError().empty()) << client.lastError();
}

} // namespace
