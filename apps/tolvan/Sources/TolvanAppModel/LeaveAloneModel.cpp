#include "TolvanAppModel/LeaveAloneModel.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/Text.hpp"

#include <algorithm>

namespace tolvan::LeaveAloneModel {

namespace {

bool listed(const SmartSettings& smart, const std::string& id)
{
    return std::find(smart.leaveAloneBundleIDs.begin(), smart.leaveAloneBundleIDs.end(), id) !=
           smart.leaveAloneBundleIDs.end();
}

} // namespace

std::vector<AppLiveStatus> addable(const SmartSettings& smart, const std::vector<AppLiveStatus>& live)
{
    std::vector<AppLiveStatus> offered;
    for (const auto& app : live)
        if (!listed(smart, app.id)) offered.push_back(app);
    std::stable_sort(offered.begin(), offered.end(), [](const AppLiveStatus& a, const AppLiveStatus& b) {
        return Text::localizedCaseInsensitiveCompare(a.displayName, b.displayName) == Text::Ordering::ascending;
    });
    return offered;
}

std::vector<StableMenuEntry> addMenuEntries(const std::vector<AppLiveStatus>& addable)
{
    if (addable.empty()) return {{"none", "No apps to add yet", StableMenuEntry::Kind::heading, false, false}};
    std::vector<StableMenuEntry> entries;
    for (const auto& app : addable)
        entries.push_back({"add:" + app.id, app.displayName, StableMenuEntry::Kind::action, false, true});
    return entries;
}

std::string name(const std::string& bundleID, const std::vector<AppLiveStatus>& live,
                 const std::vector<AppAudioState>& stored)
{
    for (const auto& app : live)
        if (app.id == bundleID) return app.displayName;
    for (const auto& app : stored)
        if (app.id == bundleID) return app.displayName;
    return bundleID;
}

std::optional<SmartSettings> adding(const SmartSettings& smart, const std::string& menuID)
{
    if (menuID.rfind("add:", 0) != 0) return std::nullopt;
    SmartSettings copy = smart;
    const std::string id = menuID.substr(4);
    if (!listed(copy, id)) copy.leaveAloneBundleIDs.push_back(id);
    return copy;
}

SmartSettings removing(const SmartSettings& smart, const std::string& bundleID)
{
    SmartSettings copy = smart;
    std::erase(copy.leaveAloneBundleIDs, bundleID);
    return copy;
}

SmartSettings protectingMusicApps(const SmartSettings& smart, bool on)
{
    SmartSettings copy = smart;
    copy.protectMusicApps = on;
    return copy;
}

std::string removeHelp(const std::string& name) { return "Let Smart lower " + name + " again"; }

std::string removeAccessibility(const std::string& name) { return "Remove " + name + " from Leave Alone"; }

} // namespace tolvan::LeaveAloneModel
