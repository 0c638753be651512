#include "Simulated/AudioHost/DeviceSpec.hpp"

#include "Support/JSONCoding.hpp"

#include <utility>

namespace platform::audio {

namespace json = kelmar::json;

namespace {

struct VolumeControlName {
    VolumeControl control;
    const char* name;
};
constexpr VolumeControlName volumeControlNames[] = {
    {VolumeControl::mainAndChannels, "mainAndChannels"},
    {VolumeControl::main, "main"},
    {VolumeControl::channels, "channels"},
    {VolumeControl::virtualMain, "virtual"},
    {VolumeControl::none, "none"},
};

} // namespace

nlohmann::json DeviceSpec::toJSON() const
{
    json::Json out = json::Json::object();
    out["uid"] = uid;
    out["name"] = name;
    out["transport"] = fourCCText(transport);
    out["outputChannels"] = outputChannels;
    out["inputChannels"] = inputChannels;
    out["sampleRate"] = json::encode(nominalSampleRate);
    out["availableSampleRates"] = json::encodeArray(availableSampleRates, [](double r) { return json::encode(r); });
    for (const auto& v : volumeControlNames)
        if (v.control == volumeControl) out["volumeControl"] = v.name;
    out["volume"] = json::encode(volume);
    out["hasMute"] = hasMute;
    out["muted"] = muted;
    out["bufferFrameSizeRange"] = json::Json::array({bufferFrameSizeRange.minimum, bufferFrameSizeRange.maximum});
    out["bufferFrameSize"] = bufferFrameSize;
    out["related"] = json::encodeArrayOf(relatedUIDs);
    return out;
}

DeviceSpec DeviceSpec::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "device");
    DeviceSpec d;
    d.uid = json::required<std::string>(in, "uid");
    if (d.uid.empty()) throw json::DecodingError("uid: must not be empty");
    d.name = json::optional<std::string>(in, "name").value_or(d.uid);
    if (auto t = json::optional<std::string>(in, "transport")) {
        // Accept the four-character code or a friendly name.
        static const std::pair<const char*, std::uint32_t> names[] = {
            {"builtin", kAudioDeviceTransportTypeBuiltIn}, {"usb", kAudioDeviceTransportTypeUSB},
            {"bluetooth", kAudioDeviceTransportTypeBluetooth}, {"bluetoothLE", kAudioDeviceTransportTypeBluetoothLE},
            {"airplay", kAudioDeviceTransportTypeAirPlay}, {"aggregate", kAudioDeviceTransportTypeAggregate},
            {"virtual", kAudioDeviceTransportTypeVirtual}, {"other", kAudioDeviceTransportTypeUnknown}};
        bool found = false;
        for (const auto& [name, code] : names) {
            if (*t == name) {
                d.transport = code;
                found = true;
            }
        }
        if (!found) {
            auto code = fourCCFromText(*t);
            if (!code) throw json::DecodingError("transport: unknown transport " + *t);
            d.transport = *code;
        }
    }
    d.outputChannels = json::optional<std::uint32_t>(in, "outputChannels").value_or(d.outputChannels);
    d.inputChannels = json::optional<std::uint32_t>(in, "inputChannels").value_or(d.inputChannels);
    if (d.outputChannels > 64 || d.inputChannels > 64) throw json::DecodingError("channels: at most 64");
    d.nominalSampleRate = json::optional<double>(in, "sampleRate").value_or(d.nominalSampleRate);
    if (const auto* rates = json::find(in, "availableSampleRates"); rates != nullptr && !rates->is_null())
        d.availableSampleRates = json::decodeArrayOf<double>(*rates, "availableSampleRates");
    if (auto v = json::optional<std::string>(in, "volumeControl")) {
        bool found = false;
        for (const auto& c : volumeControlNames) {
            if (*v == c.name) {
                d.volumeControl = c.control;
                found = true;
            }
        }
        if (!found) throw json::DecodingError("volumeControl: unknown volume control " + *v);
    }
    d.volume = json::optional<float>(in, "volume").value_or(d.volume);
    d.hasMute = json::optional<bool>(in, "hasMute").value_or(d.hasMute);
    d.muted = json::optional<bool>(in, "muted").value_or(d.muted);
    if (const auto* range = json::find(in, "bufferFrameSizeRange"); range != nullptr && !range->is_null()) {
        const auto values = json::decodeArrayOf<double>(*range, "bufferFrameSizeRange");
        if (values.size() != 2) throw json::DecodingError("bufferFrameSizeRange: expected [minimum, maximum]");
        d.bufferFrameSizeRange = {values[0], values[1]};
    }
    d.bufferFrameSize = json::optional<std::uint32_t>(in, "bufferFrameSize").value_or(d.bufferFrameSize);
    if (const auto* related = json::find(in, "related"); related != nullptr && !related->is_null())
        d.relatedUIDs = json::decodeArrayOf<std::string>(*related, "related");
    if (!(d.nominalSampleRate >= 8000 && d.nominalSampleRate <= 384000))
        throw json::DecodingError("sampleRate: must be from 8000 to 384000");
    if (!(d.volume >= 0 && d.volume <= 1)) throw json::DecodingError("volume: must be from 0 to 1");
    return d;
}

} // namespace platform::audio
