#pragma once

// A correction curve for one headphone model: a preamp and a list of
// parametric filters applied in order. Values are kept as given (no clamping);
// the equaliser's filter design makes unusable ones harmless.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar {

struct ParametricFilter {
    enum class Kind { peaking, lowShelf, highShelf };

    Kind kind = Kind::peaking;
    double freqHz = 0.0;
    double gainDB = 0.0;
    double q = 0.0;

    friend bool operator==(const ParametricFilter&, const ParametricFilter&) = default;

    // "kind" (a case name), "freqHz", "gainDB", "q", all required.
    nlohmann::json toJSON() const;
    static ParametricFilter fromJSON(const nlohmann::json& value);
};

inline constexpr std::array<ParametricFilter::Kind, 3> allParametricFilterKinds = {
    ParametricFilter::Kind::peaking, ParametricFilter::Kind::lowShelf, ParametricFilter::Kind::highShelf};

constexpr std::string_view rawValue(ParametricFilter::Kind kind)
{
    switch (kind) {
    case ParametricFilter::Kind::peaking: return "peaking";
    case ParametricFilter::Kind::lowShelf: return "lowShelf";
    case ParametricFilter::Kind::highShelf: return "highShelf";
    }
    return "peaking";
}

// The case stored as `text`, exactly.
constexpr std::optional<ParametricFilter::Kind> parametricFilterKindFromRawValue(std::string_view text)
{
    for (const auto kind : allParametricFilterKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

struct HeadphoneProfile {
    std::string id;
    std::string name;
    double preampDB = 0.0;
    std::vector<ParametricFilter> filters;

    // A correction needs a few dozen filters at most; each one costs every
    // buffer, and thousands would take longer than the buffer lasts.
    static constexpr std::size_t maximumFilters = 40;

    friend bool operator==(const HeadphoneProfile&, const HeadphoneProfile&) = default;

    // "id", "name", "preampDB" and "filters" (array, at most
    // `maximumFilters`), all required; any filter that fails to read fails
    // the profile.
    nlohmann::json toJSON() const;
    static HeadphoneProfile fromJSON(const nlohmann::json& value);
};

} // namespace kelmar
