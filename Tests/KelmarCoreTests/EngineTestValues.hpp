#pragma once

// Values and small builders several of the engine's suites share. The
// suites are compiled together in combined translation units, where two
// private copies of one name would collide, so each is defined once here.

#include "KelmarCore/EffectSlot.hpp"
#include "KelmarCore/ListeningEQSettings.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Unnamed, as a file's own constants were: the C library's nan() is a
// function of the global namespace, which a name brought in from another
// namespace would make ambiguous.
namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

namespace enginetest {

// The sample rate the processors are tested at.
inline constexpr double rate = 48000.0;

inline float fromDB(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline kelmar::ListeningEQBand bell(double gainDB, double hz = 1000, double q = 1)
{
    return kelmar::ListeningEQBand("b", kelmar::ListeningFilterKind::bell, hz, gainDB, q, true);
}

// A slot of the Gain test unit.
inline kelmar::EffectSlot auSlot(std::string id, std::uint32_t type = 0x61756678 /* aufx */, bool bypassed = false)
{
    return kelmar::EffectSlot(std::move(id), kelmar::EffectKind::audioUnit, "", bypassed, {},
        kelmar::AUComponentKey{type, 0x6761696E, 0x546C766E, "Gain", "Tolvan"});
}

} // namespace enginetest
