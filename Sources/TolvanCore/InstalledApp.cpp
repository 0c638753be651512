#include "TolvanCore/InstalledApp.hpp"

#include "Support/JSONCoding.hpp"

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

InstalledApp InstalledApp::fromJSON(const Json& value)
{
    json::requireObject(value, "InstalledApp");
    InstalledApp out;
    out.id = json::required<std::string>(value, "id");
    out.name = json::required<std::string>(value, "name");
    out.path = json::required<std::string>(value, "path");
    out.audioCapable = json::required<bool>(value, "audioCapable");
    return out;
}

Json InstalledApp::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["path"] = path;
    out["audioCapable"] = audioCapable;
    return out;
}

} // namespace tolvan
