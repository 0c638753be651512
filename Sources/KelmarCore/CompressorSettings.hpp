#pragma once

// The stored record of the one-knob compressor: one amount, a voicing and an
// on switch.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelmar {

// Time constants and knee of the compressor; stored as the case name.
enum class CompressorVoicing { music, voice, podcast };

// In the order the effects strip offers them.
inline constexpr std::array<CompressorVoicing, 3> allCompressorVoicings = {
    CompressorVoicing::music, CompressorVoicing::voice, CompressorVoicing::podcast};

constexpr std::string_view rawValue(CompressorVoicing voicing)
{
    switch (voicing) {
    case CompressorVoicing::music: return "music";
    case CompressorVoicing::voice: return "voice";
    case CompressorVoicing::podcast: return "podcast";
    }
    return "music";
}

// The case stored as `text`, exactly.
constexpr std::optional<CompressorVoicing> compressorVoicingFromRawValue(std::string_view text)
{
    for (const auto voicing : allCompressorVoicings)
        if (rawValue(voicing) == text) return voicing;
    return std::nullopt;
}

struct CompressorSettings {
    // 0 (off) to 1 (strongest).
    double amount = 0.0;
    CompressorVoicing voicing = CompressorVoicing::music;
    bool enabled = false;

    // Off: amount 0, music, disabled.
    CompressorSettings() = default;
    // Clamps the amount into [0, 1]; NaN becomes 1.
    CompressorSettings(double amount, CompressorVoicing voicing, bool enabled) noexcept;

    static CompressorSettings off() noexcept { return CompressorSettings(); }

    friend bool operator==(const CompressorSettings&, const CompressorSettings&) = default;

    // {"amount": number, "voicing": case name, "enabled": Boolean}, all
    // required. Reading keeps the stored amount unclamped; an unknown voicing
    // fails the read (DecodingError).
    nlohmann::json toJSON() const;
    static CompressorSettings fromJSON(const nlohmann::json& value);

    // The settings of an effect slot's JSON document, or `off()` when the
    // document does not decode, so the slot passes audio unchanged.
    static CompressorSettings decodeOrDisabled(std::span<const std::uint8_t> document) noexcept;
};

} // namespace kelmar
