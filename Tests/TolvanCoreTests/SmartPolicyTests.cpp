#include "TolvanCore/AutoDuckPolicy.hpp"
#include "TolvanCore/FollowMePolicy.hpp"
#include "TolvanCore/LoudnessGuardPolicy.hpp"
#include "TolvanCore/MicFollowPolicy.hpp"
#include "TolvanCore/SmartSettings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tolvan;
using T = DeviceLiveStatus::Transport;
using Maybe = std::optional<std::string>;
using Apps = std::set<std::string>;

namespace {

// ---- Follow-Me -----------------------------------------------------------------

struct HeroCase {
    const char* name;
    Maybe frontmost;
    Apps audible;
    Maybe held;
    Maybe expected;
};

TEST(FollowMePolicy, TheFrontmostAudibleCapturableAppIsHeroElseTheHeldOneWhileAudible)
{
    // "com.example.blocked" may not be captured.
    const auto mayCapture = [](const std::string& id) { return id != "com.example.blocked"; };
    const std::vector<HeroCase> cases{
        {"frontmost wins over the held hero", "com.example.video", {"com.example.video", "com.example.music"},
         "com.example.music", "com.example.video"},
        {"frontmost that may not be captured leaves the held hero",
         "com.example.blocked",
         {"com.example.blocked", "com.example.music"},
         "com.example.music",
         "com.example.music"},
        {"silent frontmost leaves the held hero", "com.example.editor", {"com.example.music"}, "com.example.music",
         "com.example.music"},
        {"held hero fell silent, nothing frontmost", std::nullopt, {"com.example.video"}, "com.example.music",
         std::nullopt},
        {"held hero is kept without asking whether it may be captured", std::nullopt, {"com.example.blocked"},
         "com.example.blocked", "com.example.blocked"},
        {"nothing audible", "com.example.video", {}, "com.example.music", std::nullopt},
        {"first hero", "com.example.video", {"com.example.video"}, std::nullopt, "com.example.video"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FollowMePolicy::hero(c.frontmost, c.audible, c.held, mayCapture), c.expected) << c.name;
}

// ---- Auto-Duck ---------------------------------------------------------------------

struct DuckCase {
    const char* name;
    Apps audible;
    Apps capturing;
    Apps expected;
};

TEST(AutoDuckPolicy, LowersAudibleAppsWhileAnotherUsesTheMicrophone)
{
    const auto leaveAlone = [](const std::string& id) { return id == "com.example.alarm"; };
    const std::vector<DuckCase> cases{
        {"nobody capturing", {"com.example.music", "com.example.video", "com.example.game"}, {}, {}},
        {"a call lowers the others", {"com.example.music", "com.example.video"}, {"com.example.dictation"},
         {"com.example.music", "com.example.video"}},
        {"a conferencing app that plays and captures is not lowered",
         {"com.example.meeting", "com.example.music"},
         {"com.example.meeting"},
         {"com.example.music"}},
        {"left alone", {"com.example.alarm", "com.example.music"}, {"com.example.meeting"}, {"com.example.music"}},
        {"nothing audible", {}, {"com.example.meeting"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoDuckPolicy::ducked(c.audible, c.capturing, leaveAlone), c.expected) << c.name;
    EXPECT_EQ(AutoDuckPolicy::duckDB, SmartSettings::defaults().autoDuckDepthDB);
}

// ---- Loudness Guard ------------------------------------------------------------------

struct OutputCase {
    T transport;
    std::string name;
    bool protectedOutput;
};

TEST(LoudnessGuardPolicy, ProtectsBluetoothAndHeadphoneOutputs)
{
    const std::vector<OutputCase> cases{
        {T::bluetooth, "Living Room Speaker", true},
        {T::usb, "Studio Headphones", true},
        {T::builtin, "MacBook Pro Speakers", false},
        {T::usb, "AirPods", true},
        {T::usb, "EarPods", false},
        {T::usb, "Gaming HEADSET", true},
        {T::usb, "Earbuds", true},
        {T::usb, "Earphones", true},
        {T::airplay, "Kitchen", false},
        {T::other, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoudnessGuardPolicy::isProtectedOutput(c.transport, c.name), c.protectedOutput) << c.name;
}

// ---- Mic Auto-Follow -----------------------------------------------------------------

MicFollowPolicy::InputCandidate input(std::string uid, T transport, std::set<std::string> related = {})
{
    return MicFollowPolicy::InputCandidate{std::move(uid), transport, std::move(related)};
}

std::vector<std::string> uids(const std::vector<MicFollowPolicy::InputCandidate>& candidates)
{
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.uid);
    return out;
}

struct FilterCase {
    const char* name;
    std::vector<MicFollowPolicy::InputCandidate> inputs;
    std::set<std::string> outputOnly;
    std::vector<std::string> kept;
};

TEST(MicFollowPolicy, InputsOfOutputOnlyBluetoothDevicesAreFilteredOut)
{
    const std::vector<FilterCase> cases{
        {"Bluetooth input whose other endpoint is output-only",
         {input("AA-BB:input", T::bluetooth), input("builtin-mic", T::builtin)},
         {"AA-BB:output"},
         {"builtin-mic"}},
        {"a USB input with such UIDs stays", {input("AA-BB:input", T::usb)}, {"AA-BB:output"}, {"AA-BB:input"}},
        {"a Bluetooth input related to an output-only device",
         {input("headset-in", T::bluetooth, {"headset-out"})},
         {"headset-out"},
         {}},
        {"relations count only for Bluetooth", {input("usb-in", T::usb, {"usb-out"})}, {"usb-out"}, {"usb-in"}},
        {"any input whose own UID is output-only", {input("usb-in", T::usb), input("other", T::virtual_)},
         {"usb-in"}, {"other"}},
        {"an empty UID never matches by base", {input("", T::bluetooth)}, {":output"}, {""}},
        {"the bare address matches its endpoint", {input("AA-BB:input", T::bluetooth)}, {"AA-BB"}, {}},
        {"order is kept",
         {input("c", T::usb), input("a", T::builtin), input("b", T::bluetooth)},
         {},
         {"c", "a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(uids(MicFollowPolicy::filtered(c.inputs, c.outputOnly)), c.kept) << c.name;
}

struct PickCase {
    const char* name;
    std::vector<MicFollowPolicy::InputCandidate> inputs;
    std::set<std::string> outputOnly;
    std::vector<std::string> preferred;
    Maybe withPreferences; // three-argument form
    Maybe withoutPreferences; // two-argument form
};

TEST(MicFollowPolicy, PicksThePreferredMicrophoneElseByTransport)
{
    const auto usb = input("usb-mic", T::usb);
    const auto builtin = input("builtin-mic", T::builtin);
    const auto bt = input("AA:input", T::bluetooth);
    const auto airplay = input("airplay-mic", T::airplay);
    const auto loopback = input("loopback", T::virtual_);

    const std::vector<PickCase> cases{
        {"USB and built-in without preference", {usb, builtin}, {}, {}, "builtin-mic", "usb-mic"},
        {"Bluetooth first", {usb, builtin, bt}, {}, {}, "AA:input", "AA:input"},
        {"the first preferred that is present", {usb, builtin, bt}, {}, {"missing", "usb-mic", "builtin-mic"},
         "usb-mic", "AA:input"},
        {"a preferred output-only input is skipped for the next preference",
         {usb, builtin, bt},
         {"AA:output"},
         {"AA:input", "usb-mic"},
         "usb-mic",
         "usb-mic"},
        {"a preferred output-only input is skipped for the transport order",
         {usb, builtin, bt},
         {"AA:output"},
         {"AA:input"},
         "builtin-mic",
         "usb-mic"},
        {"only AirPlay", {airplay}, {}, {}, std::nullopt, "airplay-mic"},
        {"AirPlay through the preference list", {airplay, loopback}, {}, {"airplay-mic"}, "airplay-mic",
         "airplay-mic"},
        {"first of the same transport in input order",
         {input("usb-2", T::usb), input("usb-1", T::usb)},
         {},
         {},
         "usb-2",
         "usb-2"},
        {"nothing left", {bt}, {"AA:output"}, {}, std::nullopt, std::nullopt},
        {"no inputs", {}, {}, {"usb-mic"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MicFollowPolicy::pick(c.inputs, c.outputOnly, c.preferred), c.withPreferences) << c.name;
        EXPECT_EQ(MicFollowPolicy::pick(c.inputs, c.outputOnly), c.withoutPreferences) << c.name;
    }
}

} // namespace
