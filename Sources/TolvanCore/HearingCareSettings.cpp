#include "TolvanCore/HearingCareSettings.hpp"

#include "TolvanCore/LenientReading.hpp"

namespace tolvan {

using namespace reading;

HearingCareSettings::HearingCareSettings(bool dailySummaryEnabled, bool highVolumeAlertsEnabled, double alertThreshold)
    : dailySummaryEnabled(dailySummaryEnabled)
    , highVolumeAlertsEnabled(highVolumeAlertsEnabled)
    , alertThreshold(limited(alertThreshold, 0.5, 1.0))
{
}

HearingCareSettings HearingCareSettings::fromJSON(const Json& value)
{
    const Json& obj = record(value, "HearingCareSettings");
    return HearingCareSettings(field(obj, "dailySummaryEnabled", false),
                               field(obj, "highVolumeAlertsEnabled", false),
                               field(obj, "alertThreshold", 0.85));
}

Json HearingCareSettings::toJSON() const
{
    Json out = Json::object();
    out["dailySummaryEnabled"] = dailySummaryEnabled;
    out["highVolumeAlertsEnabled"] = highVolumeAlertsEnabled;
    out["alertThreshold"] = kelmar::json::encode(alertThreshold);
    return out;
}

} // namespace tolvan
