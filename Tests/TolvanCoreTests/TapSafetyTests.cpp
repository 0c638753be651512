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

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/GlobalListeningPolicy.hpp"
#include "TolvanCore/SmartSettings.hpp"

namespace {

TEST(GlobalListeningPolicy, DecidesByTheFirstMatchingRule)
{
    const auto record = [](auto change) {
        AppAudioState a;
        a.id = "x";
        change(a);
        return std::optional<AppAudioState>(a);
    };
    const auto plain = record([](auto&) {});
    const auto engaged = record([](auto& a) { a.muted = true; });
    const auto bypassed = record([](auto& a) { a.muted = true; a.chain.bypassed = true; });
    const auto locked = record([](auto& a) { a.directLocked = true; });

    SmartSettings protect;
    SmartSettings open;
    open.protectMusicApps = false;
    SmartSettings leaveAlone;
    leaveAlone.leaveAloneBundleIDs = {"com.example.left"};

    struct Row {
        const char* name;
        std::string bundleID;
        std::optional<AppAudioState> app;
        std::vector<std::string> hidden;
        SmartSettings smart;
        bool expected;
    };
    const std::vector<Row> rows{
        {"ordinary, no record", "com.example.mail", std::nullopt, {}, protect, true},
        {"ordinary, plain record", "com.example.mail", plain, {}, protect, true},
        {"never tapped", "com.quorvanetlabs.tolvan", engaged, {}, open, false},
        {"hidden", "com.example.mail", engaged, {"com.example.mail"}, open, false},
        {"left alone", "com.example.left", engaged, {}, leaveAlone, false},
        {"bypassed chain", "com.example.mail", bypassed, {}, open, false},
        {"direct-locked", "com.example.mail", locked, {}, open, false},
        {"music app, protected", "com.ableton.live", engaged, {}, protect, false},
        {"music app, open, no record", "com.ableton.live", std::nullopt, {}, open, false},
        {"music app, open, not engaged", "com.ableton.live", plain, {}, open, false},
        {"music app, open, engaged", "com.ableton.live", engaged, {}, open, true},
        {"music app, open, engaged but bypassed", "com.ableton.live", bypassed, {}, open, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(GlobalListeningPolicy::mayProcess(row.bundleID, row.app, row.hidden, row.smart), row.expected)
            << row.name;
}

} // namespace
