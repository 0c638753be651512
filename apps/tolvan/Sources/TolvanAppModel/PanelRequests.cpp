#include "TolvanAppModel/PanelRequests.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan::PanelRequests {

std::optional<TolvanRequest> outputDevice(const std::string& entryID)
{
    if (auto uid = deviceFromEntry(entryID)) return TolvanRequest{TolvanRequest::SetOutputDevice{*uid}};
    return std::nullopt;
}

std::optional<TolvanRequest> inputDevice(const std::string& entryID)
{
    if (auto uid = deviceFromEntry(entryID)) return TolvanRequest{TolvanRequest::SetInputDevice{*uid}};
    return std::nullopt;
}

std::optional<TolvanRequest> soundEffectsDevice(const std::string& entryID)
{
    // An empty UID: the alert sounds follow the output again.
    if (entryID == "follow") return TolvanRequest{TolvanRequest::SetSoundEffectsDevice{""}};
    if (auto uid = deviceFromEntry(entryID)) return TolvanRequest{TolvanRequest::SetSoundEffectsDevice{*uid}};
    return std::nullopt;
}

TolvanRequest outputVolume(double value)
{
    return TolvanRequest{TolvanRequest::SetOutputVolume{std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0}};
}

TolvanRequest endManualDuck() { return TolvanRequest{TolvanRequest::SetManualDuck{false}}; }

TolvanRequest backToSpeakers(const std::string& deviceUID)
{
    return TolvanRequest{TolvanRequest::SetOutputDevice{deviceUID}};
}

} // namespace tolvan::PanelRequests
