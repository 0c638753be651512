#pragma once

// What the device pane and the group sheet send, and what they do with the
// reply. The pane reloads the configuration only once the service stored
// the new settings, so reselecting the device never shows the old values.
// The group sheet stays open until the reply and shows a refusal in place.

#include "TolvanAppModel/AudioDevicesModel.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tolvan {

class GroupEditorSheet;
class TolvanClient;

namespace WindowActions {

void pushDeviceSettings(TolvanClient& client, const std::string& uid, const DeviceDetailModel::EditState& edits);

// Sends the sheet's draft; the sheet closes when the service accepts it and
// otherwise keeps the draft and shows the banner's text.
void saveGroup(TolvanClient& client, const std::shared_ptr<GroupEditorSheet>& sheet);

// Saves the current setup as scene `name`; once the service stored it the
// client notes "Saved <name>.", reloads the scene lists and `onSaved` runs.
void saveScene(TolvanClient& client, const std::string& name, std::function<void()> onSaved = {});

} // namespace WindowActions
} // namespace tolvan
