#include "Platform/PipeWire/StreamHolds.hpp"

#include "TestSupport/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pw = platform::pipewire;

namespace {

// The work of one pass of the hold sinks' keeper over a graph (a mirror
// filled by hand, never connected) of `streams` playing applications whose
// targets the session manager wrote, naming the one device; no application
// is held. Counted as the pass's allocations: every property it reads of a
// node is copied out.
std::size_t keeperPass(std::uint32_t streams)
{
    pw::GraphMirror graph(pw::GraphMirror::Events{});
    const auto add = [&](std::uint32_t id, pw::Properties props) {
        auto node = std::make_unique<pw::GraphMirror::Object>();
        node->id = id;
        node->type = PW_TYPE_INTERFACE_Node;
        node->props = std::move(props);
        graph.nodes.emplace(id, std::move(node));
    };
    add(30, {{"media.class", "Audio/Sink"}, {"node.name", "speakers-of-the-desk"}, {"object.serial", "30"}});
    for (std::uint32_t id = 100; id < 100 + streams; ++id) {
        add(id, {{"media.class", "Stream/Output/Audio"}, {"node.name", "tone.org.example.App" + std::to_string(id)},
                    {"object.serial", std::to_string(id)}});
        graph.defaults[id]["target.object"] = "speakers-of-the-desk";
        graph.defaults[id]["target.node"] = "30";
    }
    pw::ProcessTable table;
    const pw::StreamOwners owners(graph, {}, table);
    pw::StreamHolds holds(graph, {}, owners);
    holds.settled = true;
    holds.reconcile(); // the first pass learns where every stream was sent
    test::AllocationCounter counter;
    holds.reconcile();
    return counter.allocations();
}

// The keeper passes over the graph on every change of it, and 256
// applications starting bring thousands of changes: a pass that looked for
// the hold sinks among every node once per stream cost N times N, and the
// service spent a whole core for half a minute on such a start.
TEST(StreamHoldsKeeper, APassGrowsWithTheGraphNotWithItsSquare)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    const std::size_t small = keeperPass(64);
    const std::size_t large = keeperPass(256);
    EXPECT_GT(small, 0u);
    EXPECT_LE(large, 5 * small) << "64 streams: " << small << " allocations; 256 streams: " << large;
}

} // namespace
