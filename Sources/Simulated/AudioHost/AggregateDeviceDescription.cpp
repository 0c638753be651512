#include "Simulated/AudioHost/AggregateDeviceDescription.hpp"

#include "Support/JSONCoding.hpp"

namespace platform::audio {

namespace json = kelmar::json;

namespace {

bool readFlag(const json::Json& dictionary, std::string_view key)
{
    const json::Json* v = json::find(dictionary, key);
    if (v == nullptr || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (auto n = json::tryDecode<std::int64_t>(*v)) return *n != 0;
    throw json::DecodingError(std::string(key) + ": expected a Boolean or an integer");
}

std::vector<AggregateDeviceDescription::Member> readMembers(const json::Json& dictionary, std::string_view key)
{
    const json::Json* v = json::find(dictionary, key);
    if (v == nullptr || v->is_null()) return {};
    return json::decodeArray(*v, key, [&](const json::Json& entry) {
        json::requireObject(entry, key);
        AggregateDeviceDescription::Member m;
        m.uid = json::required<std::string>(entry, "uid");
        m.drift = readFlag(entry, "drift");
        return m;
    });
}

json::Json writeMembers(const std::vector<AggregateDeviceDescription::Member>& members)
{
    return json::encodeArray(members, [](const AggregateDeviceDescription::Member& m) {
        return json::Json{{"uid", m.uid}, {"drift", m.drift}};
    });
}

} // namespace

AggregateDeviceDescription AggregateDeviceDescription::fromDictionary(const nlohmann::json& dictionary)
{
    json::requireObject(dictionary, "aggregate device description");
    AggregateDeviceDescription d;
    d.uid = json::required<std::string>(dictionary, "uid");
    if (d.uid.empty()) throw json::DecodingError("uid: must not be empty");
    d.name = json::optional<std::string>(dictionary, "name").value_or("");
    d.isPrivate = readFlag(dictionary, "private");
    d.master = json::optional<std::string>(dictionary, "master");
    d.stacked = readFlag(dictionary, "stacked");
    d.tapAutoStart = readFlag(dictionary, "tapautostart");
    d.subdevices = readMembers(dictionary, "subdevices");
    d.taps = readMembers(dictionary, "taps");
    return d;
}

nlohmann::json AggregateDeviceDescription::toDictionary() const
{
    json::Json out = json::Json::object();
    out["uid"] = uid;
    out["name"] = name;
    out["private"] = isPrivate;
    json::putOptional(out, "master", master);
    out["stacked"] = stacked;
    out["tapautostart"] = tapAutoStart;
    out["subdevices"] = writeMembers(subdevices);
    out["taps"] = writeMembers(taps);
    return out;
}

} // namespace platform::audio
