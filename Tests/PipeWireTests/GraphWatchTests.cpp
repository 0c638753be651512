// The end-to-end tests time another tool's moves with a graph watch made
// just before the move; a write it missed failed them as a move that
// "never reached the graph".

#include "PipeWireGraph.hpp"

#include "Platform/PipeWire/GraphMirror.hpp"

#include "TestSupport/PipeWireGraphWatch.hpp"

#include <gtest/gtest.h>

namespace pipewire_test {
namespace {

// Writes a key of the graph's "default" metadata from a connection of its
// own, made before the watch, so that its writes leave at once.
class MetadataWriter {
public:
    MetadataWriter() : mirror_(pw::GraphMirror::Events{}) { connected_ = mirror_.connect([] {}); }
    // Cleared for the next test; the daemon has the clearing before the
    // connection goes.
    ~MetadataWriter()
    {
        if (!connected_) return;
        write(nullptr);
        pw_thread_loop_lock(mirror_.loop);
        mirror_.sync();
        pw_thread_loop_unlock(mirror_.loop);
    }
    bool connected() const { return connected_; }

    // Sends the writes one after another without waiting in between; null clears the key.
    void write(std::initializer_list<const char*> values)
    {
        pw_thread_loop_lock(mirror_.loop);
        for (const char* value : values) mirror_.writeDefault(PW_ID_CORE, key, value ? "Spa:String" : nullptr, value);
        pw_thread_loop_unlock(mirror_.loop);
    }
    void write(const char* value) { write({value}); }
    // Whether the metadata holds `value` (its echo has come back here).
    bool holds(const std::string& value)
    {
        pw_thread_loop_lock(mirror_.loop);
        const auto subject = mirror_.defaults.find(PW_ID_CORE);
        const bool held = subject != mirror_.defaults.end() && subject->second.count(key) != 0
            && subject->second.at(key) == value;
        pw_thread_loop_unlock(mirror_.loop);
        return held;
    }

    static constexpr const char* key = "tolvan.test.watch";

private:
    pw::GraphMirror mirror_;
    bool connected_ = false;
};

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

} // namespace
} // namespace pipewire_test
