// The end-to-end tests time another tool's moves with a graph watch made
// just before the move; a write it missed failed them as a move that
// "never reached the graph". And a mirror that missed writes to the
// "default" metadata while another client bound it has them once it reads
// the metadata again.

#include "MetadataClients.hpp"
#include "PipeWireGraph.hpp"

#include "Platform/PipeWire/GraphMirror.hpp"

#include "TestSupport/PipeWireGraphWatch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pipewire_test {
namespace {

// What the metadata held when the watch was made is in its record from
// before the test goes on, and each write after that is seen, even one
// written over at once (before, a watch that had not yet bound the
// metadata saw only what it was written over with).
TEST(PipeWireGraphWatch, MissesNoWriteMadeOnceItIsBuilt)
{
    PIPEWIRE_GRAPH_OR_SKIP(graph);
    MetadataWriter writer;
    ASSERT_TRUE(writer.connected());
    writer.write("before");
    ASSERT_TRUE(eventually([&] { return writer.holds("before"); }, 20.0));

    PipeWireGraphWatch watch;
    const auto since = PipeWireGraphWatch::Clock::now();
    writer.write({"first", "second"});
    const auto valued = [](const char* value) {
        return [value](const PipeWireGraphWatch::Write& write) {
            return write.subject == PW_ID_CORE && write.key == MetadataWriter::key && write.value == value;
        };
    };
    const auto before = watch.firstWrite({}, valued("before"), 0.0);
    ASSERT_TRUE(before.has_value());
    EXPECT_LT(before->at, since);
    const auto first = watch.firstWrite(since, valued("first"), 20.0);
    const auto second = watch.firstWrite(since, valued("second"), 20.0);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_LE(first->at, second->at);
}

// A mirror that missed a write and the clearing of a key (see
// keptFromAllButABinding) has both
// after reading the metadata again (a tap worker's mark on the stream it
// holds, missed so, sent the stream to the default output as the service
// let it go).
TEST(GraphMirrorDefaults, AReadingAgainHasWhatAnotherClientsBindingKeptFromTheMirror)
{
    PIPEWIRE_GRAPH_OR_SKIP(graph);
    MetadataWriter writer;
    ASSERT_TRUE(writer.connected());
    pw::GraphMirror mirror(pw::GraphMirror::Events{});
    ASSERT_TRUE(mirror.connect([] {}));
    constexpr const char* cleared = "tolvan.test.cleared";
    const auto holds = [&](const char* key, const std::optional<std::string>& value) {
        pw_thread_loop_lock(mirror.loop);
        const auto subject = mirror.defaults.find(PW_ID_CORE);
        std::optional<std::string> held;
        if (subject != mirror.defaults.end() && subject->second.count(key) != 0) held = subject->second.at(key);
        pw_thread_loop_unlock(mirror.loop);
        return held == value;
    };
    writer.write("before");
    writer.write(PW_ID_CORE, cleared, "there");
    ASSERT_TRUE(eventually([&] { return holds(MetadataWriter::key, "before") && holds(cleared, "there"); }, 20.0));

    ASSERT_TRUE(keptFromAllButABinding(*graph, writer,
        [&] {
            writer.write("missed");
            writer.write(PW_ID_CORE, cleared, nullptr);
        },
        [] {}, "missed"));
    pw_thread_loop_lock(mirror.loop);
    mirror.sync();
    pw_thread_loop_unlock(mirror.loop);
    EXPECT_TRUE(holds(MetadataWriter::key, "before")) << "the mirror heard the write: nothing was missed";
    EXPECT_TRUE(holds(cleared, "there"));

    pw_thread_loop_lock(mirror.loop);
    const std::uint64_t asked = mirror.rereadDefaults();
    pw_thread_loop_unlock(mirror.loop);
    const auto read = [&] {
        pw_thread_loop_lock(mirror.loop);
        const bool done = mirror.defaultsReread >= asked;
        pw_thread_loop_unlock(mirror.loop);
        return done;
    };
    ASSERT_TRUE(eventually(read, 20.0));
    EXPECT_TRUE(holds(MetadataWriter::key, "missed"));
    EXPECT_TRUE(holds(cleared, std::nullopt));

    // The binding read with is the mirror's from then on.
    writer.write("after");
    EXPECT_TRUE(eventually([&] { return holds(MetadataWriter::key, "after"); }, 20.0));
}

} // namespace
} // namespace pipewire_test
