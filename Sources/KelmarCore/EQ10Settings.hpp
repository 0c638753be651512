#pragma once

// Settings of the ten-band graphic equaliser: one gain per band (in the order
// of EQ10::bandFrequencies), a preamp, and an on/off switch.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <vector>

namespace kelmar {

struct EQ10Settings {
    static constexpr std::size_t bandCount = 10;
    static constexpr double limitDB = 12.0;

    // Exactly ten values in [-12, 12] when made by the initialiser; the field
    // itself is plain and may be assigned anything.
    std::vector<double> bandGainsDB;
    double preampDB = 0.0;
    bool enabled = false;

    // Same as flat().
    EQ10Settings();
    // Pads with 0 dB or drops gains to make ten, and brings every gain and the
    // preamp into [-12, 12] (infinite or not-a-number values become 0).
    EQ10Settings(std::vector<double> bandGainsDB, double preampDB, bool enabled);

    // Ten gains of 0 dB, preamp 0 dB, disabled.
    static EQ10Settings flat();

    // Preamp and every gain within 0.01 dB of zero; `enabled` plays no part.
    bool isNeutral() const noexcept;

    friend bool operator==(const EQ10Settings&, const EQ10Settings&) = default;

    // {"bandGainsDB": [numbers], "preampDB": number, "enabled": bool}, all
    // required; what is read goes through the initialiser, so eight gains, a
    // gain of 30 or a preamp of -40 read as ten gains, 12 and -12.
    nlohmann::json toJSON() const;
    static EQ10Settings fromJSON(const nlohmann::json& value);
};

} // namespace kelmar
