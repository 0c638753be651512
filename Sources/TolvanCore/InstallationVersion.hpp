#pragma once

// The version of one copy of the application: its dotted short version
// (three numbers) and its build number. Decides whether the running copy
// may replace the copy that is already installed.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvan {

class InstallationVersion {
public:
    // From the bundle's short version ("2.4.1") and build ("57") texts; none
    // when either does not parse: the version needs exactly three
    // non-negative numbers, the build one non-negative number.
    static std::optional<InstallationVersion> parse(std::string_view version, std::string_view build);

    const std::vector<std::int64_t>& components() const { return components_; }
    std::int64_t build() const { return build_; }

    // Whether this copy (the running one) may replace `installed`: only with
    // a higher build and a short version that is not lower.
    bool canReplace(const InstallationVersion& installed) const;

    // Short version first, the build breaking ties.
    friend std::strong_ordering operator<=>(const InstallationVersion& a, const InstallationVersion& b);
    friend bool operator==(const InstallationVersion& a, const InstallationVersion& b) = default;

private:
    InstallationVersion(std::vector<std::int64_t> components, std::int64_t build)
        : components_(std::move(components)), build_(build)
    {
    }

    std::vector<std::int64_t> components_;
    std::int64_t build_ = 0;
};

} // namespace tolvan
