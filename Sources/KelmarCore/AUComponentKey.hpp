#pragma once

// Which plug-in an `audioUnit` effect slot hosts: the component's
// three four-character codes and its display names. Two keys for the same
// component with different display names are different keys.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kelmar {

struct AUComponentKey {
    std::uint32_t type = 0;
    std::uint32_t subtype = 0;
    std::uint32_t manufacturer = 0;
    std::string name;
    std::string manufacturerName;

    friend bool operator==(const AUComponentKey&, const AUComponentKey&) = default;

    // All five keys required; the codes are integers 0 ... 4294967295.
    nlohmann::json toJSON() const;
    static AUComponentKey fromJSON(const nlohmann::json& value);
};

} // namespace kelmar

template <>
struct std::hash<kelmar::AUComponentKey> {
    std::size_t operator()(const kelmar::AUComponentKey& key) const noexcept;
};
