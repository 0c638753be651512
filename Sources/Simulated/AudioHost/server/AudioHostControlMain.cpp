// tolvan-audio-hostctl: drives the simulated audio world by hand, as hardware
// would change: devices, applications and their processes, defaults, faults,
// sleep and wake; and measures it: level probes and WAV recordings.

#include "Simulated/AudioHost/RemoteHardware.hpp"
#include "Simulated/AudioHost/WorldError.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/ProgramOptions.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace platform::audio;
namespace json = kelmar::json;
using json::Json;

namespace {

const char* usageText = R"(usage: tolvan-audio-hostctl [--socket PATH] COMMAND [ARGUMENTS]
       tolvan-audio-hostctl --help | --version
World:
  describe                                   the whole machine as JSON
  statistics                                 cycles and missed IOProc deadlines
  faults                                     the faults in force
  demo                                       stage applications playing tones to speakers, headphones and a headset,
                                             a MIDI controller and the headset's Bluetooth details
Devices:
  add-device UID [--name N] [--transport builtin|usb|bluetooth|bluetoothLE|airplay|virtual|other|CODE]
             [--outputs N] [--inputs N] [--rate HZ] [--rates HZ,HZ] [--volume-control mainAndChannels|main|channels|virtual|none]
                                             prints the new device object's ID
  remove-device UID
  replace-device UID                         the same device under a new object (a reconnection)
  set-device UID [--volume V] [--mute on|off] [--rate HZ] [--outputs N] [--inputs N] [--alive on|off]
  set-default output|input|system UID
Applications and processes:
  add-app BUNDLE_ID [--name N] [--pid P] [--policy regular|accessory|prohibited] [PROCESS OPTIONS]
                                             with a signal option, also its audio process
  remove-app PID|BUNDLE_ID
  activate PID|BUNDLE_ID                     make it the frontmost application
  add-process [--bundle B] [--pid P] [--responsible PID] [PROCESS OPTIONS]
                                             prints the new process object's ID
  remove-process ID
  set-process ID [--running on|off] [--input on|off] [--device UID]... [SIGNAL]
    PROCESS OPTIONS: [--device UID]... [--stopped] SIGNAL
    SIGNAL: --tone HZ [--level L] | --noise L | --file PATH [--level L] | --silence
  sleep | wake
Faults:
  fault default-output normal|never|late SECONDS|settles-on UID
  fault refuse-write SELECTOR|* [UID]        writes answer 'nope'
  fault refuse create-tap|create-device-stream-tap|create-aggregate|create-io-proc|start-device
  fault slow-reads SECONDS [COUNT]           the next COUNT reads (all when omitted) take SECONDS
  fault unreadable-pid PROCESS_ID            reading that process's PID fails
  fault no-output-channels UID               the device reports no output channels (a headset coming up)
  fault clear
MIDI:
  midi-add [NAME]                            a MIDI source (a controller); prints its ID
  midi-remove SOURCE
  midi-cc SOURCE CHANNEL CONTROLLER VALUE    a control change: channel 1-16, controller and value 0-127
  midi-sources                               the sources and their IDs
Bluetooth (the device registry and the hardware report, as the service reads them):
  bluetooth ADDRESS [--name N] [--battery PERCENT|none] [--codec NAME|none] [--rssi DBM|none]
            [--connected on|off] [--registry on|off] [--report on|off]
                                             add or change a device; RSSI -59 and above reads strong,
                                             -60 to -74 fair, -75 and below weak
  bluetooth-remove ADDRESS
  bluetooth-devices                          the devices as JSON
Permissions:
  capture-permission [granted|denied|notDetermined] [--answer granted|denied]
                                             system-audio recording: without a value, the current one;
                                             denied refuses taps, notDetermined gives taps no channels
                                             until an aggregate holding a tap starts (then --answer holds)
Measurements:
  probe UID HZ [--window SECONDS]            level of one frequency, RMS and peak of the device's output
  record UID SECONDS FILE.wav                record the device's output
The socket is --socket, else $TOLVAN_AUDIO_HOST_SOCKET.
)";

struct Arguments {
    std::vector<std::string> positional;
    std::multimap<std::string, std::string> options;
    std::vector<std::string> flags;

    bool has(const std::string& key) const { return options.count(key) != 0; }
    bool flag(const std::string& key) const { return std::find(flags.begin(), flags.end(), key) != flags.end(); }
    std::string get(const std::string& key) const { return options.find(key)->second; }
    std::vector<std::string> all(const std::string& key) const
    {
        std::vector<std::string> out;
        auto [from, to] = options.equal_range(key);
        for (auto it = from; it != to; ++it) out.push_back(it->second);
        return out;
    }
    const std::string& at(std::size_t index, const char* what) const
    {
        if (index >= positional.size()) throw WorldError(std::string("missing ") + what);
        return positional[index];
    }
};

const std::vector<std::string> flagNames = {"--stopped", "--silence"};

double number(const std::string& text, const char* what)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') throw WorldError(std::string(what) + " must be a number: " + text);
    return v;
}

std::int64_t integer(const std::string& text, const char* what)
{
    const double v = number(text, what);
    if (v != static_cast<double>(static_cast<std::int64_t>(v))) throw WorldError(std::string(what) + " must be a whole number");
    return static_cast<std::int64_t>(v);
}

bool onOff(const std::string& text)
{
    if (text == "on" || text == "true" || text == "1") return true;
    if (text == "off" || text == "false" || text == "0") return false;
    throw WorldError("expected on or off, got " + text);
}

// PID or bundle identifier
Json applicationRef(const std::string& text)
{
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && *end == '\0') return {{"pid", pid}};
    return {{"bundleID", text}};
}

std::optional<Json> signalOf(const Arguments& a)
{
    if (a.has("--tone"))
        return Json{{"kind", "sine"}, {"frequency", number(a.get("--tone"), "--tone")},
            {"level", a.has("--level") ? number(a.get("--level"), "--level") : 0.25}};
    if (a.has("--noise")) return Json{{"kind", "noise"}, {"level", number(a.get("--noise"), "--noise")}};
    if (a.has("--file"))
        return Json{{"kind", "file"}, {"path", std::filesystem::absolute(a.get("--file")).string()},
            {"level", a.has("--level") ? number(a.get("--level"), "--level") : 1.0}};
    if (a.flag("--silence")) return Json{{"kind", "silence"}};
    return std::nullopt;
}

Json processOf(const Arguments& a)
{
    Json p = Json::object();
    if (a.has("--pid")) p["pid"] = integer(a.get("--pid"), "--pid");
    if (a.has("--bundle")) p["bundleID"] = a.get("--bundle");
    if (a.has("--responsible")) p["responsiblePID"] = integer(a.get("--responsible"), "--responsible");
    if (a.has("--device")) p["devices"] = a.all("--device");
    if (auto s = signalOf(a)) p["signal"] = *s;
    if (a.flag("--stopped")) p["runningOutput"] = false;
    return p;
}

using Builder = std::function<Json(RemoteHardware&, const Arguments&)>;

Json simple(const char* op) { return {{"op", op}}; }

Json fault(RemoteHardware& host, const Arguments& a)
{
    const std::string kind = a.at(1, "fault kind");
    if (kind == "no-output-channels") return {{"op", "world.setDevice"}, {"uid", a.at(2, "device UID")}, {"outputChannels", 0}};
    if (kind == "unreadable-pid")
        return {{"op", "world.setProcess"}, {"process", integer(a.at(2, "process ID"), "process ID")}, {"pidUnreadable", true}};
    Json faults = kind == "clear" ? Json::object() : host.command(simple("world.faults"));
    if (kind == "default-output") {
        const std::string mode = a.at(2, "mode");
        if (mode == "late") {
            faults["defaultOutputWrite"] = "late";
            faults["defaultOutputDelay"] = number(a.at(3, "delay in seconds"), "delay");
        } else if (mode == "settles-on") {
            faults["defaultOutputWrite"] = "settlesOnOther";
            faults["defaultOutputSettleUID"] = a.at(3, "device UID");
        } else if (mode == "never" || mode == "normal") {
            faults["defaultOutputWrite"] = mode;
        } else {
            throw WorldError("default-output takes normal, never, late SECONDS or settles-on UID");
        }
    } else if (kind == "refuse-write") {
        faults["refusedWrites"].push_back({{"selector", a.at(2, "selector")}, {"deviceUID", a.positional.size() > 3 ? a.positional[3] : ""}});
    } else if (kind == "refuse") {
        static const std::map<std::string, std::string> names = {{"create-tap", "createTap"},
            {"create-device-stream-tap", "createDeviceStreamTap"}, {"create-aggregate", "createAggregate"},
            {"create-io-proc", "createIOProc"}, {"start-device", "startDevice"}};
        auto it = names.find(a.at(2, "operation"));
        if (it == names.end()) throw WorldError("unknown operation " + a.positional[2]);
        faults["refusedOperations"].push_back(it->second);
    } else if (kind == "slow-reads") {
        faults["slowReadSeconds"] = number(a.at(2, "seconds"), "seconds");
        faults["slowReadsRemaining"] = a.positional.size() > 3 ? integer(a.positional[3], "count") : -1;
    } else if (kind != "clear") {
        throw WorldError("unknown fault " + kind);
    }
    return {{"op", "world.setFaults"}, {"faults", faults}};
}

const std::map<std::string, Builder>& commands()
{
    static const std::map<std::string, Builder> table = {
        {"describe", [](RemoteHardware&, const Arguments&) { return simple("world.describe"); }},
        {"statistics", [](RemoteHardware&, const Arguments&) { return simple("world.statistics"); }},
        {"faults", [](RemoteHardware&, const Arguments&) { return simple("world.faults"); }},
        {"demo", [](RemoteHardware&, const Arguments&) { return simple("world.demo"); }},
        {"sleep", [](RemoteHardware&, const Arguments&) { return simple("world.sleep"); }},
        {"capture-permission",
            [](RemoteHardware&, const Arguments& a) {
                if (a.positional.size() < 2) return simple("world.capturePermission");
                Json request{{"op", "world.setCapturePermission"}, {"permission", a.positional[1]}};
                if (a.has("--answer")) request["answer"] = a.get("--answer");
                return request;
            }},
        {"wake", [](RemoteHardware&, const Arguments&) { return simple("world.wake"); }},
        {"add-device",
            [](RemoteHardware&, const Arguments& a) {
                Json d = {{"uid", a.at(1, "device UID")}};
                if (a.has("--name")) d["name"] = a.get("--name");
                if (a.has("--transport")) d["transport"] = a.get("--transport");
                if (a.has("--outputs")) d["outputChannels"] = integer(a.get("--outputs"), "--outputs");
                if (a.has("--inputs")) d["inputChannels"] = integer(a.get("--inputs"), "--inputs");
                if (a.has("--rate")) d["sampleRate"] = number(a.get("--rate"), "--rate");
                if (a.has("--volume-control")) d["volumeControl"] = a.get("--volume-control");
                if (a.has("--rates")) {
                    Json rates = Json::array();
                    std::string list = a.get("--rates");
                    for (std::size_t start = 0; start <= list.size();) {
                        const auto comma = list.find(',', start);
                        rates.push_back(number(list.substr(start, comma - start), "--rates"));
                        if (comma == std::string::npos) break;
                        start = comma + 1;
                    }
                    d["availableSampleRates"] = rates;
                }
                return Json{{"op", "world.addDevice"}, {"device", d}};
            }},
        {"remove-device", [](RemoteHardware&, const Arguments& a) { return Json{{"op", "world.removeDevice"}, {"uid", a.at(1, "device UID")}}; }},
        {"replace-device", [](RemoteHardware&, const Arguments& a) { return Json{{"op", "world.replaceDevice"}, {"uid", a.at(1, "device UID")}}; }},
        {"set-device",
            [](RemoteHardware&, const Arguments& a) {
                Json r = {{"op", "world.setDevice"}, {"uid", a.at(1, "device UID")}};
                if (a.has("--volume")) r["volume"] = number(a.get("--volume"), "--volume");
                if (a.has("--mute")) r["muted"] = onOff(a.get("--mute"));
                if (a.has("--rate")) r["sampleRate"] = number(a.get("--rate"), "--rate");
                if (a.has("--outputs")) r["outputChannels"] = integer(a.get("--outputs"), "--outputs");
                if (a.has("--inputs")) r["inputChannels"] = integer(a.get("--inputs"), "--inputs");
                if (a.has("--alive")) r["alive"] = onOff(a.get("--alive"));
                return r;
            }},
        {"set-default",
            [](RemoteHardware&, const Arguments& a) {
                return Json{{"op", "world.setDefault"}, {"role", a.at(1, "role")}, {"uid", a.at(2, "device UID")}};
            }},
        {"add-app",
            [](RemoteHardware& host, const Arguments& a) {
                Json app = {{"bundleID", a.at(1, "bundle identifier")}};
                if (a.has("--name")) app["name"] = a.get("--name");
                if (a.has("--pid")) app["pid"] = integer(a.get("--pid"), "--pid");
                if (a.has("--policy")) app["policy"] = a.get("--policy");
                if (!signalOf(a)) return Json{{"op", "world.addApplication"}, {"application", app}};
                const Json added = host.command({{"op", "world.addApplication"}, {"application", app}});
                Json process = processOf(a);
                process["pid"] = added["pid"];
                process["bundleID"] = app["bundleID"];
                return Json{{"op", "world.addProcess"}, {"process", process}};
            }},
        {"remove-app",
            [](RemoteHardware&, const Arguments& a) {
                Json r = applicationRef(a.at(1, "PID or bundle identifier"));
                r["op"] = "world.removeApplication";
                return r;
            }},
        {"activate",
            [](RemoteHardware&, const Arguments& a) {
                Json r = applicationRef(a.at(1, "PID or bundle identifier"));
                r["op"] = "world.activate";
                return r;
            }},
        {"add-process", [](RemoteHardware&, const Arguments& a) { return Json{{"op", "world.addProcess"}, {"process", processOf(a)}}; }},
        {"remove-process",
            [](RemoteHardware&, const Arguments& a) {
                return Json{{"op", "world.removeProcess"}, {"process", integer(a.at(1, "process ID"), "process ID")}};
            }},
        {"set-process",
            [](RemoteHardware&, const Arguments& a) {
                Json r = {{"op", "world.setProcess"}, {"process", integer(a.at(1, "process ID"), "process ID")}};
                if (a.has("--running")) r["runningOutput"] = onOff(a.get("--running"));
                if (a.has("--input")) r["runningInput"] = onOff(a.get("--input"));
                if (a.has("--device")) r["devices"] = a.all("--device");
                if (auto s = signalOf(a)) r["signal"] = *s;
                return r;
            }},
        {"fault", fault},
        {"probe",
            [](RemoteHardware&, const Arguments& a) {
                Json r = {{"op", "world.probe"}, {"uid", a.at(1, "device UID")}, {"frequency", number(a.at(2, "frequency"), "frequency")}};
                if (a.has("--window")) r["window"] = number(a.get("--window"), "--window");
                return r;
            }},
        {"midi-add",
            [](RemoteHardware&, const Arguments& a) {
                return Json{{"op", "midi.addSource"}, {"name", a.positional.size() > 1 ? a.positional[1] : "Controller"}};
            }},
        {"midi-remove",
            [](RemoteHardware&, const Arguments& a) {
                return Json{{"op", "midi.removeSource"}, {"source", integer(a.at(1, "MIDI source"), "MIDI source")}};
            }},
        {"midi-cc",
            [](RemoteHardware&, const Arguments& a) {
                return Json{{"op", "midi.controlChange"}, {"source", integer(a.at(1, "MIDI source"), "MIDI source")},
                    {"channel", integer(a.at(2, "channel"), "channel")},
                    {"controller", integer(a.at(3, "controller"), "controller")},
                    {"value", integer(a.at(4, "value"), "value")}};
            }},
        {"midi-sources", [](RemoteHardware&, const Arguments&) { return simple("midi.sources"); }},
        {"bluetooth",
            [](RemoteHardware&, const Arguments& a) {
                Json r = {{"op", "bluetooth.setDevice"}, {"address", a.at(1, "Bluetooth address")}};
                auto numberOrNone = [&](const char* option, const char* key) {
                    if (!a.has(option)) return;
                    const std::string value = a.get(option);
                    r[key] = value == "none" ? Json(nullptr) : Json(integer(value, option));
                };
                numberOrNone("--battery", "battery");
                numberOrNone("--rssi", "rssi");
                if (a.has("--codec")) r["codec"] = a.get("--codec") == "none" ? Json(nullptr) : Json(a.get("--codec"));
                if (a.has("--name")) r["name"] = a.get("--name");
                if (a.has("--connected")) r["connected"] = onOff(a.get("--connected"));
                if (a.has("--registry")) r["inRegistry"] = onOff(a.get("--registry"));
                if (a.has("--report")) r["inReport"] = onOff(a.get("--report"));
                return r;
            }},
        {"bluetooth-remove",
            [](RemoteHardware&, const Arguments& a) {
                return Json{{"op", "bluetooth.removeDevice"}, {"address", a.at(1, "Bluetooth address")}};
            }},
        {"bluetooth-devices", [](RemoteHardware&, const Arguments&) { return simple("bluetooth.devices"); }},
        {"record",
            [](RemoteHardware&, const Arguments& a) {
                return Json{{"op", "world.record"}, {"uid", a.at(1, "device UID")},
                    {"seconds", number(a.at(2, "seconds"), "seconds")},
                    {"path", std::filesystem::absolute(a.at(3, "file")).string()}, {"wait", true}};
            }},
    };
    return table;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    Arguments args;
    std::string socket;
    if (const char* env = std::getenv(audioHostSocketVariable)) socket = env;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Asked for its usage or version, it answers whatever else it was
        // given, and connects to nothing.
        if (const auto answered = kelmar::ProgramOptions::answer(arg, "tolvan-audio-hostctl", usageText)) return *answered;
        if (arg == "--socket" && i + 1 < argc) {
            socket = argv[++i];
        } else if (std::find(flagNames.begin(), flagNames.end(), arg) != flagNames.end()) {
            args.flags.push_back(arg);
        } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
            args.options.emplace(arg, argv[++i]);
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "tolvan-audio-hostctl: %s needs a value\n", arg.c_str());
            return kelmar::ProgramOptions::refuse(usageText);
        } else {
            args.positional.push_back(arg);
        }
    }
    if (args.positional.empty()) {
        std::fputs(usageText, stderr);
        return 2;
    }
    auto command = commands().find(args.positional[0]);
    if (command == commands().end()) {
        std::fprintf(stderr, "tolvan-audio-hostctl: unknown command %s\n", args.positional[0].c_str());
        std::fputs(usageText, stderr);
        return 2;
    }
    if (socket.empty()) {
        std::fprintf(stderr, "tolvan-audio-hostctl: no socket: pass --socket or set %s\n", audioHostSocketVariable);
        return 2;
    }
    try {
        auto host = RemoteHardware::connect(socket);
        const Json request = command->second(*host, args);
        const Json reply = host->command(request);
        // Commands that make an object print its ID alone, so scripts can keep it.
        static const std::map<std::string, std::string> madeObject = {
            {"add-device", "device"}, {"replace-device", "device"}, {"add-process", "process"}, {"midi-add", "source"}};
        const auto made = madeObject.find(args.positional[0]);
        if (args.positional[0] == "probe") {
            std::printf("level %.4f rms %.4f peak %.4f\n", reply.value("level", 0.0), reply.value("rms", 0.0), reply.value("peak", 0.0));
        } else if (made != madeObject.end() && reply.contains(made->second)) {
            std::printf("%s\n", reply[made->second].dump().c_str());
        } else if (reply.empty()) {
            std::printf("ok\n");
        } else {
            std::printf("%s\n", json::dumpPretty(reply).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvan-audio-hostctl: %s\n", e.what());
        return 1;
    }
    return 0;
}
