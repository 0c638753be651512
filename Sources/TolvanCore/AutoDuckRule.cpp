#include "TolvanCore/AutoDuckRule.hpp"

#include "TolvanCore/LenientReading.hpp"

namespace tolvan {

using namespace reading;

AutoDuckRule::AutoDuckRule(std::string id, std::string triggerBundleID, std::vector<std::string> duckedBundleIDs,
                           double duckDB, double recoveryMS, bool enabled)
    : id(std::move(id))
    , triggerBundleID(std::move(triggerBundleID))
    , duckedBundleIDs(std::move(duckedBundleIDs))
    , duckDB(atMost(duckDB, 0.0))
    , recoveryMS(atLeast(recoveryMS, 50.0))
    , enabled(enabled)
{
}

AutoDuckRule AutoDuckRule::fromJSON(const Json& value)
{
    const Json& obj = record(value, "AutoDuckRule");
    std::string trigger = identity(obj, "triggerBundleID");
    return AutoDuckRule(freshIdentityField(obj, "id"),
                        std::move(trigger),
                        stringListField(obj, "duckedBundleIDs"),
                        field(obj, "duckDB", -18.0),
                        field(obj, "recoveryMS", 900.0),
                        field(obj, "enabled", true));
}

Json AutoDuckRule::toJSON() const
{
    using kelmar::json::encode;
    Json out = Json::object();
    out["id"] = id;
    out["triggerBundleID"] = triggerBundleID;
    out["duckedBundleIDs"] = encodeStrings(duckedBundleIDs);
    out["duckDB"] = encode(duckDB);
    out["recoveryMS"] = encode(recoveryMS);
    out["enabled"] = enabled;
    return out;
}

} // namespace tolvan
