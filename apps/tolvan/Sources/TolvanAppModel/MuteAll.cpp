#include "TolvanAppModel/MuteAll.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <algorithm>

namespace tolvan {

std::vector<std::string> MuteAll::redirectTargets(const TolvanStatus& status)
{
    std::vector<std::string> out;
    for (const auto& app : status.apps) {
        const std::string& uid = app.redirectUID;
        if (uid.empty() || uid == status.defaultOutputUID) continue;
        if (std::find(out.begin(), out.end(), uid) != out.end()) continue;
        const auto device = std::find_if(status.devices.begin(), status.devices.end(),
                                         [&](const DeviceLiveStatus& d) { return d.id == uid; });
        if (device == status.devices.end() || device->muted) continue;
        out.push_back(uid);
    }
    return out;
}

std::vector<TolvanRequest> MuteAll::deviceRequests(const TolvanStatus& status, bool mute)
{
    std::vector<TolvanRequest> out;
    if (mute) {
        for (const auto& uid : redirectTargets(status)) {
            mutedHere_.insert(uid);
            out.emplace_back(TolvanRequest::SetDeviceMuted{uid, true});
        }
        return out;
    }
    for (const auto& uid : mutedHere_) out.emplace_back(TolvanRequest::SetDeviceMuted{uid, false});
    mutedHere_.clear();
    return out;
}

MuteAll& MuteAll::shared()
{
    static MuteAll muteAll;
    return muteAll;
}

} // namespace tolvan
