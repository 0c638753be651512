#pragma once

// The listening equaliser of the global listening stage: up to sixteen filter
// bands in processing order. Constructors and readers bring every value into
// its range; fields assigned afterwards are stored as given.

#include "KelmarCore/Biquad.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar {

enum class ListeningFilterKind { highPass, lowShelf, bell, highShelf, lowPass };

inline constexpr std::array<ListeningFilterKind, 5> allListeningFilterKinds = {ListeningFilterKind::highPass,
    ListeningFilterKind::lowShelf, ListeningFilterKind::bell, ListeningFilterKind::highShelf,
    ListeningFilterKind::lowPass};

std::string_view rawValue(ListeningFilterKind kind);
std::optional<ListeningFilterKind> listeningFilterKindFromRawValue(std::string_view text);

struct ListeningEQBand {
    std::string id;
    ListeningFilterKind kind = ListeningFilterKind::bell;
    double frequencyHz = 1000.0;
    double gainDB = 0.0;
    double q = 0.707;
    bool enabled = true;

    // Frequency into 20 ... 20000 Hz (not finite: 1000), gain into
    // -12 ... +12 dB (not finite: 0), q into 0.3 ... 8 (not finite: 0.707).
    ListeningEQBand(std::string id, ListeningFilterKind kind, double frequencyHz, double gainDB, double q,
        bool enabled);

    // Off bands change nothing; on pass filters always do; shelves and bells
    // only above 0.01 dB of gain either way.
    bool changesAudio() const noexcept;

    friend bool operator==(const ListeningEQBand&, const ListeningEQBand&) = default;

    // "id" (text) and "kind" (a case name) are required; the numbers and
    // "enabled" read leniently (1000 Hz, 0 dB, q 0.707, on) and are clamped.
    nlohmann::json toJSON() const;
    static ListeningEQBand fromJSON(const nlohmann::json& value);
};

struct ListeningEQSettings {
    static constexpr std::size_t maximumBands = 16;

    std::vector<ListeningEQBand> bands;

    // The flat band set.
    ListeningEQSettings();
    // Keeps the first sixteen bands.
    explicit ListeningEQSettings(std::vector<ListeningEQBand> bands);

    // Eight bands at 0 dB: high-pass (off), low shelf, four bells, high shelf,
    // low-pass (off).
    static ListeningEQSettings flat();

    // No band changes audio (an empty list is neutral).
    bool isNeutral() const noexcept;

    // The combined magnitude response in dB of the bands that change audio,
    // for drawing; 0 dB for a sample rate that is not above 0.
    double responseDB(double at, double sampleRate) const noexcept;

    friend bool operator==(const ListeningEQSettings&, const ListeningEQSettings&) = default;

    // {"bands": [...]}. A missing or unreadable list, or one unreadable band,
    // reads as the flat bands; a longer list keeps its first sixteen.
    nlohmann::json toJSON() const;
    static ListeningEQSettings fromJSON(const nlohmann::json& value);
};

// The filter of one band at `sampleRate`, with zero state. The frequency is
// lowered to 0.45 x the sample rate when it lies above.
Biquad configuredBiquad(const ListeningEQBand& band, double sampleRate) noexcept;

} // namespace kelmar
