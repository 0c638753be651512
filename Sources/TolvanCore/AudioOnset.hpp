#pragma once

// One moment at which a sound started: an application began playing, a
// system alert sounded, or the default output moved.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

struct AudioOnset {
    // Stored as its raw value; reading an unknown raw value fails, even
    // though the field is optional.
    enum class Kind { app, alert, output };
    static std::string_view rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(std::string_view raw);

    std::string id;
    double startedAt = 0; // seconds since 1970
    std::optional<Kind> kind;
    std::optional<std::string> frontmostAppID;
    std::optional<std::string> label;

    // An onset without a kind counts as an application's.
    bool isApp() const { return !kind || *kind == Kind::app; }

    bool operator==(const AudioOnset&) const = default;

    static AudioOnset fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;
};

} // namespace tolvan
