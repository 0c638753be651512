#include "TolvanCore/BluetoothEndpointIdentity.hpp"
#include "TolvanCore/OutputSelectionOrder.hpp"
#include "TolvanCore/OutputTopologyTracker.hpp"
#include "TolvanCore/RouteRefreshPolicy.hpp"
#include "TolvanCore/TapRouteIdentity.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tolvan;
using Picture = std::map<std::string, OutputRouteSignature>;
using UIDs = std::set<std::string>;

namespace {

// ---- topology ------------------------------------------------------------------

const OutputRouteSignature speakers{40, 48000.0, 2, true};
const OutputRouteSignature headphones{52, 44100.0, 2, true};

TEST(OutputTopologyTracker, TheFirstPictureReportsNothing)
{
    OutputTopologyTracker tracker;
    EXPECT_EQ(tracker.update({{"spk", speakers}, {"hp", headphones}}), UIDs{});
    EXPECT_EQ(tracker.update({{"spk", speakers}, {"hp", headphones}}), UIDs{});
}

struct TopologyChange {
    const char* name;
    Picture next;
    UIDs changed;
};

TEST(OutputTopologyTracker, ReportsEveryOutputWhoseRoutingFactsChanged)
{
    const Picture start{{"spk", speakers}, {"hp", headphones}};
    auto with = [&](auto change) {
        Picture p = start;
        change(p.at("hp"));
        return p;
    };
    const std::vector<TopologyChange> cases{
        {"nothing changed", start, {}},
        {"a device disappeared and one appeared", Picture{{"spk", speakers}, {"usb", headphones}}, {"hp", "usb"}},
        {"a device died", with([](OutputRouteSignature& s) { s.alive = false; }), {"hp"}},
        {"a new sample rate", with([](OutputRouteSignature& s) { s.sampleRate = 48000.0; }), {"hp"}},
        {"a new channel count", with([](OutputRouteSignature& s) { s.channels = 6; }), {"hp"}},
        {"a replaced device object", with([](OutputRouteSignature& s) { s.objectID = 99; }), {"hp"}},
        {"every output went away", Picture{}, {"spk", "hp"}},
    };
    for (const auto& c : cases) {
        OutputTopologyTracker tracker;
        tracker.update(start);
        EXPECT_EQ(tracker.update(c.next), c.changed) << c.name;
        // The new picture is the reference for the next update.
        EXPECT_EQ(tracker.update(c.next), UIDs{}) << c.name;
    }
}

TEST(OutputTopologyTracker, ADeviceThatComesBackIsReportedAgain)
{
    OutputTopologyTracker tracker;
    tracker.update({{"spk", speakers}});
    EXPECT_EQ(tracker.update({}), UIDs{"spk"});
    EXPECT_EQ(tracker.update({{"spk", speakers}}), UIDs{"spk"});
}

// ---- ordered output selections -----------------------------------------------------

struct Selection {
    std::string client;
    std::uint64_t generation;
    bool accepted;
};

TEST(OutputSelectionOrder, EachClientsSelectionsApplyInIncreasingGenerations)
{
    OutputSelectionOrder order;
    const std::vector<Selection> selections{
        {"", 1, false},
        {"panel", 0, false},
        {"panel", 5, true},
        {"panel", 5, false},
        {"panel", 4, false},
        {"shortcuts", 1, true}, // clients do not affect each other
        {"panel", 6, true},
        {"shortcuts", 2, true},
        {"panel", std::numeric_limits<std::uint64_t>::max(), true},
        {"panel", 7, false},
    };
    for (const auto& s : selections)
        EXPECT_EQ(order.accept(s.client, s.generation), s.accepted) << s.client << " #" << s.generation;
    EXPECT_EQ(order.clients, (std::vector<std::string>{"panel", "shortcuts"}));
}

TEST(OutputSelectionOrder, RefusedSelectionsChangeNothing)
{
    OutputSelectionOrder order;
    ASSERT_TRUE(order.accept("panel", 3));
    const OutputSelectionOrder before = order;
    EXPECT_FALSE(order.accept("", 9));
    EXPECT_FALSE(order.accept("panel", 0));
    EXPECT_FALSE(order.accept("panel", 2));
    EXPECT_EQ(order, before);
}

TEST(OutputSelectionOrder, TheOldestClientIsForgottenBeyondOneHundredTwentyEight)
{
    OutputSelectionOrder order;
    const auto client = [](int i) { return "client-" + std::to_string(i); };
    for (int i = 1; i <= 128; ++i) ASSERT_TRUE(order.accept(client(i), 10));
    EXPECT_FALSE(order.accept(client(1), 10)); // still known
    EXPECT_TRUE(order.accept(client(1), 11));  // a newer selection keeps the client's place

    ASSERT_TRUE(order.accept(client(129), 10));
    EXPECT_EQ(order.clients.size(), 128u);
    EXPECT_EQ(order.generations.count(client(1)), 0u);

    // The forgotten client is accepted again whatever its generation, and
    // that forgets the next oldest.
    EXPECT_TRUE(order.accept(client(1), 1));
    EXPECT_EQ(order.generations.count(client(2)), 0u);
    EXPECT_TRUE(order.accept(client(2), 1));
    EXPECT_FALSE(order.accept(client(129), 10));
    EXPECT_EQ(order.clients.size(), 128u);
    EXPECT_EQ(order.generations.size(), 128u);
    EXPECT_EQ(order.clients.back(), client(2));
}

// ---- Bluetooth endpoints ---------------------------------------------------------

struct Endpoints {
    std::string a;
    std::string b;
    bool same;
};

TEST(BluetoothEndpointIdentity, InputAndOutputEndpointsOfOneAddressAreOneDevice)
{
    const std::vector<Endpoints> cases{
        {"", "", false},
        {"A", "", false},
        {"A:input", "A:output", true},
        {"A:input", "B:output", false},
        {"A:input:input", "A:output", false}, // one suffix removed from each
        {"A:output", "A:output", true},
        {"A:output", "A", true},
        {"A:input", "A:input", true},
        {":input", ":output", true}, // both bases empty but the UIDs are not
        {"A:Input", "A:output", false}, // suffixes are case-sensitive
        {"A:output:input", "A:output", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BluetoothEndpointIdentity::sameDevice(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(BluetoothEndpointIdentity::sameDevice(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

// ---- tap routes ----------------------------------------------------------------------

struct RouteCheck {
    const char* name;
    TapRouteIdentity bound;
    bool ioAlive;
    bool processGroupChanged;
    bool forced;
    bool expected;
};

TEST(RouteRefreshPolicy, AnyStaleFactRebuildsTheTap)
{
    const TapRouteIdentity desired{"speakers", "headphones"};
    const std::vector<RouteCheck> cases{
        {"bound as wanted, alive", desired, true, false, false, false},
        {"forced", desired, true, false, true, true},
        {"I/O stopped", desired, false, false, false, true},
        {"processes changed", desired, true, true, false, true},
        {"default output moved", {"usb", "headphones"}, true, false, false, true},
        {"routed elsewhere", {"speakers", "speakers"}, true, false, false, true},
        {"bound to the system default by an empty UID", {"speakers", ""}, true, false, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RouteRefreshPolicy::requiresRefresh(c.bound, desired, c.ioAlive, c.processGroupChanged, c.forced),
                  c.expected)
            << c.name;
}

} // namespace
