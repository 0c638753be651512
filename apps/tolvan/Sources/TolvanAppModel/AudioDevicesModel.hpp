#pragma once

// The Audio Devices window's lists and the device detail pane's fields.
// Every device the status lists lands in exactly one section: frequently
// used, other, app-made (virtual and aggregate devices other apps created),
// or removed.

#include "TolvanAppModel/StableMenuEntry.hpp"

#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/DeviceSettings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct OutputGroup;
struct TolvanConfig;
struct TolvanStatus;

struct DeviceSections {
    std::vector<DeviceLiveStatus> active; // display order; frequent and other are drawn from it
    std::vector<DeviceLiveStatus> frequent;
    std::vector<DeviceLiveStatus> other;
    std::vector<DeviceLiveStatus> appMade;
    std::vector<DeviceLiveStatus> removed;
};

namespace AudioDevicesModel {

DeviceSections sections(const std::vector<DeviceLiveStatus>& devices);

// The whole new order of active UIDs after moving `uid` by `offset` within
// `section`; none when the move falls outside the section.
std::optional<std::vector<std::string>> movedOrder(const std::string& uid, int offset,
                                                   const std::vector<DeviceLiveStatus>& section,
                                                   const std::vector<DeviceLiveStatus>& active);
// Position of the row in its section (first match, 0 when absent) and
// whether its move buttons are enabled.
std::size_t position(const std::string& uid, const std::vector<DeviceLiveStatus>& section);
bool canMoveUp(const std::string& uid, const std::vector<DeviceLiveStatus>& section);
bool canMoveDown(const std::string& uid, const std::vector<DeviceLiveStatus>& section);

std::string transportSymbol(DeviceLiveStatus::Transport transport);
std::string displayName(const DeviceLiveStatus& device);
// "OUT", "IN", "<n> use(s)".
std::vector<std::string> tags(const DeviceLiveStatus& device);
std::string appMadeHeader(std::size_t count);
// The line a list of devices shows while it has none to show: what goes
// there and how to add one (or that the service has not answered yet).
std::string emptyText(bool connected);
// The same, short enough for a menu, for a list of outputs (a group's
// members, the output menus) and of inputs.
std::string noOutputsText();
std::string noInputsText();

} // namespace AudioDevicesModel

namespace DeviceDetailModel {

struct EditState {
    std::string nickname;
    double maxVolume = 100;
    bool forceSoftware = false;
    bool operator==(const EditState&) const = default;
};

EditState loadSettings(const TolvanConfig& config, const std::string& uid);
// The record to send: the stored one (or a fresh one) with the edits.
DeviceSettings pushedSettings(const TolvanConfig& config, const std::string& uid, const EditState& edits);

std::optional<OutputGroup> group(const TolvanConfig& config, const std::string& uid);
std::vector<std::string> currentRoles(const TolvanConfig& config, const TolvanStatus& status, const std::string& uid);
// Empty roles: the hide explanation; otherwise what to change first.
std::string removalText(const std::vector<std::string>& roles);

const std::vector<double>& sampleRates();
std::vector<StableMenuEntry> rateEntries(double current);
std::optional<double> rateFromMenuId(const std::string& id);
std::string rateLabel(double rate);
std::string maxVolumeText(double maxVolume);
bool outputOnlyMode(const TolvanConfig& config, const std::string& uid);

} // namespace DeviceDetailModel
} // namespace tolvan
