#pragma once

// The Leave Alone list of the Smart view: which applications the Add App
// menu offers, the names the rows show, and the edits of the smart record
// (the caller hands the result to the client's Smart setter).

#include "TolvanAppModel/StableMenuEntry.hpp"

#include "TolvanCore/SmartSettings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct AppAudioState;
struct AppLiveStatus;

namespace LeaveAloneModel {

// The live applications not yet listed, by name (case-insensitive, in the
// user's locale); equal names keep the status order.
std::vector<AppLiveStatus> addable(const SmartSettings& smart, const std::vector<AppLiveStatus>& live);
std::vector<StableMenuEntry> addMenuEntries(const std::vector<AppLiveStatus>& addable);

// Live name, else stored name, else the identifier itself.
std::string name(const std::string& bundleID, const std::vector<AppLiveStatus>& live,
                 const std::vector<AppAudioState>& stored);

// The record after choosing a menu id; none for an id that adds nothing
// (the "none" heading, anything without "add:"). An identifier already
// listed gives the record unchanged, which is still sent.
std::optional<SmartSettings> adding(const SmartSettings& smart, const std::string& menuID);
// The record without any occurrence of `bundleID`.
SmartSettings removing(const SmartSettings& smart, const std::string& bundleID);
SmartSettings protectingMusicApps(const SmartSettings& smart, bool on);

std::string removeHelp(const std::string& name);
std::string removeAccessibility(const std::string& name);

} // namespace LeaveAloneModel
} // namespace tolvan
