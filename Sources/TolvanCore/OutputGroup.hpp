#pragma once

#include "Support/Error.hpp"
#include "TolvanCore/OutputGroupMember.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

// Why a group cannot become an aggregate device; what() is the text shown.
class OutputGroupValidationError : public kelmar::Error {
public:
    enum class Case { emptyName, tooFewMembers, emptyMemberUID, duplicateMemberUID, recursiveGroup };

    explicit OutputGroupValidationError(Case which);

    Case which() const { return which_; }
    static const char* description(Case which);

    bool operator==(const OutputGroupValidationError& other) const { return which_ == other.which_; }

private:
    Case which_;
};

// A user-made set of two or more outputs played at once through a public
// aggregate device whose UID derives from the group's id.
struct OutputGroup {
    static constexpr std::string_view aggregateUIDPrefix = "com.quorvanetlabs.tolvan.output-group.";

    std::string id;
    std::string name = "Output Group";
    std::string iconName = "hifispeaker.2";
    std::vector<OutputGroupMember> members;

    // The prefix followed by the lower-case hexadecimal (no leading zeros)
    // of the 64-bit FNV-1a hash of the id's UTF-8 bytes.
    static std::string aggregateDeviceUID(std::string_view groupID);
    std::string aggregateDeviceUID() const { return aggregateDeviceUID(id); }

    // The members' device UIDs in order, or throws OutputGroupValidationError
    // for the first check that fails.
    std::vector<std::string> validatedMemberUIDs() const;

    // "id" is required; a member that fails leaves the group with no members.
    static OutputGroup fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const OutputGroup&) const = default;
};

} // namespace tolvan
