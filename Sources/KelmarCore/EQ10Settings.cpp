#include "KelmarCore/EQ10Settings.hpp"

#include "Support/JSONCoding.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelmar {

namespace {

double clampDB(double value) noexcept
{
    if (!std::isfinite(value)) return 0.0;
    return std::fmax(std::fmin(value, EQ10Settings::limitDB), -EQ10Settings::limitDB);
}

} // namespace

EQ10Settings::EQ10Settings() : bandGainsDB(bandCount, 0.0) {}

EQ10Settings::EQ10Settings(std::vector<double> gains, double preamp, bool isEnabled)
    : bandGainsDB(std::move(gains)), preampDB(clampDB(preamp)), enabled(isEnabled)
{
    bandGainsDB.resize(bandCount, 0.0);
    for (double& g : bandGainsDB) g = clampDB(g);
}

EQ10Settings EQ10Settings::flat()
{
    return EQ10Settings();
}

bool EQ10Settings::isNeutral() const noexcept
{
    if (!(std::fabs(preampDB) < 0.01)) return false;
    return std::all_of(bandGainsDB.begin(), bandGainsDB.end(), [](double g) { return std::fabs(g) < 0.01; });
}

nlohmann::json EQ10Settings::toJSON() const
{
    json::Json out = json::Json::object();
    out["bandGainsDB"] = json::encodeArrayOf(bandGainsDB);
    out["preampDB"] = json::encode(preampDB);
    out["enabled"] = enabled;
    return out;
}

EQ10Settings EQ10Settings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "EQ10Settings");
    auto gains = json::decodeArrayOf<double>(json::member(value, "bandGainsDB"), "bandGainsDB");
    const double preamp = json::required<double>(value, "preampDB");
    const bool isEnabled = json::required<bool>(value, "enabled");
    return EQ10Settings(std::move(gains), preamp, isEnabled);
}

} // namespace kelmar
