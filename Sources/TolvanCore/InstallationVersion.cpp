#include "TolvanCore/InstallationVersion.hpp"

#include <algorithm>
#include <charconv>

namespace tolvan {
namespace {

// An optional "+" or "-" followed by one or more ASCII digits and nothing
// else, within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // Parse the magnitude as unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maximum = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative) {
        if (magnitude > maximum) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maximum + 1) return std::nullopt;
    if (magnitude == maximum + 1) return INT64_MIN;
    return -static_cast<std::int64_t>(magnitude);
}

std::strong_ordering compareComponents(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b)
{
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

std::optional<InstallationVersion> InstallationVersion::parse(std::string_view version, std::string_view build)
{
    std::vector<std::int64_t> components;
    std::size_t segments = 0;
    for (std::size_t start = 0;;) {
        const std::size_t dot = version.find('.', start);
        const auto segment = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        ++segments;
        if (const auto number = parseInteger(segment)) components.push_back(*number);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (segments != 3 || components.size() != 3) return std::nullopt;
    if (std::any_of(components.begin(), components.end(), [](std::int64_t n) { return n < 0; })) return std::nullopt;
    const auto parsedBuild = parseInteger(build);
    if (!parsedBuild || *parsedBuild < 0) return std::nullopt;
    return InstallationVersion(std::move(components), *parsedBuild);
}

bool InstallationVersion::canReplace(const InstallationVersion& installed) const
{
    return installed.build_ < build_ && compareComponents(installed.components_, components_) <= 0;
}

std::strong_ordering operator<=>(const InstallationVersion& a, const InstallationVersion& b)
{
    if (const auto order = compareComponents(a.components_, b.components_); order != 0) return order;
    return a.build_ <=> b.build_;
}

} // namespace tolvan
