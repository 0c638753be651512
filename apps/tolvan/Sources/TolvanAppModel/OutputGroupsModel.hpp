#pragma once

// The Output Groups window's editing rules and the editor sheet's state. The
// sheet stays open while the service decides on a saved group: a refusal
// (fewer than two members, a group inside itself, ...) is shown inside the
// sheet with the user's edits kept, and only an accepted group closes it.

#include "TolvanCore/OutputGroup.hpp"

#include <optional>
#include <string>

namespace tolvan {

namespace OutputGroupsModel {

// "New Group" with a fresh upper-case UUID, the default icon and no members.
OutputGroup newGroup();

// Whether `deviceID` is a member.
bool isMember(const OutputGroup& group, const std::string& deviceID);
// On appends a member at full volume, unmuted; off removes every member of
// that device and keeps the others in order.
void setMember(OutputGroup& group, const std::string& deviceID, bool on);
// The first member of the device, whose volume its slider shows and sets.
OutputGroupMember* firstMember(OutputGroup& group, const std::string& deviceID);

std::string memberCountText(std::size_t count);
// The line the list shows while there is no group: what goes there and how
// to add one.
std::string emptyText();
std::string deleteTitle(const std::optional<OutputGroup>& pending);

} // namespace OutputGroupsModel

// The editor sheet: the draft it edits and the outcome of its last save.
class GroupEditorSheet {
public:
    void open(OutputGroup group);
    bool isOpen() const { return draft_.has_value(); }
    // Dismissal (Escape, the close button) drops the draft without a request.
    void dismiss();

    OutputGroup* draft() { return draft_ ? &*draft_ : nullptr; }
    bool saving() const { return saving_; }
    const std::string& refusal() const { return refusal_; }

    // The group to send, or none while a save is already in flight.
    std::optional<OutputGroup> beginSave();
    // The service's answer: accepted closes the sheet; otherwise the sheet
    // stays with the draft and shows `message` (or a generic text when the
    // service could not be reached or said nothing).
    void finishSave(bool accepted, const std::string& message);

private:
    std::optional<OutputGroup> draft_;
    bool saving_ = false;
    std::string refusal_;
};

} // namespace tolvan
