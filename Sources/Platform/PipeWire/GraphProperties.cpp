#include "Platform/PipeWire/GraphProperties.hpp"

#include "Support/Identifiers.hpp"

#include <nlohmann/json.hpp>
#include <spa/utils/dict.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace platform::pipewire {

namespace audio = platform::audio;

namespace {

std::optional<std::int64_t> integer(const std::optional<std::string>& text)
{
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || at != end) return std::nullopt;
    return value;
}

// The value of `key` among an object's own properties, else among those of
// the object behind it (a stream's client, a device node's device).
std::optional<std::string> inheritedProperty(const Properties& own, const Properties& behind, const std::string& key)
{
    auto value = property(own, key);
    return value ? value : property(behind, key);
}

} // namespace

std::optional<std::string> property(const Properties& properties, const std::string& key)
{
    const auto it = properties.find(key);
    if (it == properties.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::string loggable(std::string_view value, std::size_t limit)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i == limit) return out + "…";
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
        }
    }
    return out;
}

std::optional<std::string> bundleIdentifier(const Properties& stream, const Properties& client,
    const DesktopEntryLookup& desktopEntry)
{
    const auto either = [&](const std::string& key) { return inheritedProperty(stream, client, key); };
    return desktop::bundleIdentifier(
        {either("application.id"), either("pipewire.access.portal.app_id"), either("application.process.binary")},
        desktopEntry);
}

std::string applicationName(const Properties& stream, const Properties& client, const std::string& bundleID)
{
    for (const auto* properties : {&stream, &client})
        if (const auto name = property(*properties, "application.name"); name && kelmar::Identifiers::isAcceptable(*name))
            return *name;
    return bundleID;
}

bool isAudioServer(std::int32_t pid)
{
    const auto facts = desktop::processFacts(pid);
    if (!facts || !facts->binary) return false;
    const auto name = std::filesystem::path(*facts->binary).filename();
    return name == "pipewire" || name == "pipewire-pulse";
}

std::optional<std::int32_t> processID(const Properties& stream, const Properties& client,
    const std::function<bool(std::int32_t)>& relays)
{
    const auto valid = [](std::optional<std::int64_t> value) -> std::optional<std::int32_t> {
        if (!value || *value <= 0 || *value > INT32_MAX) return std::nullopt;
        return static_cast<std::int32_t>(*value);
    };
    const auto checked = valid(integer(property(client, "pipewire.sec.pid")));
    if (!checked) return std::nullopt;
    const auto stated = valid(integer(inheritedProperty(stream, client, "application.process.id")));
    if (stated && *stated != *checked && relays && relays(*checked)) return stated;
    return checked;
}

bool isAudioSystemStream(const Properties& stream, const Properties& client,
    const std::function<bool(std::int32_t)>& isAudioSystem)
{
    if (property(stream, "node.link-group")) return true;
    const auto checked = integer(property(client, "pipewire.sec.pid"));
    const auto stated = integer(inheritedProperty(stream, client, "application.process.id"));
    if (!checked || *checked <= 0 || *checked > INT32_MAX || stated != checked || !isAudioSystem) return false;
    return isAudioSystem(static_cast<std::int32_t>(*checked));
}

bool waitsForASink(const Properties& stream, const Properties& client, const std::function<bool(std::int32_t)>& relays)
{
    if (nodeKind(stream) != NodeKind::outputStream || property(stream, "client.api") != "pipewire-pulse"
        || property(stream, "pulse.attr.maxlength"))
        return false;
    const auto checked = integer(property(client, "pipewire.sec.pid"));
    if (!checked || *checked <= 0 || *checked > INT32_MAX || !relays) return false;
    return relays(static_cast<std::int32_t>(*checked)) && !isAudioSystemStream(stream, client, relays);
}

bool isClientKeyRead(std::string_view key)
{
    static constexpr std::string_view read[] = {"application.id", "pipewire.access.portal.app_id",
        "application.process.binary", "application.name", "application.process.id", "pipewire.sec.pid"};
    return std::find(std::begin(read), std::end(read), key) != std::end(read);
}

bool isEventSound(const Properties& stream)
{
    if (nodeKind(stream) != NodeKind::outputStream) return false;
    const auto role = property(stream, "media.role");
    const auto is = [&](std::string_view name) {
        return role && role->size() == name.size()
            && std::equal(role->begin(), role->end(), name.begin(),
                [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    };
    return is("event") || is("notification");
}

NodeKind nodeKind(const Properties& node)
{
    static const std::map<std::string, NodeKind> classes = {
        {"Audio/Sink", NodeKind::sink},
        {"Audio/Source", NodeKind::source},
        {"Audio/Source/Virtual", NodeKind::source},
        {"Audio/Duplex", NodeKind::duplex},
        {"Stream/Output/Audio", NodeKind::outputStream},
        {"Stream/Input/Audio", NodeKind::inputStream},
    };
    const auto it = classes.find(property(node, "media.class").value_or(""));
    return it == classes.end() ? NodeKind::other : it->second;
}

audio::AudioHardware::DeviceTransport transportType(const Properties& node, const Properties& device)
{
    using Transport = audio::AudioHardware::DeviceTransport;
    const auto either = [&](const std::string& key) { return inheritedProperty(node, device, key); };
    if (either("tolvan.aggregate")) return Transport::aggregate;
    const auto api = either("device.api");
    const auto bus = either("device.bus");
    if (api == "bluez5" || bus == "bluetooth") return Transport::bluetooth;
    if (bus == "usb") return Transport::usb;
    if (either("factory.name") == "support.null-audio-sink" || either("node.virtual") == "true" || !api)
        return Transport::virtual_;
    if (bus == "pci" || bus == "isa" || either("device.form-factor") == "internal") return Transport::builtIn;
    return Transport::other;
}

std::optional<BluetoothEndpoint> bluetoothEndpoint(const Properties& node, const Properties& device)
{
    if (transportType(node, device) != audio::AudioHardware::DeviceTransport::bluetooth) return std::nullopt;
    const auto either = [&](const std::string& key) { return inheritedProperty(node, device, key); };
    auto address = either("api.bluez5.address");
    if (!address) address = either("device.string");
    if (!address) return std::nullopt;
    auto codec = either("api.bluez5.codec");
    if (codec) {
        static const std::map<std::string, std::string> names = {
            {"sbc", "SBC"}, {"sbc_xq", "SBC-XQ"}, {"msbc", "mSBC"}, {"cvsd", "CVSD"}, {"aac", "AAC"},
            {"aac_eld", "AAC-ELD"}, {"aptx", "aptX"}, {"aptx_hd", "aptX HD"}, {"aptx_ll", "aptX LL"},
            {"aptx_ll_duplex", "aptX LL"}, {"ldac", "LDAC"}, {"faststream", "FastStream"},
            {"faststream_duplex", "FastStream"}, {"lc3", "LC3"}, {"lc3plus_h3", "LC3plus"}, {"opus_05", "Opus"},
            {"opus_05_duplex", "Opus"}, {"opus_05_pro", "Opus"}, {"opus_g", "Opus"},
        };
        if (const auto known = names.find(*codec); known != names.end()) codec = known->second;
    }
    return BluetoothEndpoint{*address, codec};
}

bool plausibleChannelCount(std::int64_t channels) { return channels >= 1 && channels <= 64; }

bool plausibleSampleRate(double rate) { return rate >= 8000 && rate <= 768000; }

std::optional<std::string> deviceProblem(const Properties& node, std::uint32_t formatChannels, double formatRate)
{
    if (!property(node, "node.name")) return "it has no node.name";
    const auto statedChannels = property(node, "audio.channels");
    const auto channels = formatChannels != 0 ? std::optional<std::int64_t>(formatChannels) : integer(statedChannels);
    if (channels ? !plausibleChannelCount(*channels) : statedChannels.has_value())
        return "it has " + (channels ? std::to_string(*channels) : "\"" + *statedChannels + "\"") + " channels";
    // The rate as it was given (a format's, else the stated integer), so the
    // text never converts a value out of range.
    const auto statedRate = property(node, "audio.rate");
    if (formatRate != 0) {
        if (!plausibleSampleRate(formatRate)) {
            char text[64];
            std::snprintf(text, sizeof text, "it runs at %.0f Hz", formatRate);
            return std::string(text);
        }
    } else if (const auto stated = integer(statedRate)) {
        if (!plausibleSampleRate(static_cast<double>(*stated))) return "it runs at " + std::to_string(*stated) + " Hz";
    } else if (statedRate) {
        return "it runs at \"" + *statedRate + "\" Hz";
    }
    return std::nullopt;
}

bool targetNamesNode(const std::string& target, const Properties& node, std::uint32_t id)
{
    if (target.empty()) return false;
    if (property(node, "node.name") == target || property(node, "object.serial") == target) return true;
    return target == std::to_string(id);
}

std::optional<std::string> defaultNodeName(const std::string& metadataValue)
{
    const auto json = nlohmann::json::parse(metadataValue, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find("name");
    if (it == json.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> defaultNodeValue(const std::string& nodeName)
{
    try {
        return nlohmann::json{{"name", nodeName}}.dump();
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt; // not UTF-8
    }
}

Properties toProperties(const spa_dict* dict)
{
    Properties properties;
    if (dict == nullptr) return properties;
    const spa_dict_item* item = nullptr;
    spa_dict_for_each(item, dict)
    {
        if (item->key != nullptr && item->value != nullptr) properties[item->key] = item->value;
    }
    return properties;
}

std::optional<std::int64_t> integerProperty(const Properties& properties, const std::string& key)
{
    const auto text = property(properties, key);
    if (!text) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != '\0') return std::nullopt;
    return value;
}

} // namespace platform::pipewire
