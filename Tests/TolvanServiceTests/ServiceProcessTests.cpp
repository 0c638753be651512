// The service program itself, in processes of its own with a temporary HOME
// and no audio host: single instance, control socket, SIGTERM shutdown.

#include "TestSupport/Eventually.hpp"
#include "TestSupport/ListeningSocket.hpp"
#include "TestSupport/PrivatePipeWire.hpp"
#include "TestSupport/TempDir.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tolvan {
namespace {

// Liveness only.
constexpr double serviceLiveness = 15.0;

// One run of the program with HOME in a temporary folder; the rest of the
// environment is this process's, less the audio host and the version.
class ServiceProcess {
public:
    ServiceProcess(const std::filesystem::path& home, std::optional<std::string> version,
                   std::vector<std::string> arguments = {}, std::vector<std::string> extra = {},
                   const std::filesystem::path& standardError = {}, const char* program = TOLVAN_SERVICE_EXECUTABLE)
    {
        std::vector<std::string> variables = extra;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable = *entry;
            if (isChosenByTheTest(variable)) continue;
            variables.push_back(variable);
        }
        for (const auto& variable : homeVariables(home)) variables.push_back(variable);
        if (version) variables.push_back("TOLVAN_APP_VERSION=" + *version);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (!standardError.empty())
            ::posix_spawn_file_actions_addopen(&actions, 2, standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::posix_spawn(&pid_, program, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~ServiceProcess()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit code once ended; none while it runs.
    std::optional<int> exitCode()
    {
        if (!status_ && pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        }
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }
    std::optional<int> waitForExit()
    {
        eventually([&] { return status_.has_value() || exitCode().has_value(); }, serviceLiveness);
        return exitCode();
    }
    void signal(int number) { ::kill(pid_, number); }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class ServiceProgramTest : public ::testing::Test {
protected:
    std::filesystem::path support() const { return TolvanHomeFolders(home.path()).configuration; }
    std::filesystem::path runtime() const { return TolvanHomeFolders(home.path()).runtime; }
    std::filesystem::path logFile() const { return TolvanHomeFolders(home.path()).state / "Tolvan-service.log"; }
    std::string socket() const { return TolvanChannel::socketPath(runtime().string()); }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::string text;
        try {
            text = kelmar::FileIO::readFile(logFile());
        } catch (const kelmar::Error&) {
            return lines;
        }
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = text.substr(start, end - start);
            const auto gap = line.find("  ");
            lines.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
        }
        return lines;
    }
    bool logged(const std::string& line) const
    {
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::ptrdiff_t readyCount() const
    {
        const auto lines = logLines();
        return std::count(lines.begin(), lines.end(), "Tolvan service ready");
    }

    TolvanReply send(const TolvanRequest& request) const
    {
        const std::string text = kelmar::json::dump(request.toJSON());
        const auto bytes = kelmar::ControlTransport::roundTrip(
            socket(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), serviceLiveness);
        return TolvanReply::fromJSON(kelmar::json::parse(bytes));
    }
    // The version text the diagnostics report names.
    std::string diagnosticsVersion() const
    {
        const TolvanReply reply = send(TolvanRequest::Diagnostics{});
        if (!reply.ok || !reply.payload) return "<no report>";
        return kelmar::json::parse(*reply.payload).at("version").get<std::string>();
    }

    // Starts a service and waits until it says it is ready.
    std::unique_ptr<ServiceProcess> startReady(std::optional<std::string> version = std::nullopt)
    {
        const auto readyBefore = readyCount();
        auto service = std::make_unique<ServiceProcess>(home.path(), version);
        EXPECT_TRUE(service->started());
        EXPECT_TRUE(eventually([&] { return readyCount() > readyBefore || service->exitCode(); }, serviceLiveness));
        return service;
    }

    TempDir home;
};

TEST_F(ServiceProgramTest, ServesTheSocketAndShutsDownOnSIGTERM)
{
    auto service = startReady("2.4");
    ASSERT_FALSE(service->exitCode());
    EXPECT_TRUE(logged("Tolvan service 2.4 starting"));
    EXPECT_TRUE(logged("tolvan control server listening at " + socket()));
    EXPECT_EQ(std::filesystem::status(socket()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(send(TolvanRequest::Ping{}), (TolvanReply{true, "tolvan 2.4", std::nullopt, std::nullopt}));
    EXPECT_EQ(diagnosticsVersion(), "2.4");
    const TolvanReply status = send(TolvanRequest::Status{});
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.message, "");
    ASSERT_TRUE(status.status);
    EXPECT_EQ(status.status->bufferFrames, 512);
    EXPECT_TRUE(status.status->smartLive);
    EXPECT_EQ(send(TolvanRequest::Shutdown{}),
              (TolvanReply{true, "audio returned to the OS", std::nullopt, std::nullopt}));
    // The shutdown request releases the taps but leaves the service running.
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);

    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(), 0);
    EXPECT_TRUE(logged("Tolvan service shutting down"));
    EXPECT_FALSE(std::filesystem::exists(socket()));
    EXPECT_TRUE(std::filesystem::exists(support() / "state.json"));
    EXPECT_TRUE(std::filesystem::exists(runtime() / "service.lock"));
}

TEST_F(ServiceProgramTest, ASecondServiceLeavesTheFirstAloneAndExits0)
{
    auto first = startReady();
    ASSERT_FALSE(first->exitCode());
    ServiceProcess second(home.path(), "9.9");
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_TRUE(logged("Tolvan service: another instance already owns the runtime; exiting"));
    EXPECT_FALSE(logged("Tolvan service 9.9 starting"));
    EXPECT_TRUE(std::filesystem::exists(socket()));
    EXPECT_EQ(send(TolvanRequest::Ping{}).message, "tolvan development");
    // Given no version, the service does not claim one in its diagnostics.
    EXPECT_EQ(diagnosticsVersion(), "unknown");
}

TEST_F(ServiceProgramTest, AServiceAfterAKilledOneTakesTheLockAndTheStaleSocket)
{
    {
        auto killed = startReady();
        killed->signal(SIGKILL);
        killed->waitForExit();
    }
    ASSERT_TRUE(std::filesystem::exists(runtime() / "service.lock"));
    auto next = startReady("");
    ASSERT_FALSE(next->exitCode());
    EXPECT_TRUE(logged("Tolvan service  starting")); // set but empty: no version text
    EXPECT_EQ(send(TolvanRequest::Ping{}).message, "tolvan ");
    EXPECT_EQ(diagnosticsVersion(), "");
    next->signal(SIGTERM);
    EXPECT_EQ(next->waitForExit(), 0);
}

TEST_F(ServiceProgramTest, AnUnusableRuntimeFolderIsAnErrorNotAnotherInstance)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"a file", [](const fs::path& folder) { std::ofstream(folder) << "not a folder"; },
         "tolvan: cannot use the runtime folder: " + runtime().string() + " is not a folder"},
        {"open to others", [](const fs::path& folder) { fs::create_directory(folder); fs::permissions(folder, fs::perms(0755)); },
         "tolvan: cannot use the runtime folder: " + runtime().string() + " is open to other users"},
        {"a lock that is a folder", [](const fs::path& folder) { fs::create_directories(folder / "service.lock"); fs::permissions(folder, fs::perms(0700)); },
         "tolvan: cannot open service.lock: " + std::string(std::strerror(EISDIR))},
    };
    for (const Case& c : cases) {
        fs::remove_all(runtime());
        fs::create_directories(runtime().parent_path());
        c.make(runtime());
        ServiceProcess service(home.path(), std::nullopt);
        EXPECT_EQ(service.waitForExit(), 1) << c.name;
        EXPECT_FALSE(logged("Tolvan service: another instance already owns the runtime; exiting")) << c.name;
        EXPECT_TRUE(logged(c.logged)) << c.name;
        EXPECT_FALSE(fs::exists(socket())) << c.name;
    }
}

// The PipeWire tests of this program export their private graph to it; a
// service of the other tests must not play on it (one that answers every
// request would leave that graph's speakers changed for the next run).
TEST_F(ServiceProgramTest, NeverTakesAPipeWireGraphTheTestProgramReaches)
{
    std::string whyNot;
    const auto graph = PrivatePipeWire::start(whyNot);
    if (!graph) GTEST_SKIP() << "PipeWire cannot start here: " << whyNot;
    auto service = startReady();
    EXPECT_FALSE(logged("audio: PipeWire"));
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(), 0);
}

TEST_F(ServiceProgramTest, TheLockNamesTheServicesProcess)
{
    auto service = startReady();
    ASSERT_FALSE(service->exitCode());
    EXPECT_EQ(kelmar::FileIO::readFile(runtime() / "service.lock"), std::to_string(service->pid()) + "\n");
    EXPECT_EQ(std::filesystem::status(runtime()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(), 0);
}

TEST_F(ServiceProgramTest, AServiceThatCannotStartSaysWhyOnStandardErrorToo)
{
    // Neither the runtime folder nor the log can be used: the reason must
    // still reach whoever started the service.
    std::filesystem::create_directories(runtime().parent_path());
    { std::ofstream(runtime()) << "not a folder"; }
    std::filesystem::create_directories(logFile().parent_path().parent_path());
    std::filesystem::remove_all(logFile().parent_path());
    { std::ofstream(logFile().parent_path()) << "not a folder"; }
    const auto errors = home.path() / "stderr.txt";
    ServiceProcess service(home.path(), std::nullopt, {}, {}, errors);
    EXPECT_EQ(service.waitForExit(), 1);
    EXPECT_NE(kelmar::FileIO::readFile(errors).find("tolvan: cannot use the runtime folder: "), std::string::npos);
}

TEST_F(ServiceProgramTest, CtrlCSavesTheLastChangeAndRemovesTheSocket)
{
    auto service = startReady();
    ASSERT_FALSE(service->exitCode());
    // A volume change is saved a moment later; the interrupt comes first.
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{"com.example.player", 0.3}).ok);
    service->signal(SIGINT);
    EXPECT_EQ(service->waitForExit(), 0);
    EXPECT_TRUE(logged("Tolvan service shutting down"));
    EXPECT_FALSE(std::filesystem::exists(socket()));
    const auto state = kelmar::json::parse(kelmar::FileIO::readFile(support() / "state.json"));
    double stored = -1;
    for (const auto& app : state.at("apps"))
        if (app.at("id") == "com.example.player") stored = app.at("volume").get<double>();
    EXPECT_EQ(stored, 0.3);
}

TEST_F(ServiceProgramTest, TheSupportFolderStateAndLogAreTheUsersAlone)
{
    namespace fs = std::filesystem;
    // Left open by an older version.
    fs::create_directories(support());
    fs::permissions(support(), fs::perms(0755));
    auto service = startReady();
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{"com.example.player", true}).ok);
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(support()), fs::perms::owner_all);
    for (const auto& file : {support() / "state.json", logFile()})
        EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write) << file;
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(), 0);
}

// Every case of the request, in its plainest well-formed form.
template <std::size_t... I>
std::vector<TolvanRequest> everyCase(std::index_sequence<I...>)
{
    return {TolvanRequest(std::variant_alternative_t<I, TolvanRequest::Case>{})...};
}

TEST_F(ServiceProgramTest, EveryRequestCaseIsAnswered)
{
    auto service = startReady();
    ASSERT_FALSE(service->exitCode());
    const auto requests = everyCase(std::make_index_sequence<std::variant_size_v<TolvanRequest::Case>>{});
    EXPECT_EQ(requests.size(), 75u);
    for (const auto& request : requests) {
        const TolvanReply reply = send(request);
        EXPECT_EQ(reply.message.find("not handled"), std::string::npos) << request.toJSON().dump();
        EXPECT_EQ(reply.message.find("timed out"), std::string::npos) << request.toJSON().dump();
    }
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(), 0);
}

TEST_F(ServiceProgramTest, TheTapWorkerProgramNeverStartsTheService)
{
    ServiceProcess worker(home.path(), std::nullopt, {"--tolvan-tap-worker"}, {}, {}, TOLVAN_TAP_WORKER_EXECUTABLE);
    EXPECT_EQ(worker.waitForExit(), 64);
    EXPECT_FALSE(std::filesystem::exists(runtime() / "service.lock"));
    EXPECT_FALSE(std::filesystem::exists(socket()));
    EXPECT_EQ(readyCount(), 0);
}

TEST_F(ServiceProgramTest, ExitsWith1WhenTheControlServerCannotStart)
{
    // A home (and so a runtime folder) so deep that the socket's path cannot
    // fit an address.
    const auto deep = home.path() / std::string(100, 'h');
    std::filesystem::create_directories(deep);
    ServiceProcess service(deep, std::nullopt);
    EXPECT_EQ(service.waitForExit(), 1);
    const std::string path = TolvanChannel::socketPath(TolvanHomeFolders(deep).runtime.string());
    const auto log = kelmar::FileIO::readFile(TolvanHomeFolders(deep).state / "Tolvan-service.log");
    EXPECT_NE(log.find("tolvan: control socket path too long (" + std::to_string(path.size()) + " bytes); not starting"),
              std::string::npos);
    EXPECT_NE(log.find("Tolvan control server failed to start: " + std::string(std::strerror(ENAMETOOLONG))),
              std::string::npos);
}

} // namespace
} // namespace tolvan

namespace tolvan {
namespace {

TEST_F(ServiceProgramTest, AnswersInTheDispatchersReplyShapes)
{
    auto service = startReady();
    ASSERT_FALSE(service->exitCode());
    const std::string player = "com.example.player";

    // A fader step, the one that takes the application under control too,
    // is acknowledged without a status; the next status shows it.
    const TolvanReply volume = send(TolvanRequest::SetAppVolume{player, 1.7});
    EXPECT_EQ(volume.toJSONText(), R"({"message":"","ok":true})");
    const TolvanReply status = send(TolvanRequest::Status{});
    ASSERT_TRUE(status.status);
    const auto row = std::find_if(status.status->apps.begin(), status.status->apps.end(),
                                  [&](const AppLiveStatus& app) { return app.id == player; });
    ASSERT_NE(row, status.status->apps.end());
    EXPECT_EQ(row->volume, 1.0); // limited to unity
    EXPECT_EQ(row->userControlled, true);
    EXPECT_EQ(row->displayName, "Player");
    // A step that cannot be taken is refused with its text.
    const TolvanReply refusedStep = send(TolvanRequest::SetAppVolume{"com.quorvanetlabs.tolvan", 0.5});
    EXPECT_FALSE(refusedStep.ok);
    EXPECT_EQ(refusedStep.message, "That process is audio-routing infrastructure and cannot be captured.");

    // An immediate save: the file holds the mute at once.
    const TolvanReply muted = send(TolvanRequest::SetAppMuted{player, true});
    EXPECT_TRUE(muted.ok);
    const auto state = kelmar::json::parse(kelmar::FileIO::readFile(support() / "state.json"));
    bool storedMuted = false;
    for (const auto& app : state.at("apps"))
        if (app.at("id") == player) storedMuted = app.at("muted").get<bool>();
    EXPECT_TRUE(storedMuted);

    // Refused with status.
    const TolvanReply refused = send(TolvanRequest::SetAppBoost{"com.quorvanetlabs.tolvan", 2.0});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "That process is audio-routing infrastructure and cannot be captured.");
    EXPECT_TRUE(refused.status);

    // Refused without status: an ordered selection older than generation 1.
    EXPECT_EQ(send(TolvanRequest::SetOutputDeviceOrdered{"speakers", "client", 0}),
              (TolvanReply{false, "superseded by a newer output selection", std::nullopt, std::nullopt}));

    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(), 0);
}

} // namespace
} // namespace tolvan

namespace tolvan {
namespace {

// The audio host program on a socket in `folder`, ended when dropped.
class HostProgram {
public:
    explicit HostProgram(const std::filesystem::path& folder) : socket((folder / "host.sock").string())
    {
        std::vector<std::string> args{TOLVAN_AUDIO_HOST_PROGRAM, "--socket", socket};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, TOLVAN_AUDIO_HOST_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~HostProgram()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    nlohmann::json command(const nlohmann::json& request) const
    {
        const std::string text = request.dump();
        const auto bytes = kelmar::ControlTransport::roundTrip(
            socket, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), serviceLiveness);
        return kelmar::json::parse(bytes);
    }

    const std::string socket;

private:
    pid_t pid_ = -1;
};

// Also from the source of a host that restarted under the service.
TEST_F(ServiceProgramTest, AControlChangeFromTheHostsMIDISourceSetsAnApplicationsLevel)
{
    auto host = std::make_unique<HostProgram>(home.path());
    ASSERT_TRUE(eventually([&] { return acceptsConnections(host->socket); }, serviceLiveness));
    auto source = host->command({{"op", "midi.addSource"}, {"name", "Controller"}}).at("source");
    const auto readyBefore = readyCount();
    ServiceProcess service(home.path(), std::nullopt, {}, {"TOLVAN_AUDIO_HOST_SOCKET=" + host->socket});
    ASSERT_TRUE(eventually([&] { return readyCount() > readyBefore || service.exitCode(); }, serviceLiveness));
    ASSERT_FALSE(service.exitCode());
    // Ready in the log is not yet a guarantee that this process can connect
    // on a loaded machine; a ping that gets through is.
    ASSERT_TRUE(eventually([&] {
        try {
            return send(TolvanRequest::Ping{}).ok;
        } catch (const std::exception&) {
            return false;
        }
    }, serviceLiveness)) << "the service never answered; exited: " << service.exitCode().has_value();

    const std::string player = "com.example.player";
    ASSERT_TRUE(send(TolvanRequest::SetMIDIMapping{MIDIMapping("fader", 0, 7, MIDIMapping::AppVolume{player})}).ok);
    // The control change is sent until the level follows: a host that just
    // started is reached by the service within a second or two.
    const auto reachesLevel = [&](int value) {
        double volume = -1;
        const bool reached = eventually([&] {
            host->command(
                {{"op", "midi.controlChange"}, {"source", source}, {"channel", 1}, {"controller", 7}, {"value", value}});
            const TolvanReply reply = send(TolvanRequest::Status{});
            if (!reply.status) return false;
            for (const auto& app : reply.status->apps)
                if (app.id == player) volume = app.volume;
            return std::abs(volume - value / 127.0) < 1e-9;
        }, serviceLiveness);
        return ::testing::AssertionResult(reached) << "volume " << volume << ", not " << value << "/127";
    };
    EXPECT_TRUE(reachesLevel(64));

    host.reset();
    host = std::make_unique<HostProgram>(home.path());
    ASSERT_TRUE(eventually([&] { return acceptsConnections(host->socket); }, serviceLiveness));
    source = host->command({{"op", "midi.addSource"}, {"name", "Controller"}}).at("source");
    EXPECT_TRUE(reachesLevel(32));
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitForExit(), 0);
}

// A service on a host with one default output, `Speakers`, started while the
// host's next reads are slow: answers once a ping gets through.
class SlowHostServiceTest : public ServiceProgramTest {
protected:
    void startOnSlowHost(int slowReads, double seconds)
    {
        ASSERT_TRUE(eventually([&] { return acceptsConnections(host.socket); }, serviceLiveness));
        host.command({{"op", "world.addDevice"}, {"device", {{"uid", "speakers"}, {"name", "Speakers"}}}});
        host.command({{"op", "world.setDefault"}, {"role", "output"}, {"uid", "speakers"}});
        slowReads_(slowReads, seconds);
        service = std::make_unique<ServiceProcess>(home.path(), std::nullopt, std::vector<std::string>{},
                                                   std::vector<std::string>{"TOLVAN_AUDIO_HOST_SOCKET=" + host.socket});
        ASSERT_TRUE(eventually([&] {
            try {
                return send(TolvanRequest::Ping{}).ok;
            } catch (const std::exception&) {
                return false;
            }
        }, serviceLiveness)) << "the service never answered";
    }
    void slowReads_(int count, double seconds)
    {
        host.command({{"op", "world.setFaults"},
                      {"faults", {{"slowReadSeconds", seconds}, {"slowReadsRemaining", count}}}});
    }
    void TearDown() override
    {
        if (!service) return;
        service->signal(SIGTERM);
        EXPECT_EQ(service->waitForExit(), 0);
    }

    HostProgram host{home.path()};
    std::unique_ptr<ServiceProcess> service;
};

TEST_F(SlowHostServiceTest, TheFirstStatusListsTheMachinesDevices)
{
    startOnSlowHost(12, 0.2);
    const TolvanReply first = send(TolvanRequest::Status{});
    ASSERT_TRUE(first.ok) << first.message;
    ASSERT_TRUE(first.status);
    const auto& devices = first.status->devices;
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const auto& device) { return device.id == "speakers"; }))
        << devices.size() << " devices";
}

TEST_F(SlowHostServiceTest, AStatusDoesNotWaitOnTheHostsSlowReads)
{
    startOnSlowHost(0, 0);
    ASSERT_TRUE(send(TolvanRequest::Status{}).ok);
    // Past the start-up's own reads of the machine (its warm-up waits for
    // fast reads on purpose).
    ASSERT_TRUE(eventually(
        [&] { return logged("tolvan: the audio system answers; the applications that need a tap are engaged"); },
        serviceLiveness));
    slowReads_(-1, 1.5);
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(send(TolvanRequest::Status{}).ok);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 0.75) << "status " << i;
        // Spread over the 1.5 s of a slow read, so that the statuses come at
        // different points of the reads the service makes meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    slowReads_(0, 0);
}

} // namespace
} // namespace tolvan
