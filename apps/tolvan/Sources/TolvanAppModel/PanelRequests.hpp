#pragma once

// The requests the panel's sections send for a choice the user made, built
// here so the views only pass the choice on: a device picked from one of
// the SYSTEM card's menus (entries "device:" + UID, and "follow" for the
// alert sounds), the output volume, the end of the manual duck, and the
// onset trail's way back to the speakers.

#include "TolvanCore/TolvanRequest.hpp"

#include <optional>
#include <string>

namespace tolvan::PanelRequests {

// None for an entry that names no device.
std::optional<TolvanRequest> outputDevice(const std::string& entryID);
std::optional<TolvanRequest> inputDevice(const std::string& entryID);
std::optional<TolvanRequest> soundEffectsDevice(const std::string& entryID);
// The output's volume, clamped to 0...1.
TolvanRequest outputVolume(double value);
TolvanRequest endManualDuck();
TolvanRequest backToSpeakers(const std::string& deviceUID);

} // namespace tolvan::PanelRequests
