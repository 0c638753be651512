#include "KelmarCore/HeadphoneProfile.hpp"

#include "Support/JSONCoding.hpp"

#include <fmt/format.h>

namespace kelmar {

nlohmann::json ParametricFilter::toJSON() const
{
    json::Json out = json::Json::object();
    out["kind"] = std::string(rawValue(kind));
    out["freqHz"] = json::encode(freqHz);
    out["gainDB"] = json::encode(gainDB);
    out["q"] = json::encode(q);
    return out;
}

ParametricFilter ParametricFilter::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "ParametricFilter");
    const auto kindText = json::required<std::string>(value, "kind");
    const auto kind = parametricFilterKindFromRawValue(kindText);
    if (!kind) throw json::DecodingError(fmt::format("\"kind\": unknown filter kind \"{}\"", kindText));
    return {
        *kind,
        json::required<double>(value, "freqHz"),
        json::required<double>(value, "gainDB"),
        json::required<double>(value, "q"),
    };
}

nlohmann::json HeadphoneProfile::toJSON() const
{
    json::Json out = json::Json::object();
    out["id"] = id;
    out["name"] = name;
    out["preampDB"] = json::encode(preampDB);
    out["filters"] = json::encodeArray(filters, [](const ParametricFilter& f) { return f.toJSON(); });
    return out;
}

HeadphoneProfile HeadphoneProfile::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "HeadphoneProfile");
    if (const auto& filters = json::member(value, "filters"); filters.is_array() && filters.size() > maximumFilters)
        throw json::DecodingError(fmt::format("\"filters\": more than {} filters", maximumFilters));
    return {
        json::required<std::string>(value, "id"),
        json::required<std::string>(value, "name"),
        json::required<double>(value, "preampDB"),
        json::decodeArray(json::member(value, "filters"), "filters", ParametricFilter::fromJSON),
    };
}

} // namespace kelmar
