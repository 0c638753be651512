#include "TolvanAppModel/OutputGroupsModel.hpp"

#include "Support/UUID.hpp"

#include <algorithm>

namespace tolvan {

namespace OutputGroupsModel {

OutputGroup newGroup()
{
    OutputGroup group;
    group.id = kelmar::UUID::make();
    group.name = "New Group";
    group.iconName = "hifispeaker.2";
    return group;
}

bool isMember(const OutputGroup& group, const std::string& deviceID)
{
    return std::any_of(group.members.begin(), group.members.end(),
                       [&](const OutputGroupMember& m) { return m.id == deviceID; });
}

void setMember(OutputGroup& group, const std::string& deviceID, bool on)
{
    if (on) {
        if (isMember(group, deviceID)) return;
        OutputGroupMember member;
        member.id = deviceID;
        member.volume = 1.0;
        member.muted = false;
        group.members.push_back(std::move(member));
        return;
    }
    std::erase_if(group.members, [&](const OutputGroupMember& m) { return m.id == deviceID; });
}

OutputGroupMember* firstMember(OutputGroup& group, const std::string& deviceID)
{
    for (auto& member : group.members)
        if (member.id == deviceID) return &member;
    return nullptr;
}

std::string emptyText()
{
    return "No output groups yet. Choose New Group to play through several devices at once.";
}

std::string memberCountText(std::size_t count)
{
    return count == 1 ? "1 device" : std::to_string(count) + " devices";
}

std::string deleteTitle(const std::optional<OutputGroup>& pending)
{
    return "Delete " + (pending ? pending->name : std::string("this group")) + "? This cannot be undone.";
}

} // namespace OutputGroupsModel

void GroupEditorSheet::open(OutputGroup group)
{
    draft_ = std::move(group);
    saving_ = false;
    refusal_.clear();
}

void GroupEditorSheet::dismiss()
{
    draft_.reset();
    saving_ = false;
    refusal_.clear();
}

std::optional<OutputGroup> GroupEditorSheet::beginSave()
{
    if (!draft_ || saving_) return std::nullopt;
    saving_ = true;
    refusal_.clear();
    return draft_;
}

void GroupEditorSheet::finishSave(bool accepted, const std::string& message)
{
    if (!saving_) return; // dismissed meanwhile: nothing to show
    saving_ = false;
    if (accepted) {
        dismiss();
        return;
    }
    refusal_ = message.empty() ? "The audio service didn't accept this group." : message;
}

} // namespace tolvan
