#include "TolvanAppModel/SmartViewModel.hpp"

#include "TolvanCore/SmartLiveStatus.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvan;
namespace S = tolvan::SmartViewModel;

TEST(SmartViewModel, ReadoutsAndSentencesTruncateTheStoredValues)
{
    const struct {
        double percent;
        std::string readout, sentence;
    } backgrounds[] = {
        {0, "Muted", "Other apps are muted while you focus."},
        {0.5, "Muted", "Other apps are muted while you focus."},
        {5, "5%", "Other apps play at 5% under the focused app."},
        {37.9, "37%", "Other apps play at 37% under the focused app."},
    };
    for (const auto& c : backgrounds) {
        EXPECT_EQ(S::backgroundReadout(c.percent), c.readout) << c.percent;
        EXPECT_EQ(S::backgroundSentence(c.percent), c.sentence) << c.percent;
    }
    EXPECT_EQ(S::ceilingReadout(-2.5), "-2 dB");
    EXPECT_EQ(S::ceilingSentence(-2.5), "Peaks above -2 dBFS are limited; quieter audio is left alone.");
    EXPECT_EQ(S::ceilingReadout(std::numeric_limits<double>::quiet_NaN()), "0 dB"); // a hand-edited file

    const std::pair<double, std::string> depths[] = {
        {-3, "A gentle dip: the music stays clearly audible."},
        {-6, "A gentle dip: the music stays clearly audible."},
        {-6.5, "Clearly under your voice, still there."},
        {-15, "Clearly under your voice, still there."},
        {-15.5, "Nearly silent while the mic is live."},
    };
    for (const auto& [depth, sentence] : depths) EXPECT_EQ(S::depthSentence(depth), sentence) << depth;
    EXPECT_EQ(S::duckSliderPosition(-12), 12);
    EXPECT_EQ(S::depthReadout(-12), "-12 dB");
    EXPECT_EQ(S::depthFromDuckSlider(20), -20);
}

TEST(SmartViewModel, LiveLinesWaitUntilTheServiceReportsSomething)
{
    EXPECT_EQ(S::followMeLiveLine(std::nullopt), "Waiting for a playing app in front of you.");
    EXPECT_EQ(S::loudnessLiveLine(std::nullopt), "Waiting for Bluetooth or headphones. Speakers are left alone.");
    EXPECT_EQ(S::autoDuckLiveLine(std::nullopt), "Waiting for a call, recording, or any app using the mic.");
    EXPECT_EQ(S::micFollowLiveLine(std::nullopt), "Waiting for an input device.");

    SmartLiveStatus live;
    live.followMeHeroName = "";
    live.micFollowName = "";
    EXPECT_EQ(S::followMeLiveLine(live), "Waiting for a playing app in front of you.");
    EXPECT_EQ(S::micFollowLiveLine(live), "Waiting for an input device.");
    live.followMeHeroName = "Music";
    live.micFollowName = "USB Mic";
    EXPECT_EQ(S::followMeLiveLine(live), "Focusing Music right now.");
    EXPECT_EQ(S::micFollowLiveLine(live), "Using USB Mic.");

    const struct {
        bool active;
        std::optional<std::string> output;
        std::string line;
    } guards[] = {
        {false, "AirPods", "Waiting for Bluetooth or headphones. Speakers are left alone."},
        {true, "AirPods", "Guarding AirPods."},
        {true, "", "Limiter is on this headphone output."},
        {true, std::nullopt, "Limiter is on this headphone output."},
    };
    for (const auto& g : guards) {
        live.loudnessGuardActive = g.active;
        live.loudnessGuardOutputName = g.output;
        EXPECT_EQ(S::loudnessLiveLine(live), g.line);
    }

    const struct {
        bool active;
        std::vector<std::string> names;
        std::int64_t count;
        std::string line;
    } ducks[] = {
        {false, {"Zoom"}, 2, "Waiting for a call, recording, or any app using the mic."},
        {true, {"Zoom", "Voice Memos"}, 1, "Zoom, Voice Memos is on the mic. Easing 1 other app."},
        {true, {}, 3, "Mic is live. Easing 3 other apps."},
        {true, {"Zoom"}, 0, "Zoom is on the mic. Easing 0 other apps."},
    };
    for (const auto& d : ducks) {
        live.autoDuckActive = d.active;
        live.autoDuckMicNames = d.names;
        live.autoDuckCount = d.count;
        EXPECT_EQ(S::autoDuckLiveLine(live), d.line);
    }
}

TEST(SmartViewModel, LearnedMicsKeepTheirOrderAndPlaceWhenUnplugged)
{
    TolvanStatus status;
    DeviceLiveStatus a;
    a.id = "A";
    a.name = "USB Mic";
    a.nickname = "Desk";
    DeviceLiveStatus b;
    b.id = "B";
    b.name = "Headset";
    status.devices = {a, b};
    SmartSettings smart;
    smart.preferredMicUIDs = {"B", "gone", "A"};
    EXPECT_EQ(S::learnedMics(smart, status),
              (std::vector<std::string>{"Headset", "A mic that isn't connected", "Desk"}));
    EXPECT_TRUE(S::learnedMics(SmartSettings{}, status).empty());
}
