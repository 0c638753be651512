#pragma once

// Reads the saved mixer of another per-application audio product and turns
// it into this mixer's terms: application records, the system output's chain
// and the effect slots that have an equivalent here. It only reads; the
// caller decides whether to send the result to the service.

#include "Support/Error.hpp"
#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvan {

struct SoundSourceImportResult {
    TolvanConfig config;
    AutoDirectList autoDirect;
    std::int64_t importedApps = 0;
    std::int64_t importedEffects = 0;
    std::vector<std::string> mappedEffects {};
    std::vector<std::string> skippedEffects {};

    bool operator==(const SoundSourceImportResult&) const = default;
};

class SoundSourceImportError : public kelmar::Error {
public:
    enum class Case { mixerNotFound, invalidMixer, tooManyApps };

    explicit SoundSourceImportError(Case which) : kelmar::Error(text(which)), which_(which) {}
    Case which() const noexcept { return which_; }
    static const char* text(Case which);

private:
    Case which_;
};

namespace SoundSourceImporter {

std::filesystem::path defaultSourcesURL();
std::filesystem::path defaultPreferencesURL();

// Application items in the saved mixer at `path`; 0 when it cannot be read.
std::int64_t discoverableAppCount(const std::filesystem::path& path);

// Whether a plug-in of these component codes (type, subtype, manufacturer)
// is installed here; the caller asks its plug-in host.
using InstalledComponent = std::function<bool(std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer)>;

// Reads the default files; a missing or unreadable mixer throws
// `mixerNotFound`, a missing preferences file is no error.
SoundSourceImportResult loadDefault(const TolvanConfig& base, const AutoDirectList& existingAutoDirect,
    const InstalledComponent& installed);

// The import proper; a plug-in slot is kept when `installed` has its
// component. Throws `invalidMixer`.
SoundSourceImportResult importData(std::span<const std::uint8_t> sources,
    const std::optional<std::vector<std::uint8_t>>& preferences, const TolvanConfig& base,
    const AutoDirectList& existingAutoDirect, const InstalledComponent& installed);

// None when absent, not finite or of magnitude 1e9 or more; else truncated.
std::optional<std::int64_t> safeInt(std::optional<double> value);

} // namespace SoundSourceImporter

} // namespace tolvan
