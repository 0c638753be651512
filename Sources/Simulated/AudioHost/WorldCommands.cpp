#include "Simulated/AudioHost/WorldCommands.hpp"

#include "Simulated/AudioHost/WireProtocol.hpp"
#include "Simulated/AudioHost/World.hpp"

#include "Support/JSONCoding.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace platform::audio {

namespace json = kelmar::json;

namespace {

using Handler = std::function<json::Json(World&, const json::Json&)>;

json::Json ok() { return json::Json::object(); }

std::int32_t applicationPID(World& world, const json::Json& request)
{
    if (auto pid = json::optional<std::int32_t>(request, "pid")) return *pid;
    const auto bundleID = json::required<std::string>(request, "bundleID");
    for (const auto& app : world.runningApplications())
        if (app.bundleIdentifier == bundleID) return app.processIdentifier;
    throw WorldError("no running application " + bundleID);
}

json::Json setDevice(World& world, const json::Json& r)
{
    const auto uid = json::required<std::string>(r, "uid");
    if (auto v = json::optional<float>(r, "volume")) world.setDeviceVolume(uid, *v);
    if (auto v = json::optional<bool>(r, "muted")) world.setDeviceMute(uid, *v);
    if (auto v = json::optional<double>(r, "sampleRate")) world.setDeviceSampleRate(uid, *v);
    if (auto v = json::optional<std::uint32_t>(r, "outputChannels")) world.setDeviceChannels(uid, false, *v);
    if (auto v = json::optional<std::uint32_t>(r, "inputChannels")) world.setDeviceChannels(uid, true, *v);
    if (auto v = json::optional<bool>(r, "alive")) world.setDeviceAlive(uid, *v);
    return ok();
}

json::Json setProcess(World& world, const json::Json& r)
{
    const auto id = json::required<AudioObjectID>(r, "process");
    if (const auto* s = json::find(r, "signal"); s != nullptr && !s->is_null())
        world.setProcessSignal(id, ProcessSignal::fromJSON(*s));
    if (const auto* d = json::find(r, "devices"); d != nullptr && !d->is_null())
        world.setProcessDevices(id, json::decodeArrayOf<std::string>(*d, "devices"));
    if (auto v = json::optional<bool>(r, "runningOutput")) world.setProcessRunningOutput(id, *v);
    if (auto v = json::optional<bool>(r, "runningInput")) world.setProcessRunningInput(id, *v);
    if (auto v = json::optional<bool>(r, "pidUnreadable")) world.setProcessPIDUnreadable(id, *v);
    return ok();
}

json::Json setDefault(World& world, const json::Json& r)
{
    const auto role = json::required<std::string>(r, "role");
    const auto uid = json::required<std::string>(r, "uid");
    static const std::pair<const char*, World::DefaultRole> roles[] = {{"output", World::DefaultRole::output},
        {"input", World::DefaultRole::input}, {"system", World::DefaultRole::systemOutput}};
    for (const auto& [name, value] : roles) {
        if (role == name) {
            world.setDefaultDevice(value, uid);
            return ok();
        }
    }
    throw WorldError("role must be output, input or system");
}

json::Json record(World& world, const json::Json& r)
{
    const auto uid = json::required<std::string>(r, "uid");
    const auto seconds = json::required<double>(r, "seconds");
    world.startRecording(uid, json::required<std::string>(r, "path"), seconds);
    if (json::optional<bool>(r, "wait").value_or(false)) {
        // Real-time hosts only: the host's clock finishes the recording.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 10);
        while (world.isRecording(uid)) {
            if (std::chrono::steady_clock::now() > limit) throw WorldError("recording of " + uid + " did not finish");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return ok();
}

const std::vector<std::pair<std::string, Handler>>& handlers()
{
    static const std::vector<std::pair<std::string, Handler>> table = {
        {"world.describe", [](World& w, const json::Json&) { return w.describe(); }},
        {"world.addDevice",
            [](World& w, const json::Json& r) {
                return json::Json{{"device", w.addDevice(DeviceSpec::fromJSON(json::member(r, "device")))}};
            }},
        {"world.removeDevice",
            [](World& w, const json::Json& r) {
                w.removeDevice(json::required<std::string>(r, "uid"));
                return ok();
            }},
        {"world.replaceDevice",
            [](World& w, const json::Json& r) {
                return json::Json{{"device", w.replaceDevice(json::required<std::string>(r, "uid"))}};
            }},
        {"world.setDevice", setDevice},
        {"world.setDefault", setDefault},
        {"world.addApplication",
            [](World& w, const json::Json& r) {
                return json::Json{{"pid", w.addApplication(ApplicationSpec::fromJSON(json::member(r, "application")))}};
            }},
        {"world.removeApplication",
            [](World& w, const json::Json& r) {
                w.removeApplication(applicationPID(w, r));
                return ok();
            }},
        {"world.activate",
            [](World& w, const json::Json& r) {
                w.activateApplication(applicationPID(w, r));
                return ok();
            }},
        {"world.addProcess",
            [](World& w, const json::Json& r) {
                return json::Json{{"process", w.addProcess(ProcessSpec::fromJSON(json::member(r, "process")))}};
            }},
        {"world.removeProcess",
            [](World& w, const json::Json& r) {
                w.removeProcess(json::required<AudioObjectID>(r, "process"));
                return ok();
            }},
        {"world.setProcess", setProcess},
        {"world.sleep",
            [](World& w, const json::Json&) {
                w.sleep();
                return ok();
            }},
        {"world.wake",
            [](World& w, const json::Json&) {
                w.wake();
                return ok();
            }},
        {"world.faults", [](World& w, const json::Json&) { return wire::encodeFaults(w.faults()); }},
        {"world.setFaults",
            [](World& w, const json::Json& r) {
                w.setFaults(wire::decodeFaults(json::member(r, "faults")));
                return ok();
            }},
        {"world.capturePermission",
            [](World& w, const json::Json&) {
                return json::Json{{"permission", capturePermissionName(w.capturePermission())}};
            }},
        {"world.setCapturePermission",
            [](World& w, const json::Json& r) {
                const auto read = [&](const char* key) -> std::optional<CapturePermission> {
                    auto name = json::optional<std::string>(r, key);
                    if (!name) return std::nullopt;
                    auto value = capturePermissionFromName(*name);
                    if (!value) throw WorldError("no capture permission named " + *name);
                    return value;
                };
                const auto permission = read("permission");
                if (!permission) throw WorldError("the request has no permission");
                w.setCapturePermission(*permission, read("answer"));
                return ok();
            }},
        {"world.probe",
            [](World& w, const json::Json& r) {
                const auto reading = w.probe(json::required<std::string>(r, "uid"), json::required<double>(r, "frequency"),
                    json::optional<double>(r, "window").value_or(0.25));
                return json::Json{{"level", reading.level}, {"rms", reading.rms}, {"peak", reading.peak}};
            }},
        {"world.record", record},
        {"world.statistics",
            [](World& w, const json::Json&) {
                const auto s = w.statistics();
                return json::Json{{"cycles", s.cycles}, {"ioCycles", s.ioCycles}, {"missedDeadlines", s.missedDeadlines}};
            }},
        {"world.demo", [](World& w, const json::Json&) { return stageDemoWorld(w); }},
    };
    return table;
}

} // namespace

bool isWorldCommand(const std::string& op)
{
    for (const auto& [name, handler] : handlers())
        if (name == op) return true;
    return false;
}

nlohmann::json performWorldCommand(World& world, const nlohmann::json& request)
{
    const auto op = json::required<std::string>(request, "op");
    for (const auto& [name, handler] : handlers())
        if (name == op) return handler(world, request);
    throw WorldError("unknown command " + op);
}

nlohmann::json stageDemoWorld(World& world)
{
    const std::string speakers = "BuiltInSpeakerDevice";
    if (world.deviceID(speakers) == 0) {
        DeviceSpec s;
        s.uid = speakers;
        s.name = "Built-in Speakers";
        world.addDevice(s);
    }
    const std::string headphones = "BuiltInHeadphoneOutputDevice";
    if (world.deviceID(headphones) == 0) {
        DeviceSpec h;
        h.uid = headphones;
        h.name = "External Headphones";
        h.transport = kAudioDeviceTransportTypeBuiltIn;
        world.addDevice(h);
    }
    const std::string headset = "00-1A-7D-DA-71-13:output";
    if (world.deviceID(headset) == 0) {
        DeviceSpec b;
        b.uid = headset;
        b.name = "Bluetooth Headset";
        b.transport = kAudioDeviceTransportTypeBluetooth;
        b.volumeControl = VolumeControl::virtualMain;
        b.availableSampleRates = {48000};
        b.inputChannels = 1;
        world.addDevice(b);
    }
    struct Player {
        const char* bundleID;
        const char* name;
        double frequency;
        const std::string* device;
    };
    const Player players[] = {
        {"com.example.music", "Music Player", 440, &speakers},
        {"com.example.browser", "Web Browser", 660, &headphones},
        {"com.example.call", "Video Call", 880, &headset},
    };
    json::Json staged = json::Json::array();
    for (const auto& p : players) {
        ApplicationSpec app;
        app.bundleID = p.bundleID;
        app.name = p.name;
        const auto pid = world.addApplication(app);
        ProcessSpec process;
        process.pid = pid;
        process.bundleID = p.bundleID;
        process.signal = ProcessSignal::sine(p.frequency, 0.25);
        process.deviceUIDs = {*p.device};
        const auto id = world.addProcess(process);
        staged.push_back({{"bundleID", p.bundleID}, {"pid", pid}, {"process", id}, {"frequency", p.frequency},
            {"device", *p.device}});
    }
    // The browser's media helper: no bundle identifier of its own, owned by the browser.
    ProcessSpec helper;
    helper.responsiblePID = staged[1]["pid"].get<std::int32_t>();
    helper.parentPID = helper.responsiblePID;
    helper.signal = ProcessSignal::sine(550, 0.1);
    helper.deviceUIDs = {headphones};
    const auto helperID = world.addProcess(helper);
    staged.push_back({{"helperOf", "com.example.browser"}, {"process", helperID}, {"frequency", 550}, {"device", headphones}});
    world.activateApplication(staged[0]["pid"].get<std::int32_t>());
    return {{"staged", staged}};
}

} // namespace platform::audio
