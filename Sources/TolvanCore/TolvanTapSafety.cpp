#include "TolvanCore/TolvanTapSafety.hpp"

namespace tolvan {

namespace {
constexpr std::string_view blockedPrefix = "com.rogueamoeba.";
} // namespace

const std::unordered_set<std::string>& TolvanTapSafety::blockedBundleIDs()
{
    static const std::unordered_set<std::string> blocked{
        "com.quorvanetlabs.tolvan",
        "com.quorvanetlabs.kelmar",
        "com.quorvanetlabs.KelmarApp",
        "com.quorvanetlabs.TolvanApp",
        "com.rogueamoeba.arkaudiod",
    };
    return blocked;
}

bool TolvanTapSafety::mayCapture(std::string_view bundleID)
{
    if (blockedBundleIDs().contains(std::string(bundleID))) return false;
    if (bundleID.starts_with(blockedPrefix)) return false;
    return true;
}

} // namespace tolvan
