#include "TolvanCore/FocusLink.hpp"

#include "TolvanCore/LenientReading.hpp"

namespace tolvan {

using namespace reading;

FocusLink FocusLink::fromJSON(const Json& value)
{
    const Json& obj = record(value, "FocusLink");
    FocusLink out;
    out.id = identity(obj, "id");
    out.focusName = kelmar::json::required<std::string>(obj, "focusName");
    out.configName = kelmar::json::required<std::string>(obj, "configName");
    return out;
}

Json FocusLink::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["focusName"] = focusName;
    out["configName"] = configName;
    return out;
}

} // namespace tolvan
