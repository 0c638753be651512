#pragma once

// Turns a device reference from a request (a device UID, a device name or a
// nickname, typed or saved) into the UID of a live device.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct DeviceLiveStatus;

enum class AudioEndpointRole { output, input, any };

struct AudioEndpointResolver {
    // Among the devices that fit the role, in list order: an exact UID first;
    // then a whole name or non-empty nickname, ignoring case; then a name or
    // non-empty nickname that contains the reference, ignoring case. Nothing
    // when no pass finds a device.
    static std::optional<std::string> resolve(std::string_view reference, const std::vector<DeviceLiveStatus>& devices,
                                              AudioEndpointRole role);
};

} // namespace tolvan
