#include "TolvanCore/WorkspaceLane.hpp"

#include "TolvanCore/LenientReading.hpp"

namespace tolvan {

using namespace reading;

WorkspaceLane WorkspaceLane::fromJSON(const Json& value)
{
    const Json& obj = record(value, "WorkspaceLane");
    WorkspaceLane out;
    // The required keys first, so a lane that fails never draws an identity.
    out.appBundleID = identity(obj, "appBundleID");
    out.deviceUID = identity(obj, "deviceUID");
    out.id = freshIdentityField(obj, "id");
    out.locked = field(obj, "locked", true);
    return out;
}

Json WorkspaceLane::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["appBundleID"] = appBundleID;
    out["deviceUID"] = deviceUID;
    out["locked"] = locked;
    return out;
}

} // namespace tolvan
