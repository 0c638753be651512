#include "TolvanCore/SmartSettings.hpp"

#include "TolvanCore/LatencySensitiveAppPolicy.hpp"
#include "TolvanCore/LenientReading.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan {

using namespace reading;

namespace {

double limitedBackground(double percent) { return limited(percent, 0.0, 100.0); }
double limitedCeiling(double dbfs) { return limited(dbfs, -24.0, 0.0); }
double limitedDepth(double db) { return limited(db, SmartSettings::autoDuckDepthRange.lowerBound, SmartSettings::autoDuckDepthRange.upperBound); }

std::vector<std::string> firstMics(std::vector<std::string> uids)
{
    if (uids.size() > SmartSettings::maxPreferredMics) uids.resize(SmartSettings::maxPreferredMics);
    return uids;
}

// Background level from the older key: a gain in dB, as a percentage.
double backgroundFromDuckDB(double db)
{
    return atMost(100.0 * std::pow(10.0, atMost(db, 0.0) / 20.0), 100.0);
}

// Ceiling from the older key: a percentage of full scale, in dBFS. Ratios
// below 5 % (zero and negative ones included) are floored so the logarithm
// always exists; the floor lies below the -24 dBFS limit anyway.
double ceilingFromCapPercent(double percent)
{
    double ratio = percent / 100.0;
    ratio = ratio < 1.0 ? atLeast(ratio, 0.05) : 1.0;
    return limitedCeiling(20.0 * std::log10(ratio));
}

} // namespace

SmartSettings::SmartSettings(bool followMe, double followMeBackgroundPercent, bool loudnessGuard,
                             double loudnessGuardCeilingDBFS, bool autoDuck, bool micFollow, double autoDuckDepthDB,
                             std::vector<std::string> leaveAloneBundleIDs, bool protectMusicApps,
                             std::vector<std::string> preferredMicUIDs)
    : followMe(followMe)
    , followMeBackgroundPercent(limitedBackground(followMeBackgroundPercent))
    , loudnessGuard(loudnessGuard)
    , loudnessGuardCeilingDBFS(limitedCeiling(loudnessGuardCeilingDBFS))
    , autoDuck(autoDuck)
    , micFollow(micFollow)
    , autoDuckDepthDB(limitedDepth(autoDuckDepthDB))
    , leaveAloneBundleIDs(std::move(leaveAloneBundleIDs))
    , protectMusicApps(protectMusicApps)
    , preferredMicUIDs(firstMics(std::move(preferredMicUIDs)))
{
}

bool SmartSettings::leavesAlone(std::string_view bundleID) const
{
    if (std::find(leaveAloneBundleIDs.begin(), leaveAloneBundleIDs.end(), bundleID) != leaveAloneBundleIDs.end())
        return true;
    if (protectMusicApps) return LatencySensitiveAppPolicy::prefersDirectSoftMaster(bundleID);
    return false;
}

void SmartSettings::preferMic(const std::string& uid)
{
    if (uid.empty()) return;
    std::erase(preferredMicUIDs, uid);
    preferredMicUIDs.insert(preferredMicUIDs.begin(), uid);
    if (preferredMicUIDs.size() > maxPreferredMics) preferredMicUIDs.resize(maxPreferredMics);
}

SmartSettings SmartSettings::fromJSON(const Json& value)
{
    const Json& obj = record(value, "SmartSettings");
    const SmartSettings base = defaults();

    double background = base.followMeBackgroundPercent;
    if (auto percent = optionalField<double>(obj, "followMeBackgroundPercent"))
        background = *percent;
    else if (auto db = optionalField<double>(obj, "followMeDuckDB"))
        background = backgroundFromDuckDB(*db);

    double ceiling = base.loudnessGuardCeilingDBFS;
    if (auto dbfs = optionalField<double>(obj, "loudnessGuardCeilingDBFS"))
        ceiling = *dbfs;
    else if (auto percent = optionalField<double>(obj, "loudnessGuardCapPercent"))
        ceiling = ceilingFromCapPercent(*percent);

    return SmartSettings(field(obj, "followMe", base.followMe),
                         background,
                         field(obj, "loudnessGuard", base.loudnessGuard),
                         ceiling,
                         field(obj, "autoDuck", base.autoDuck),
                         field(obj, "micFollow", base.micFollow),
                         field(obj, "autoDuckDepthDB", base.autoDuckDepthDB),
                         stringListField(obj, "leaveAloneBundleIDs"),
                         field(obj, "protectMusicApps", base.protectMusicApps),
                         stringListField(obj, "preferredMicUIDs"));
}

Json SmartSettings::toJSON() const
{
    using kelmar::json::encode;
    Json out = Json::object();
    out["followMe"] = followMe;
    out["followMeBackgroundPercent"] = encode(followMeBackgroundPercent);
    out["loudnessGuard"] = loudnessGuard;
    out["loudnessGuardCeilingDBFS"] = encode(loudnessGuardCeilingDBFS);
    out["autoDuck"] = autoDuck;
    out["micFollow"] = micFollow;
    out["autoDuckDepthDB"] = encode(autoDuckDepthDB);
    out["leaveAloneBundleIDs"] = encodeStrings(leaveAloneBundleIDs);
    out["protectMusicApps"] = protectMusicApps;
    out["preferredMicUIDs"] = encodeStrings(preferredMicUIDs);
    return out;
}

} // namespace tolvan
