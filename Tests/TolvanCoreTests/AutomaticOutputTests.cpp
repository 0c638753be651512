#include "TolvanCore/AudioEndpointResolver.hpp"
#include "TolvanCore/AudioTransportPolicy.hpp"
#include "TolvanCore/AutomaticOutputPolicy.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/PreferredOutputPolicy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tolvan;
using T = DeviceLiveStatus::Transport;
using Maybe = std::optional<std::string>;

namespace {

enum class Roles { output, input, both };

DeviceLiveStatus device(std::string id, std::string name, Roles roles = Roles::output, std::string nickname = "")
{
    DeviceLiveStatus d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.nickname = std::move(nickname);
    d.isOutput = roles != Roles::input;
    d.isInput = roles != Roles::output;
    return d;
}

// ---- resolving a device reference ---------------------------------------------

struct Resolution {
    const char* name;
    std::vector<DeviceLiveStatus> devices;
    std::string reference;
    AudioEndpointRole role;
    Maybe expected;
};

TEST(AudioEndpointResolver, ExactUIDThenWholeNameThenPartialName)
{
    const std::vector<Resolution> cases{
        {"no devices", {}, "Speakers", AudioEndpointRole::any, std::nullopt},
        {"no device has the role", {device("out", "Speakers")}, "Speakers", AudioEndpointRole::input, std::nullopt},
        {"whole name before a partial one listed earlier",
         {device("desk", "Desk Speakers"), device("spk", "Speakers")},
         "Speakers",
         AudioEndpointRole::output,
         "spk"},
        {"name ignores case", {device("desk", "Desk Speakers"), device("spk", "Speakers")}, "SPEAKERS",
         AudioEndpointRole::output, "spk"},
        {"partial name", {device("desk", "Desk Speakers"), device("spk", "Speakers")}, "desk",
         AudioEndpointRole::output, "desk"},
        {"exact UID before a name match listed earlier",
         {device("a", "b-uid"), device("b-uid", "Other")},
         "b-uid",
         AudioEndpointRole::output,
         "b-uid"},
        {"whole nickname before a partial name listed earlier",
         {device("left", "Studio Monitor Left"), device("nick", "Other", Roles::output, "Monitor")},
         "monitor",
         AudioEndpointRole::output,
         "nick"},
        {"partial nickname", {device("pod", "HomePod", Roles::output, "Kitchen Pod")}, "kitchen",
         AudioEndpointRole::output, "pod"},
        {"an input role never answers an output-only device, even for its UID", {device("out", "Speakers")}, "out",
         AudioEndpointRole::input, std::nullopt},
        {"the role picks among devices of the same name",
         {device("in", "Speakers", Roles::input), device("out", "Speakers")},
         "Speakers",
         AudioEndpointRole::output,
         "out"},
        {"any role answers an input-only device", {device("mic", "USB Mic", Roles::input)}, "usb mic",
         AudioEndpointRole::any, "mic"},
        {"an empty nickname never matches, even an empty reference", {device("spk", "Speakers")}, "",
         AudioEndpointRole::output, std::nullopt},
        {"case folding beyond ASCII", {device("fr", "\xc3\xa9" "couteurs")}, "\xc3\x89" "COUTEURS",
         AudioEndpointRole::output, "fr"},
        {"nothing matches", {device("spk", "Speakers")}, "Headphones", AudioEndpointRole::output, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioEndpointResolver::resolve(c.reference, c.devices, c.role), c.expected) << c.name;
}

// ---- personal and room audio ------------------------------------------------------

struct Kind {
    std::string name;
    T transport;
    bool personal;
    bool room;
};

TEST(AutomaticOutputPolicy, PersonalWordsMatchAnywhereRoomWordsOnlyWhole)
{
    const std::vector<Kind> cases{
        {"AirPods Pro", T::usb, true, false},
        {"Jbl Party", T::usb, true, false},
        {"USB Headset", T::usb, true, false},
        {"BOSE QC", T::usb, true, false},
        {"Speaker", T::bluetooth, true, false},
        {"MacBook Pro Speakers", T::builtin, false, false},
        {"Living Room TV", T::usb, false, true},
        {"TVS Speaker", T::usb, false, false},
        {"Monitor (HDMI) 27", T::usb, false, true},
        {"Studio Monitors", T::usb, false, false},
        {"Office Display", T::usb, false, true},
        {"LG-TV", T::usb, false, true},
        {"Kitchen", T::airplay, false, true},
        {"Stream to AirPlay", T::usb, false, true},
        {"\xc3\x89" "cran TV", T::usb, false, true},
        {"", T::other, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutomaticOutputPolicy::isPersonalAudio(c.name, c.transport), c.personal) << c.name;
        EXPECT_EQ(AutomaticOutputPolicy::isRoomAudio(c.name, c.transport), c.room) << c.name;
    }
}

// ---- automatic choice when outputs appear --------------------------------------------

AutomaticOutputCandidate out(std::string uid, std::string name, T transport)
{
    return AutomaticOutputCandidate{std::move(uid), std::move(name), transport, true, false};
}

struct Choice {
    const char* name;
    std::set<std::string> appeared;
    std::optional<AutomaticOutputCandidate> current;
    std::vector<AutomaticOutputCandidate> candidates;
    std::vector<std::string> preferred;
    Maybe expected;
};

TEST(AutomaticOutputPolicy, PicksPersonalAudioAndAvoidsRoomAudio)
{
    const auto speakers = out("builtin", "MacBook Pro Speakers", T::builtin);
    const auto earphones = out("bt-ear", "Earphones", T::bluetooth);
    const auto interface = out("usb-iface", "Audio Interface 2", T::usb);
    const auto display = out("a-display", "Office Display", T::usb);
    const auto airplay = out("airplay-1", "Kitchen", T::airplay);
    const auto hidden = AutomaticOutputCandidate{"hidden", "Headphones", T::usb, true, true};
    const auto inputOnly = AutomaticOutputCandidate{"input", "Headset Mic", T::usb, false, false};
    const auto loopback = out("virtual", "Headphones Loopback", T::virtual_);
    const auto group = out("aggregate", "Headphones Group", T::aggregate);

    const std::vector<Choice> cases{
        {"nothing appeared", {}, speakers, {speakers, interface}, {}, std::nullopt},
        {"hidden, input-only, virtual and aggregate devices are ignored",
         {"hidden", "input", "virtual", "aggregate"},
         speakers,
         {hidden, inputOnly, loopback, group},
         {"hidden", "input", "virtual", "aggregate"},
         std::nullopt},
        {"never away from personal audio", {"usb-iface"}, earphones, {earphones, interface}, {"usb-iface"},
         std::nullopt},
        {"never away from headphones recognised by name",
         {"bt-ear"},
         out("wired", "AirPods", T::usb),
         {earphones},
         {"bt-ear"},
         std::nullopt},
        {"room audio after other audio", {"a-display", "usb-iface"}, speakers, {display, interface}, {}, "usb-iface"},
        {"room audio when it is all there is", {"airplay-1"}, speakers, {airplay}, {}, "airplay-1"},
        {"no current output gives way like built-in", {"a-display", "usb-iface"}, std::nullopt,
         {display, interface}, {}, "usb-iface"},
        {"a non-built-in output keeps its place", {"a-display"}, interface, {display}, {}, std::nullopt},
        {"unless the newcomer is preferred", {"a-display"}, interface, {display}, {"a-display"}, "a-display"},
        {"preferred order before the room and UID order",
         {"z-iface", "usb-iface"},
         speakers,
         {out("z-iface", "Zeta", T::usb), interface},
         {"unknown", "z-iface"},
         "z-iface"},
        {"personal audio by smallest UID when none is preferred",
         {"bt-b", "bt-a"},
         speakers,
         {out("bt-b", "Headphones B", T::bluetooth), out("bt-a", "Headphones A", T::bluetooth)},
         {},
         "bt-a"},
        {"the preferred personal device, even when a room device is preferred first",
         {"bt-a", "bt-b", "a-display"},
         speakers,
         {out("bt-a", "Headphones A", T::bluetooth), out("bt-b", "Headphones B", T::bluetooth), display},
         {"a-display", "bt-b"},
         "bt-b"},
        {"personal audio wins over a preferred non-personal device",
         {"usb-iface", "bt-ear"},
         interface,
         {interface, earphones},
         {"usb-iface"},
         "bt-ear"},
        {"the answer may be the current output", {"builtin"}, speakers, {speakers}, {}, "builtin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutomaticOutputPolicy::pick(c.appeared, c.current, c.candidates, c.preferred), c.expected) << c.name;
}

// ---- preferred order and transports ------------------------------------------------------

struct Preference {
    const char* name;
    Maybe session;
    std::set<std::string> available;
    std::vector<std::string> preferred;
    Maybe expected;
};

TEST(PreferredOutputPolicy, FirstAvailablePreferredUnlessTheSessionOutputRemains)
{
    const std::vector<Preference> cases{
        {"session output still there", "usb", {"usb", "bt"}, {"bt", "usb"}, std::nullopt},
        {"session output gone", "usb", {"bt", "builtin"}, {"usb", "builtin", "bt"}, "builtin"},
        {"no session output", std::nullopt, {"bt", "builtin"}, {"bt"}, "bt"},
        {"empty preferred order", std::nullopt, {"bt"}, {}, std::nullopt},
        {"no preferred output available", std::nullopt, {"bt"}, {"usb"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreferredOutputPolicy::pick(c.session, c.available, c.preferred), c.expected) << c.name;
}

TEST(AudioTransportPolicy, WirelessAndCompoundDevicesKeepTheirNegotiatedTiming)
{
    const std::vector<std::pair<T, bool>> cases{
        {T::builtin, false}, {T::usb, false},      {T::bluetooth, true}, {T::airplay, true},
        {T::aggregate, true}, {T::virtual_, true}, {T::other, false},
    };
    for (const auto& [transport, expected] : cases)
        EXPECT_EQ(AudioTransportPolicy::preservesNegotiatedTiming(transport), expected)
            << DeviceLiveStatus::rawValue(transport);
}

} // namespace
