#include "ChildProcess.hpp"

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/AudioHostServer.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"
#include "Simulated/AudioHost/WireProtocol.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/DescriptorIO.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace coreaudio_test {
namespace {

using namespace platform::audio;
using nlohmann::json;

class Folder {
public:
    Folder()
    {
        std::string pattern = "/tmp/tolvan-host-XXXXXX"; // short: socket paths are limited
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A host serving a real-time world, and this process as one of its clients.
class HostTest : public ::testing::Test {
public:
    HostTest()
    {
        AudioHostServer::Options options;
        options.socketPath = folder.path() / "host" / "h.sock";
        server = std::make_unique<AudioHostServer>(options);
        server->start();
        ::setenv(audioHostSocketVariable, options.socketPath.c_str(), 1);
        host = RemoteHardware::connect(options.socketPath);
        previous_ = setCurrentPropertyHardware(host);
    }
    ~HostTest() override
    {
        setCurrentPropertyHardware(previous_);
        host.reset();
        server.reset();
        ::unsetenv(audioHostSocketVariable);
    }

    double level(const std::string& uid, double frequency)
    {
        return host->command({{"op", "world.probe"}, {"uid", uid}, {"frequency", frequency}, {"window", 0.2}})["level"].get<double>();
    }

    void addTone(const std::string& bundleID, double frequency, double level)
    {
        host->command({{"op", "world.addApplication"}, {"application", {{"bundleID", bundleID}}}});
        host->command({{"op", "world.addProcess"},
            {"process", {{"bundleID", bundleID}, {"signal", {{"kind", "sine"}, {"frequency", frequency}, {"level", level}}}}}});
    }

    std::size_t count(const char* key) { return host->command({{"op", "world.describe"}})[key].size(); }

    Folder folder;
    std::unique_ptr<AudioHostServer> server;
    std::shared_ptr<RemoteHardware> host;

private:
    std::shared_ptr<PropertyHardware> previous_;
};

constexpr const char* speakers = "BuiltInSpeakerDevice";

TEST_F(HostTest, SocketIsOnlyForTheUser)
{
    struct stat st {};
    ASSERT_EQ(::stat(server->socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(server->socketPath().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(HostSafety, RefusesAFolderOpenToOthersAndASecondHost)
{
    Folder folder;
    const auto open = folder.path() / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0755);
    AudioHostServer::Options options;
    options.socketPath = open / "h.sock";
    EXPECT_THROW(AudioHostServer{options}, WorldError);

    options.socketPath = folder.path() / "h.sock";
    AudioHostServer first(options);
    first.start();
    EXPECT_THROW(AudioHostServer{options}, WorldError);
}

TEST_F(HostTest, RemoteClientSeesTheWorldThroughTheSameInterface)
{
    std::vector<AudioObjectID> devices;
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0}, devices), 0);
    EXPECT_EQ(devices.size(), 2u);
    std::string uid;
    ASSERT_EQ(AudioObjectGetPropertyData(devices[0], {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0}, uid), 0);
    EXPECT_EQ(uid, speakers);
    EXPECT_EQ(AudioObjectGetPropertyData(4242, {kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0}, uid),
        kAudioHardwareBadObjectError);
    // A value that is not a number crosses the wire for the host to refuse.
    EXPECT_EQ(AudioObjectSetPropertyData(devices[0], {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0}, std::nanf("")),
        kAudioHardwareIllegalOperationError);

    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.remote");
    std::atomic<int> fired{0};
    std::atomic<bool> onQueue{true};
    AudioObjectPropertyListenerBlock block([&](auto) {
        onQueue = onQueue && queue->isCurrent();
        ++fired;
    });
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, list, queue, block), 0);
    host->command({{"op", "world.addDevice"}, {"device", {{"uid", "usb"}, {"transport", "usb"}}}});
    EXPECT_TRUE(eventually([&] { return fired == 1; }));
    EXPECT_TRUE(onQueue);
    ASSERT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, list, queue, block), 0);
    host->command({{"op", "world.removeDevice"}, {"uid", "usb"}});
    queue->sync([] {});
    EXPECT_THROW(host->command({{"op", "world.removeDevice"}, {"uid", "usb"}}), WorldError);
    EXPECT_EQ(fired, 1);
}

TEST_F(HostTest, AClientFindsAHostThatCameBackAndKeepsItsListeners)
{
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.reconnect");
    std::atomic<int> fired{0};
    AudioObjectPropertyListenerBlock block([&](auto) { ++fired; });
    const AudioObjectPropertyAddress list{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, list, queue, block), 0);
    std::atomic<int> closed{0};
    host->setClosedHandler([&] { ++closed; });

    const auto socket = server->socketPath();
    server.reset();
    // The connection is marked closed before the handler runs on the reader's
    // thread: wait for the handler itself.
    ASSERT_TRUE(eventually([&] { return closed == 1; }));
    EXPECT_FALSE(host->isConnected());
    std::vector<AudioObjectID> devices;
    EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, list, devices), kAudioHardwareNotRunningError);
    EXPECT_FALSE(host->reachable());

    AudioHostServer::Options options;
    options.socketPath = socket;
    server = std::make_unique<AudioHostServer>(options);
    server->start();
    // Attempts are at most about once a second.
    ASSERT_TRUE(eventually([&] { return host->reachable(); }));
    EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, list, devices), 0);
    EXPECT_EQ(devices.size(), 2u);
    host->command({{"op", "world.addDevice"}, {"device", {{"uid", "usb"}, {"transport", "usb"}}}});
    EXPECT_TRUE(eventually([&] { return fired == 1; }));
    ASSERT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, list, queue, block), 0);

    server.reset();
    ASSERT_TRUE(eventually([&] { return !host->isConnected(); }));
    EXPECT_EQ(closed, 2); // the handler follows the connection
}

TEST_F(HostTest, WorkerLikeClientInAnotherProcessSeesTheSameWorld)
{
    host->command({{"op", "world.addDevice"}, {"device", {{"uid", "usb-dac"}, {"transport", "usb"}}}});
    host->command({{"op", "world.setDefault"}, {"role", "output"}, {"uid", "usb-dac"}});
    ChildProcess child(TEST_CLIENT_PATH, {"devices"});
    ASSERT_TRUE(child.started());
    std::vector<std::string> lines;
    while (auto line = child.readLine()) lines.push_back(*line);
    const auto status = child.wait();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"default usb-dac", "device BuiltInSpeakerDevice", "device BuiltInMicrophoneDevice",
                         "device usb-dac"}));
}

TEST_F(HostTest, TapWorkerProcessCarriesTheAppAndItsDeathRestoresTheDirectPath)
{
    addTone("com.example.player", 440, 0.5);
    ASSERT_TRUE(eventually([&] { return std::abs(level(speakers, 440) - 0.5) < 0.02; }));

    ChildProcess listener(TEST_CLIENT_PATH, {"listen"});
    ASSERT_EQ(listener.readLine(), "ready");
    ChildProcess worker(TEST_CLIENT_PATH, {"tap", "com.example.player", "0.5"});
    ASSERT_EQ(worker.readLine(), "ready");
    // Half level, and no direct copy on top.
    EXPECT_TRUE(eventually([&] { return std::abs(level(speakers, 440) - 0.25) < 0.02; }));
    EXPECT_EQ(count("taps"), 1u);
    EXPECT_EQ(count("ioProcs"), 1u);

    worker.signal(SIGKILL);
    worker.wait();
    EXPECT_TRUE(eventually([&] { return count("ioProcs") == 0 && count("taps") == 0; }));
    EXPECT_TRUE(eventually([&] { return std::abs(level(speakers, 440) - 0.5) < 0.02; }));
    // The private aggregate went with its client; the other client is undisturbed.
    host->command({{"op", "world.addDevice"}, {"device", {{"uid", "usb"}}}});
    EXPECT_EQ(listener.readLine(), "devices-changed");
    EXPECT_EQ(count("devices"), 3u);
}

// The service keeps holds: a worker killed while it mutes its application
// leaves it silent, a new worker takes over, and what the service lets go is
// heard again; a host that restarts is told again who keeps the holds.
TEST_F(HostTest, TapWorkerThatDiesLeavesItsAppHeldForTheServiceThatKeepsHolds)
{
    addTone("com.example.player", 440, 0.5);
    host->keepTapsHeld();
    // Whether the speakers play not a single sample from this moment on:
    // once the world has played a whole probe window (0.2 s, 19 cycles of
    // 512 frames) past it, that window's peak. The level of a window is no
    // such proof: it weighs the window's ends next to nothing, and reads
    // silence while the tone played up to a cycle ago at its oldest end.
    const auto silentFromNow = [&] {
        const auto cycles = [&] { return host->command({{"op", "world.describe"}})["statistics"]["cycles"].get<std::uint64_t>(); };
        const auto now = cycles();
        return eventually([&] { return cycles() >= now + 20; })
            && host->command({{"op", "world.probe"}, {"uid", speakers}, {"frequency", 440}, {"window", 0.2}})["peak"]
                    .get<double>()
                < 0.001;
    };

    ChildProcess muted(TEST_CLIENT_PATH, {"tap", "com.example.player", "0"});
    ASSERT_EQ(muted.readLine(), "ready");
    ASSERT_TRUE(eventually(silentFromNow));
    muted.signal(SIGKILL);
    muted.wait();
    ASSERT_TRUE(eventually([&] { return count("ioProcs") == 0; }));
    EXPECT_TRUE(silentFromNow());
    EXPECT_EQ(host->heldTaps(), std::vector<std::string>{"Tolvan com.example.player"});

    ChildProcess replacement(TEST_CLIENT_PATH, {"tap", "com.example.player", "0.5"});
    ASSERT_EQ(replacement.readLine(), "ready");
    EXPECT_TRUE(eventually([&] { return std::abs(level(speakers, 440) - 0.25) < 0.02; }));
    EXPECT_TRUE(eventually([&] { return host->heldTaps().empty(); }));
    replacement.signal(SIGKILL);
    replacement.wait();
    ASSERT_TRUE(eventually([&] { return host->heldTaps().size() == 1; }));
    host->releaseHeldStreams("Tolvan com.example.player");
    EXPECT_TRUE(eventually([&] { return std::abs(level(speakers, 440) - 0.5) < 0.02; }));

    // A new host knows no keeper until the client connects to it again.
    const auto socket = server->socketPath();
    server.reset();
    ASSERT_TRUE(eventually([&] { return !host->isConnected(); }));
    AudioHostServer::Options options;
    options.socketPath = socket;
    server = std::make_unique<AudioHostServer>(options);
    server->start();
    ASSERT_TRUE(eventually([&] { return host->reachable(); }));
    addTone("com.example.player", 440, 0.5);
    ChildProcess again(TEST_CLIENT_PATH, {"tap", "com.example.player", "0"});
    ASSERT_EQ(again.readLine(), "ready");
    again.signal(SIGKILL);
    again.wait();
    EXPECT_TRUE(eventually([&] { return host->heldTaps().size() == 1; }));
    host->endHolds();
    EXPECT_TRUE(eventually([&] { return std::abs(level(speakers, 440) - 0.5) < 0.02; }));
}

// The observers of the holds hear the taps held change (a worker killed while
// it mutes its application), on their queue, until they stop observing; one
// without a queue is never registered.
TEST_F(HostTest, TheObserversOfTheHoldsHearThemChangeUntilTheyStop)
{
    addTone("com.example.player", 440, 0.5);
    host->keepTapsHeld();
    const auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.holds");
    std::atomic<int> told{0};
    std::atomic<int> witnessTold{0};
    const auto token = host->observeHolds(queue, [&] {
        EXPECT_TRUE(queue->isCurrent());
        ++told;
    });
    ASSERT_NE(token, 0u);
    EXPECT_EQ(host->observeHolds(nullptr, [] {}), 0u);

    ChildProcess muted(TEST_CLIENT_PATH, {"tap", "com.example.player", "0"});
    ASSERT_EQ(muted.readLine(), "ready");
    muted.signal(SIGKILL);
    muted.wait();
    ASSERT_TRUE(eventually([&] { return host->heldTaps().size() == 1; }));
    EXPECT_TRUE(eventually([&] { return told >= 1; }));

    // Once stopped it hears nothing: a second observer, told after it would
    // have been, shows the change was told.
    host->stopObservingHolds(token);
    const auto witness = host->observeHolds(queue, [&] { ++witnessTold; });
    ASSERT_NE(witness, 0u);
    const int before = told;
    host->releaseHeldStreams("Tolvan com.example.player");
    ASSERT_TRUE(eventually([&] { return witnessTold >= 1; }));
    EXPECT_TRUE(host->heldTaps().empty());
    EXPECT_EQ(told, before);
    host->stopObservingHolds(witness);
}

TEST_F(HostTest, TapWorkerThatStopsCleanlyRemovesWhatItMade)
{
    addTone("com.example.player", 440, 0.5);
    ChildProcess worker(TEST_CLIENT_PATH, {"tap", "com.example.player", "1.0"});
    ASSERT_EQ(worker.readLine(), "ready");
    worker.closeInput();
    const auto status = worker.wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(eventually([&] { return count("ioProcs") == 0 && count("taps") == 0 && count("devices") == 2; }));
}

TEST_F(HostTest, MissedDeadlineGivesSilenceAndIsCounted)
{
    ChildProcess slow(TEST_CLIENT_PATH, {"slow", "60", "0.9"});
    ASSERT_EQ(slow.readLine(), "ready");
    EXPECT_TRUE(eventually([&] { return host->command({{"op", "world.statistics"}})["missedDeadlines"].get<int>() >= 10; }));
    const auto reading = host->command({{"op", "world.probe"}, {"uid", speakers}, {"frequency", 440}, {"window", 0.2}});
    EXPECT_LT(reading["peak"].get<double>(), 0.5);
}

// Raw frames on the host's socket, as a broken or hostile client would send them.
class RawClient {
public:
    explicit RawClient(const std::filesystem::path& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& payload) { kelmar::ControlTransport::writeFrame(fd_, payload); }
    // Bytes as they are, framed or not.
    void sendRaw(const std::string& bytes)
    {
        ASSERT_EQ(kelmar::DescriptorIO::writeAll(fd_, bytes), 0);
    }
    json reply()
    {
        const auto bytes = kelmar::ControlTransport::readFrame(fd_);
        return json::parse(bytes.begin(), bytes.end());
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

struct BadRequest {
    const char* name;
    std::string payload;
};

class BadRequests : public HostTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(BadRequests, GetAnErrorReplyAndLeaveTheHostServing)
{
    RawClient raw(server->socketPath());
    ASSERT_TRUE(raw.connected());
    raw.send(GetParam().payload);
    const json reply = raw.reply();
    EXPECT_TRUE(reply.contains("error")) << reply.dump();
    // The same connection and other clients still work.
    raw.send(R"({"id":7,"op":"world.statistics"})");
    EXPECT_EQ(raw.reply()["id"], 7);
    EXPECT_EQ(host->command({{"op", "world.describe"}})["devices"].size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadRequests,
    ::testing::Values(BadRequest{"notJSON", "{not json"}, BadRequest{"notAnObject", "[1,2,3]"},
        BadRequest{"noOp", R"({"id":1})"}, BadRequest{"unknownOp", R"({"id":1,"op":"explode"})"},
        BadRequest{"wrongTypes", R"({"id":1,"op":"get","object":"one","address":[1,2,3]})"},
        BadRequest{"shortAddress", R"({"id":1,"op":"get","object":1,"address":[1]})"},
        BadRequest{"badWorldCommand", R"({"id":1,"op":"world.addDevice","device":{"uid":""}})"},
        BadRequest{"deepJSON", std::string(100000, '[') + std::string(100000, ']')},
        BadRequest{"oversized", "{\"id\":1,\"pad\":\"" + std::string(wire::maximumCycleBytes + 10, 'x') + "\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, GarbageCycleRepliesAreIgnored)
{
    RawClient raw(server->socketPath());
    ASSERT_TRUE(raw.connected());
    raw.send(std::string("\x02garbage", 8));
    raw.send(R"({"id":3,"op":"world.statistics"})");
    EXPECT_EQ(raw.reply()["id"], 3);
}

// Requests sent back to back, many to one read of the socket, are each
// answered, in the order sent.
TEST_F(HostTest, RequestsSentInOneBurstAreAnsweredInOrder)
{
    RawClient raw(server->socketPath());
    ASSERT_TRUE(raw.connected());
    std::string burst;
    for (int id = 1; id <= 300; ++id) {
        const std::string payload = R"({"id":)" + std::to_string(id) + R"(,"op":"world.statistics"})";
        const auto length = static_cast<std::uint32_t>(payload.size());
        burst += static_cast<char>(length >> 24);
        burst += static_cast<char>((length >> 16) & 0xff);
        burst += static_cast<char>((length >> 8) & 0xff);
        burst += static_cast<char>(length & 0xff);
        burst += payload;
    }
    raw.sendRaw(burst);
    for (int id = 1; id <= 300; ++id) ASSERT_EQ(raw.reply()["id"], id);
}

// The front end's exit code and everything it wrote.
std::pair<int, std::string> runFrontEnd(const std::filesystem::path& socket, const std::string& args)
{
    const std::string command = std::string(AUDIO_HOSTCTL_PATH) + " --socket " + socket.string() + " " + args + " 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = pipe != nullptr ? ::pclose(pipe) : -1;
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
}

TEST(HostPrograms, ServerAndFrontEndStageProbeAndRecordTheDemoWorld)
{
    Folder folder;
    const auto socket = folder.path() / "run" / "h.sock";
    ChildProcess server(AUDIO_HOST_PATH, {"--socket", socket.string(), "--demo"});
    ASSERT_TRUE(server.readLine().value_or("").find("serving") != std::string::npos);
    EXPECT_EQ(server.readLine(), "TOLVAN_AUDIO_HOST_SOCKET=" + socket.string());

    auto run = [&](const std::string& args) { return runFrontEnd(socket, args); };
    auto levelOf = [&](const std::string& uid, int frequency) {
        const auto [code, out] = run("probe " + uid + " " + std::to_string(frequency));
        double level = -1;
        std::sscanf(out.c_str(), "level %lf", &level);
        return level;
    };
    auto settlesAt = [&](const std::string& uid, int frequency, double expected) {
        return eventually([&] { return std::abs(levelOf(uid, frequency) - expected) < 0.02; });
    };
    EXPECT_TRUE(settlesAt(speakers, 440, 0.25));
    EXPECT_TRUE(settlesAt("BuiltInHeadphoneOutputDevice", 660, 0.25));
    EXPECT_TRUE(settlesAt("BuiltInHeadphoneOutputDevice", 550, 0.1));
    EXPECT_TRUE(settlesAt("00-1A-7D-DA-71-13:output", 880, 0.25));
    EXPECT_LT(levelOf(speakers, 880), 0.01);

    EXPECT_EQ(run("set-device BuiltInSpeakerDevice --mute on").first, 0);
    EXPECT_TRUE(eventually([&] { return levelOf(speakers, 440) < 0.01; }));
    const auto [badCode, badOut] = run("remove-device nothing");
    EXPECT_EQ(badCode, 1);
    EXPECT_NE(badOut.find("no device with UID nothing"), std::string::npos);
    EXPECT_EQ(run("frobnicate").first, 2);
    EXPECT_EQ(run("fault default-output late 2").first, 0);
    EXPECT_NE(run("faults").second.find("\"late\""), std::string::npos);

    const auto wav = folder.path() / "headset.wav";
    ASSERT_EQ(run("record 00-1A-7D-DA-71-13:output 0.3 " + wav.string()).first, 0);
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_GE(info.frames, 14400);
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.25f, 0.01f);

    server.signal(SIGTERM);
    const auto status = server.wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(HostTest, FrontEndPrintsTheObjectsItMakesAndChangesThemByTheirIDs)
{
    const auto& socket = server->socketPath();
    const auto [deviceCode, deviceOut] = runFrontEnd(socket, "add-device usb-dac --transport usb");
    ASSERT_EQ(deviceCode, 0) << deviceOut;
    EXPECT_EQ(std::stoul(deviceOut), server->world().deviceID("usb-dac"));

    addTone("com.example.player", 440, 0.25);
    const auto [processCode, processOut] = runFrontEnd(socket, "add-process --bundle com.example.player --tone 660");
    ASSERT_EQ(processCode, 0) << processOut;
    const std::string process = std::to_string(std::stoul(processOut));
    const auto processes = [&] { return host->command({{"op", "world.describe"}})["processes"]; };
    ASSERT_EQ(processes().size(), 2u);

    EXPECT_EQ(runFrontEnd(socket, "set-process " + process + " --device usb-dac"), std::make_pair(0, std::string("ok\n")));
    EXPECT_TRUE(eventually([&] { return level("usb-dac", 660) > 0.2; }));
    EXPECT_EQ(runFrontEnd(socket, "remove-process " + process), std::make_pair(0, std::string("ok\n")));
    EXPECT_EQ(processes().size(), 1u);
    EXPECT_EQ(runFrontEnd(socket, "remove-process " + process).first, 1);
}

// The MIDI sources and Bluetooth devices, as an observing client sees them.
TEST_F(HostTest, PeripheralsTellObserversTheirStateThenEachChange)
{
    std::mutex mutex;
    std::vector<json> events;
    auto observed = [&] {
        std::lock_guard lock(mutex);
        return events;
    };
    host->command({{"op", "midi.addSource"}, {"name", "Knobs"}});
    for (const char* name : {"midi", "bluetooth"}) {
        host->setEventHandler(name, [&](const json& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        });
    }
    host->command({{"op", "observePeripherals"}});
    ASSERT_TRUE(eventually([&] { return observed().size() == 2; }));
    EXPECT_EQ(observed()[0], (json{{"event", "midi"}, {"change", "added"}, {"source", 1}, {"name", "Knobs"}}));
    EXPECT_EQ(observed()[1], (json{{"event", "bluetooth"}, {"devices", json::array()}}));

    host->command({{"op", "midi.controlChange"}, {"source", 1}, {"channel", 3}, {"controller", 7}, {"value", 100}});
    host->command({{"op", "bluetooth.setDevice"}, {"address", "00-1A-7D-DA-71-13"}, {"battery", 80}, {"codec", "AAC"},
        {"rssi", -70}});
    host->command({{"op", "bluetooth.setDevice"}, {"address", "00:1a:7d:da:71:13"}, {"codec", nullptr}});
    host->command({{"op", "midi.removeSource"}, {"source", 1}});
    ASSERT_TRUE(eventually([&] { return observed().size() == 6; }));
    // Channel 3 is 2 on the wire: a MIDI 1.0 control change in one universal packet word.
    EXPECT_EQ(observed()[2], (json{{"event", "midi"}, {"change", "packet"}, {"source", 1}, {"words", {0x20B2'0764u}}}));
    const json device = {{"address", "00:1a:7d:da:71:13"}, {"name", "Bluetooth Device"}, {"battery", 80}, {"rssi", -70},
        {"connected", true}, {"inRegistry", true}, {"inReport", true}};
    json withCodec = device;
    withCodec["codec"] = "AAC";
    EXPECT_EQ(observed()[3]["devices"], json::array({withCodec}));
    EXPECT_EQ(observed()[4]["devices"], json::array({device}));
    EXPECT_EQ(observed()[5], (json{{"event", "midi"}, {"change", "removed"}, {"source", 1}}));

    // Refused, with nothing told to observers.
    const json refused[] = {
        {{"op", "midi.controlChange"}, {"source", 1}, {"channel", 1}, {"controller", 7}, {"value", 1}},
        {{"op", "midi.addSource"}, {"name", ""}},
        {{"op", "midi.removeSource"}, {"source", 9}},
        {{"op", "bluetooth.setDevice"}, {"address", "00:1a:7d:da:71"}},
        {{"op", "bluetooth.setDevice"}, {"address", "00:1a:7d:da:71:1g"}},
        {{"op", "bluetooth.removeDevice"}, {"address", "00:00:00:00:00:00"}},
    };
    for (const auto& request : refused) EXPECT_THROW(host->command(request), WorldError) << request;
    const auto source = host->command({{"op", "midi.addSource"}, {"name", "Pads"}})["source"];
    struct Bad {
        const char* key;
        json value;
    };
    for (const auto& [key, value] : {Bad{"channel", 0}, Bad{"channel", 17}, Bad{"controller", 128}, Bad{"value", -1},
             Bad{"value", "high"}}) {
        json request = {{"op", "midi.controlChange"}, {"source", source}, {"channel", 1}, {"controller", 7}, {"value", 1}};
        request[key] = value;
        EXPECT_ANY_THROW(host->command(request)) << request;
    }
    for (const auto& [key, value] : {Bad{"battery", 101}, Bad{"battery", -1}, Bad{"rssi", -128}, Bad{"codec", ""}}) {
        json request = {{"op", "bluetooth.setDevice"}, {"address", "00:1a:7d:da:71:13"}};
        request[key] = value;
        EXPECT_ANY_THROW(host->command(request)) << request;
    }
    // A control change the host takes, after the refused requests: its
    // event comes after any they had wrongly made.
    host->command({{"op", "midi.controlChange"}, {"source", source}, {"channel", 1}, {"controller", 7}, {"value", 1}});
    ASSERT_TRUE(eventually([&] { return observed().size() >= 8; }));
    const auto seen = observed();
    EXPECT_EQ(seen.size(), 8u) << json(seen).dump();
    EXPECT_EQ(seen[6]["change"], "added") << "only the new source";
    EXPECT_EQ(seen[7]["change"], "packet");
}

} // namespace
} // namespace coreaudio_test
