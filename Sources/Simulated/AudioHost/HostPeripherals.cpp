#include "Simulated/AudioHost/HostPeripherals.hpp"

#include "Simulated/AudioHost/WorldError.hpp"

#include "Support/JSONCoding.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::audio {

namespace json = kelmar::json;

namespace {

struct MIDISource {
    std::uint32_t id = 0;
    std::string name;
};

struct BluetoothDevice {
    std::string address;
    std::string name;
    std::optional<std::int64_t> battery;
    std::optional<std::string> codec;
    std::optional<std::int64_t> rssi;
    bool connected = true;
    bool inRegistry = true;
    bool inReport = true;

    json::Json toJSON() const
    {
        json::Json d = {{"address", address}, {"name", name}, {"connected", connected}, {"inRegistry", inRegistry},
            {"inReport", inReport}};
        json::putOptional(d, "battery", battery);
        json::putOptional(d, "codec", codec);
        json::putOptional(d, "rssi", rssi);
        return d;
    }
};

// Six hexadecimal pairs joined by ":" or "-", in lower case with ":".
std::string normalizedAddress(const std::string& text)
{
    std::string out;
    const bool shaped = text.size() == 17 && std::all_of(text.begin(), text.end(), [&, i = 0](char c) mutable {
        const bool separator = i++ % 3 == 2;
        return separator ? (c == ':' || c == '-') : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!shaped) throw WorldError("a Bluetooth address is six hexadecimal pairs such as 00:1A:7D:DA:71:13, not " + text);
    for (std::size_t i = 0; i < text.size(); ++i)
        out += i % 3 == 2 ? ':' : static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    return out;
}

std::int64_t inRange(const json::Json& request, const char* key, std::int64_t low, std::int64_t high)
{
    const auto value = json::required<std::int64_t>(request, key);
    if (value < low || value > high)
        throw WorldError(std::string(key) + " must be from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

// A field the request sets (a value), clears (null) or leaves (absent).
template <class T, class Check>
void update(std::optional<T>& field, const json::Json& request, const char* key, Check check)
{
    const auto* value = json::find(request, key);
    if (value == nullptr) return;
    if (value->is_null()) {
        field.reset();
        return;
    }
    const T decoded = json::decode<T>(*value, key);
    check(decoded);
    field = decoded;
}

} // namespace

struct HostPeripherals::State {
    std::mutex lock; // guards everything below; sinks are called with it held
    std::uint32_t nextSource = 1;
    std::vector<MIDISource> sources;
    std::vector<BluetoothDevice> devices;
    std::uint64_t nextObserver = 1;
    std::map<std::uint64_t, Sink> observers;

    void broadcast(const json::Json& event)
    {
        for (const auto& [key, sink] : observers) sink(event);
    }

    json::Json bluetoothEvent() const
    {
        json::Json list = json::Json::array();
        for (const auto& d : devices) list.push_back(d.toJSON());
        return {{"event", "bluetooth"}, {"devices", list}};
    }

    const MIDISource& source(std::uint32_t id) const
    {
        for (const auto& s : sources)
            if (s.id == id) return s;
        throw WorldError("no MIDI source " + std::to_string(id));
    }

    std::uint32_t addSource(const std::string& name)
    {
        const std::uint32_t id = nextSource++;
        sources.push_back({id, name});
        broadcast({{"event", "midi"}, {"change", "added"}, {"source", id}, {"name", name}});
        return id;
    }

    void setDevice(const json::Json& r)
    {
        const std::string address = normalizedAddress(json::required<std::string>(r, "address"));
        auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.address == address; });
        BluetoothDevice device;
        if (it != devices.end()) {
            device = *it;
        } else {
            device.address = address;
            device.name = "Bluetooth Device";
        }
        if (auto name = json::optional<std::string>(r, "name")) device.name = *name;
        update(device.battery, r, "battery", [](std::int64_t v) {
            if (v < 0 || v > 100) throw WorldError("battery must be a percentage from 0 to 100");
        });
        update(device.codec, r, "codec", [](const std::string& v) {
            if (v.empty()) throw WorldError("a codec needs a name");
        });
        update(device.rssi, r, "rssi", [](std::int64_t v) {
            if (v < -127 || v > 20) throw WorldError("rssi must be from -127 to 20 dBm");
        });
        if (auto v = json::optional<bool>(r, "connected")) device.connected = *v;
        if (auto v = json::optional<bool>(r, "inRegistry")) device.inRegistry = *v;
        if (auto v = json::optional<bool>(r, "inReport")) device.inReport = *v;
        if (it != devices.end())
            *it = std::move(device);
        else
            devices.push_back(std::move(device));
        broadcast(bluetoothEvent());
    }
};

HostPeripherals::HostPeripherals() : state_(std::make_unique<State>()) {}

HostPeripherals::~HostPeripherals() = default;

bool HostPeripherals::isCommand(const std::string& op) { return op.rfind("midi.", 0) == 0 || op.rfind("bluetooth.", 0) == 0; }

nlohmann::json HostPeripherals::perform(const nlohmann::json& r)
{
    const auto op = json::required<std::string>(r, "op");
    auto& s = *state_;
    std::lock_guard guard(s.lock);
    if (op == "midi.sources") {
        json::Json list = json::Json::array();
        for (const auto& source : s.sources) list.push_back({{"source", source.id}, {"name", source.name}});
        return {{"sources", list}};
    }
    if (op == "midi.addSource") {
        const auto name = json::required<std::string>(r, "name");
        if (name.empty()) throw WorldError("a MIDI source needs a name");
        return {{"source", s.addSource(name)}};
    }
    if (op == "midi.removeSource") {
        const auto id = json::required<std::uint32_t>(r, "source");
        s.source(id);
        std::erase_if(s.sources, [&](const auto& source) { return source.id == id; });
        s.broadcast({{"event", "midi"}, {"change", "removed"}, {"source", id}});
        return json::Json::object();
    }
    if (op == "midi.controlChange") {
        const auto id = json::required<std::uint32_t>(r, "source");
        s.source(id);
        // Channels are counted from 1 as people name them; the message carries 0–15.
        const auto channel = inRange(r, "channel", 1, 16) - 1;
        const auto controller = inRange(r, "controller", 0, 127);
        const auto value = inRange(r, "value", 0, 127);
        // One MIDI 1.0 channel-voice packet: message type 2, group 0, status 0xB0.
        const auto word = static_cast<std::uint32_t>(0x20000000u | (0xB0u | channel) << 16 | controller << 8 | value);
        s.broadcast({{"event", "midi"}, {"change", "packet"}, {"source", id}, {"words", {word}}});
        return json::Json::object();
    }
    if (op == "bluetooth.devices") return {{"devices", s.bluetoothEvent()["devices"]}};
    if (op == "bluetooth.setDevice") {
        s.setDevice(r);
        return json::Json::object();
    }
    if (op == "bluetooth.removeDevice") {
        const std::string address = normalizedAddress(json::required<std::string>(r, "address"));
        if (std::erase_if(s.devices, [&](const auto& d) { return d.address == address; }) == 0)
            throw WorldError("no Bluetooth device " + address);
        s.broadcast(s.bluetoothEvent());
        return json::Json::object();
    }
    throw WorldError("unknown command " + op);
}

std::uint64_t HostPeripherals::observe(Sink sink)
{
    auto& s = *state_;
    std::lock_guard guard(s.lock);
    for (const auto& source : s.sources)
        sink({{"event", "midi"}, {"change", "added"}, {"source", source.id}, {"name", source.name}});
    sink(s.bluetoothEvent());
    const auto key = s.nextObserver++;
    s.observers.emplace(key, std::move(sink));
    return key;
}

void HostPeripherals::unobserve(std::uint64_t key)
{
    std::lock_guard guard(state_->lock);
    state_->observers.erase(key);
}

nlohmann::json HostPeripherals::stageDemo()
{
    auto& s = *state_;
    std::lock_guard guard(s.lock);
    auto controller = std::find_if(s.sources.begin(), s.sources.end(),
        [](const auto& source) { return source.name == demoControllerName; });
    const std::uint32_t id = controller != s.sources.end() ? controller->id : s.addSource(demoControllerName);
    if (std::none_of(s.devices.begin(), s.devices.end(), [](const auto& d) { return d.address == demoHeadsetAddress; })) {
        s.setDevice({{"address", demoHeadsetAddress}, {"name", "Bluetooth Headset"}, {"battery", 80}, {"codec", "AAC"},
            {"rssi", -52}});
    }
    return {{"midiSource", id}, {"bluetoothAddress", demoHeadsetAddress}};
}

} // namespace platform::audio
