#include "TolvanCore/RigFile.hpp"

#include "Support/JSONCoding.hpp"

namespace tolvan {

namespace json = kelmar::json;

RigFile RigFile::fromJSON(const json::Json& value)
{
    json::requireObject(value, "rig");
    RigFile rig;
    rig.formatVersion = json::required<std::int64_t>(value, "formatVersion");
    rig.tolvan = json::optionalWith(value, "tolvan", [](const json::Json& v) { return TolvanConfig::fromJSON(v); });
    rig.kelmar =
        json::optionalWith(value, "kelmar", [](const json::Json& v) { return kelmar::KelmarConfig::fromJSON(v); });
    return rig;
}

json::Json RigFile::toJSON() const
{
    json::Json out = json::Json::object();
    out["formatVersion"] = json::encode(formatVersion);
    json::putOptionalWith(out, "tolvan", tolvan, [](const TolvanConfig& c) { return c.toJSON(); });
    json::putOptionalWith(out, "kelmar", kelmar, [](const kelmar::KelmarConfig& c) { return c.toJSON(); });
    return out;
}

} // namespace tolvan
