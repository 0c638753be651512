#include "Simulated/AudioHost/ApplicationSpec.hpp"

#include "Support/JSONCoding.hpp"

namespace platform::audio {

namespace json = kelmar::json;

namespace {

struct PolicyName {
    ApplicationActivationPolicy policy;
    const char* name;
};
constexpr PolicyName policyNames[] = {
    {ApplicationActivationPolicy::regular, "regular"},
    {ApplicationActivationPolicy::accessory, "accessory"},
    {ApplicationActivationPolicy::prohibited, "prohibited"},
};

} // namespace

ApplicationSpec ApplicationSpec::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "application");
    ApplicationSpec a;
    a.pid = json::optional<std::int32_t>(in, "pid").value_or(0);
    a.bundleID = json::optional<std::string>(in, "bundleID");
    a.name = json::optional<std::string>(in, "name").value_or(a.bundleID.value_or(""));
    if (auto p = json::optional<std::string>(in, "policy")) {
        bool found = false;
        for (const auto& n : policyNames) {
            if (*p == n.name) {
                a.policy = n.policy;
                found = true;
            }
        }
        if (!found) throw json::DecodingError("policy: unknown activation policy " + *p);
    }
    return a;
}

const char* activationPolicyName(ApplicationActivationPolicy policy)
{
    for (const auto& n : policyNames)
        if (n.policy == policy) return n.name;
    return policyNames[0].name;
}

} // namespace platform::audio
