#pragma once

// The dictionary an aggregate device is created from, read into a typed
// record. Keys: "uid" (required), "name", "private", "master", "stacked",
// "tapautostart", "subdevices" and "taps" (lists of {"uid", "drift"}).
// Flags may be written as Booleans or as integers (0 or not).

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

struct AggregateDeviceDescription {
    struct Member {
        std::string uid;
        bool drift = false;
        friend bool operator==(const Member&, const Member&) = default;
    };

    std::string uid;
    std::string name;
    bool isPrivate = false;
    std::optional<std::string> master;
    bool stacked = false;
    bool tapAutoStart = false;
    std::vector<Member> subdevices;
    std::vector<Member> taps;

    friend bool operator==(const AggregateDeviceDescription&, const AggregateDeviceDescription&) = default;

    // Throws kelmar::json::DecodingError naming the key at fault.
    static AggregateDeviceDescription fromDictionary(const nlohmann::json& dictionary);
    nlohmann::json toDictionary() const;
};

} // namespace platform::audio
