#include "TolvanCore/AutoDirectList.hpp"

#include "Support/JSONCoding.hpp"

#include <algorithm>

namespace tolvan {

namespace json = kelmar::json;

const std::set<std::string>& AutoDirectList::requiredLiveHostBundleIDs()
{
    static const std::set<std::string> none;
    return none;
}

bool AutoDirectList::contains(const std::string& bundleID) const
{
    if (requiredLiveHostBundleIDs().count(bundleID) != 0) return true;
    return std::any_of(bundleIDs.begin(), bundleIDs.end(), [&](const std::string& entry) {
        if (bundleID == entry) return true;
        return bundleID.size() > entry.size() && bundleID.compare(0, entry.size(), entry) == 0 &&
               bundleID[entry.size()] == '.';
    });
}

void AutoDirectList::enforceRequiredLiveHosts()
{
    for (const auto& required : requiredLiveHostBundleIDs())
        if (std::find(bundleIDs.begin(), bundleIDs.end(), required) == bundleIDs.end()) bundleIDs.push_back(required);
    // std::string compares bytes as unsigned, which for UTF-8 is code-point order.
    std::stable_sort(bundleIDs.begin(), bundleIDs.end());
}

AutoDirectList AutoDirectList::fromJSON(const json::Json& value)
{
    json::requireObject(value, "AutoDirectList");
    AutoDirectList list;
    list.bundleIDs = json::requiredWith(
        value, "bundleIDs", [](const json::Json& v) { return json::decodeArrayOf<std::string>(v, "bundleIDs"); });
    list.updatedAt = json::required<double>(value, "updatedAt");
    return list;
}

json::Json AutoDirectList::toJSON() const
{
    json::Json out = json::Json::object();
    out["bundleIDs"] = json::encodeArrayOf(bundleIDs);
    out["updatedAt"] = json::encode(updatedAt);
    return out;
}

} // namespace tolvan
