#include "TolvanCore/LatencySensitiveAppPolicy.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvan;

namespace {

struct Answer {
    std::string bundleID;
    bool expected;
};

TEST(TolvanTapSafety, RefusesOwnProgramsAndRoutingInfrastructure)
{
    const std::vector<Answer> answers{
        {"com.quorvanetlabs.tolvan", false},
        {"com.quorvanetlabs.kelmar", false},
        {"com.quorvanetlabs.KelmarApp", false},
        {"com.quorvanetlabs.TolvanApp", false},
        {"com.rogueamoeba.arkaudiod", false},
        {"com.rogueamoeba.anything", false},
        {"com.rogueamoeba.", false},
        {"com.quorvanetlabs.tolvan.helper", true}, // only exact members are blocked
        {"com.quorvanetlabs.tolvanapp", true},     // case-sensitive
        {"com.RogueAmoeba.anything", true},        // the prefix is case-sensitive
        {"com.apple.Safari", true},
        {"", true},
    };
    for (const auto& a : answers) EXPECT_EQ(TolvanTapSafety::mayCapture(a.bundleID), a.expected) << a.bundleID;
    EXPECT_EQ(TolvanTapSafety::blockedBundleIDs().size(), 5u);
}

TEST(LatencySensitiveAppPolicy, MatchesMusicProductionIdentifiersAfterLowerCasing)
{
    const std::vector<Answer> answers{
        {"com.apple.logic10", true},
        {"com.ABLETON.live", true},
        {"com.avid.ProTools", true},
        {"com.native-instruments.Kontakt7", true},
        {"com.tracktion.waveform11", true},
        {"com.example.reaperish", true}, // a plain substring anywhere
        {"com.apple.Safari", false},
        {"com.tracktion.editor", false},
        {"", false},
        // The Kelvin sign lower-cases to an ASCII k under the Unicode mapping.
        {"com.example.\xe2\x84\xaa" "ontakt", true},
    };
    for (const auto& a : answers)
        EXPECT_EQ(LatencySensitiveAppPolicy::prefersDirectSoftMaster(a.bundleID), a.expected) << a.bundleID;
}

} // namespace
