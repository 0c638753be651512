#include "TolvanCore/OutputGroup.hpp"

#include "TolvanCore/LenientReading.hpp"
#include "TolvanCore/Text.hpp"
#include "Support/Hash.hpp"

#include <cstdint>
#include <unordered_set>

#include <fmt/format.h>

namespace tolvan {

using namespace reading;

OutputGroupValidationError::OutputGroupValidationError(Case which) : kelmar::Error(description(which)), which_(which) {}

const char* OutputGroupValidationError::description(Case which)
{
    switch (which) {
    case Case::emptyName: return "output group needs a name";
    case Case::tooFewMembers: return "output group needs at least two output devices";
    case Case::emptyMemberUID: return "output group contains a device with no UID";
    case Case::duplicateMemberUID: return "an output device can appear only once in a group";
    case Case::recursiveGroup: return "output groups cannot contain another Tolvan output group";
    }
    return "output group is not valid";
}

std::string OutputGroup::aggregateDeviceUID(std::string_view groupID)
{
    return fmt::format("{}{:x}", aggregateUIDPrefix, kelmar::Hash::fnv1a64(groupID));
}

std::vector<std::string> OutputGroup::validatedMemberUIDs() const
{
    using Case = OutputGroupValidationError::Case;
    if (Text::trimmed(name).empty()) throw OutputGroupValidationError(Case::emptyName);
    if (members.size() < 2) throw OutputGroupValidationError(Case::tooFewMembers);

    std::vector<std::string> uids;
    uids.reserve(members.size());
    for (const auto& member : members) uids.push_back(member.id);

    for (const auto& uid : uids) {
        if (uid.empty()) throw OutputGroupValidationError(Case::emptyMemberUID);
    }
    std::unordered_set<std::string_view> seen;
    for (const auto& uid : uids) {
        if (!seen.insert(uid).second) throw OutputGroupValidationError(Case::duplicateMemberUID);
    }
    const std::string own = aggregateDeviceUID();
    for (const auto& uid : uids) {
        if (uid == own || std::string_view(uid).starts_with(aggregateUIDPrefix))
            throw OutputGroupValidationError(Case::recursiveGroup);
    }
    return uids;
}

OutputGroup OutputGroup::fromJSON(const Json& value)
{
    const Json& obj = record(value, "OutputGroup");
    OutputGroup out;
    out.id = identity(obj, "id");
    out.name = field<std::string>(obj, "name", "Output Group");
    out.iconName = field<std::string>(obj, "iconName", "hifispeaker.2");
    out.members = listField(obj, "members", OutputGroupMember::fromJSON);
    return out;
}

Json OutputGroup::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["iconName"] = iconName;
    out["members"] = kelmar::json::encodeArray(members, [](const OutputGroupMember& m) { return m.toJSON(); });
    return out;
}

} // namespace tolvan
