#include "WorkerProtocol/LineIO.hpp"
#include "WorkerProtocol/TapWorkerEvent.hpp"
#include "WorkerProtocol/TapWorkerEventWriter.hpp"

#include "TestSupport/EventPipe.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace tolvan {
namespace {

using nlohmann::json;
using test::Pipe;

TapWorkerEvent readyEvent()
{
    TapWorkerEvent e;
    e.kind = "ready";
    e.level = 0.1f;
    e.sampleRate = 48000;
    e.tapBufferFrames = 128;
    e.outputBufferFrames = 512;
    e.latencySamples = 96;
    e.sourceDeviceUID = "BuiltInSpeakerDevice";
    e.targetDeviceUID = "USB-DAC";
    e.lastIOAt = 1796995708.25;
    e.lastRawAudioAt = 0;
    e.ioRunning = true;
    e.rawAudioRunning = false;
    e.protocol = 1;
    return e;
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(TapWorkerEvent, LineIsCompactJSONWithOneTrailingLineFeed)
{
    const auto line = TapWorkerEvent::failure("missing initial render state").encodedLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->back(), '\n');
    EXPECT_EQ(line->find('\n'), line->size() - 1);
    EXPECT_EQ(line->find(' ', 0), line->find("missing") + 7) << "no whitespace outside strings";
    EXPECT_EQ(json::parse(*line), (json{{"kind", "failure"}, {"message", "missing initial render state"}}));
}

TEST(TapWorkerEvent, RoundTripKeepsEveryFieldAndFramesAreIntegers)
{
    const auto event = readyEvent();
    const auto line = event.encodedLine();
    ASSERT_TRUE(line);
    const json j = json::parse(*line);
    EXPECT_TRUE(j["tapBufferFrames"].is_number_integer());
    EXPECT_TRUE(j["outputBufferFrames"].is_number_integer());
    EXPECT_TRUE(j["latencySamples"].is_number_integer());
    EXPECT_FALSE(j.contains("message"));
    EXPECT_FALSE(j.contains("slotID"));
    EXPECT_EQ(TapWorkerEvent::decodeLine(line->substr(0, line->size() - 1)), event);
}

TEST(TapWorkerEvent, AppliedNamesTheStateByItsNumber)
{
    const auto line = TapWorkerEvent::applied(42).encodedLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(json::parse(*line), (json{{"kind", "applied"}, {"sequence", 42}}));
    EXPECT_EQ(TapWorkerEvent::decodeLine(line->substr(0, line->size() - 1)), TapWorkerEvent::applied(42));
}

TEST(TapWorkerEvent, LevelReadsBackAsTheSameFloat)
{
    for (float level : {0.1f, 1.0f / 3.0f, 0.0005f, 1e-30f, 0.99999994f}) {
        TapWorkerEvent e;
        e.kind = "metrics";
        e.level = level;
        const auto decoded = TapWorkerEvent::decodeLine(*e.encodedLine());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded->level, level);
    }
}

TEST(TapWorkerEvent, NonFiniteNumberIsNeverWritten)
{
    for (auto mutate : std::vector<void (*)(TapWorkerEvent&)>{
             [](TapWorkerEvent& e) { e.level = std::numeric_limits<float>::quiet_NaN(); },
             [](TapWorkerEvent& e) { e.sampleRate = std::numeric_limits<double>::infinity(); },
             [](TapWorkerEvent& e) { e.lastIOAt = -std::numeric_limits<double>::infinity(); }}) {
        auto e = readyEvent();
        mutate(e);
        EXPECT_FALSE(e.encodedLine());
    }
}

struct DecodeCase {
    const char* line;
    bool decodes;
};

class EventDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(EventDecoding, OnlyReadableLinesDecode)
{
    EXPECT_EQ(TapWorkerEvent::decodeLine(GetParam().line).has_value(), GetParam().decodes) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(Lines, EventDecoding,
    ::testing::Values(DecodeCase{R"({"kind":"ready"})", true},
        DecodeCase{R"({"kind":"something-new"})", true}, // decodes; the consumer ignores it
        DecodeCase{R"({"kind":"metrics","level":null,"message":null,"extra":[1,2]})", true},
        DecodeCase{R"({"kind":"metrics","tapBufferFrames":512.0})", true},
        DecodeCase{"", false}, DecodeCase{"not json", false}, DecodeCase{R"({"kind":"ready")", false},
        DecodeCase{R"(["ready"])", false}, DecodeCase{R"({"message":"no kind"})", false},
        DecodeCase{R"({"kind":null})", false}, DecodeCase{R"({"kind":7})", false},
        DecodeCase{R"({"kind":"metrics","level":"loud"})", false},
        DecodeCase{R"({"kind":"metrics","tapBufferFrames":2.5})", false},
        DecodeCase{R"({"kind":"au-failure","slotID":3})", false},
        DecodeCase{"{\"kind\":\"ready\",\"message\":\"\xff\xfe\"}", false}));

TEST(TapWorkerEvent, ExplicitNullReadsAsAbsent)
{
    const auto e = TapWorkerEvent::decodeLine(R"({"kind":"au-failure","slotID":null,"message":null})");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->slotID);
    EXPECT_FALSE(e->message);
}

TEST(LineBuffer, CutsCompleteLinesAndKeepsTheRest)
{
    LineBuffer buffer;
    EXPECT_EQ(buffer.append(bytes("{\"kind\":\"ready\"}\n{\"kind\":\"met")), std::vector<std::string>{R"({"kind":"ready"})"});
    EXPECT_TRUE(buffer.append(bytes("rics\"")).empty());
    EXPECT_EQ(buffer.append(bytes("}\n\nbad\n")), (std::vector<std::string>{R"({"kind":"metrics"})", "", "bad"}));
    EXPECT_EQ(buffer.pendingBytes(), 0u);
    EXPECT_TRUE(buffer.append({}).empty());
}

TEST(LineBuffer, OverlongLineIsDroppedAndTheStreamRecovers)
{
    LineBuffer buffer;
    const std::string chunk(64 * 1024, 'x');
    for (std::size_t sent = 0; sent <= LineBuffer::maximumLineBytes; sent += chunk.size())
        EXPECT_TRUE(buffer.append(bytes(chunk)).empty());
    EXPECT_LE(buffer.pendingBytes(), LineBuffer::maximumLineBytes);
    EXPECT_EQ(buffer.append(bytes("tail of the long line\n{\"kind\":\"ready\"}\n")),
        std::vector<std::string>{R"({"kind":"ready"})"});
}

TEST(LineReader, ReadsLinesAndAFinalLineWithoutLineFeed)
{
    Pipe pipe;
    ASSERT_TRUE(LineIO::writeAll(pipe.writeEnd(), "first\n\nsecond\nlast"));
    pipe.closeWrite();
    LineReader reader(pipe.readEnd());
    EXPECT_EQ(reader.readLine(), "first");
    EXPECT_EQ(reader.readLine(), "");
    EXPECT_EQ(reader.readLine(), "second");
    EXPECT_EQ(reader.readLine(), "last");
    EXPECT_EQ(reader.readLine(), std::nullopt);
    EXPECT_EQ(reader.readLine(), std::nullopt);
}

TEST(TapWorkerEventWriter, LinesFromManyThreadsArriveWhole)
{
    Pipe pipe;
    TapWorkerEventWriter writer(pipe.writeEnd());
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::vector<std::thread> senders;
    std::string collected;
    std::thread reader([&] {
        LineReader lines(pipe.readEnd());
        while (auto line = lines.readLine()) collected += *line + "\n";
    });
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                writer.send(TapWorkerEvent::auFailure("slot-" + std::to_string(t), std::string(300, 'a' + t)));
        });
    for (auto& s : senders) s.join();
    pipe.closeWrite();
    reader.join();

    LineBuffer buffer;
    int count = 0;
    for (const auto& line : buffer.append(bytes(collected))) {
        const auto e = TapWorkerEvent::decodeLine(line);
        ASSERT_TRUE(e) << line;
        EXPECT_EQ(e->message->front(), 'a' + std::stoi(e->slotID->substr(5)));
        ++count;
    }
    EXPECT_EQ(count, threads * perThread);
}

TEST(TapWorkerEventWriter, WriteToAClosedReaderIsDropped)
{
    Pipe pipe;
    pipe.closeRead();
    TapWorkerEventWriter writer(pipe.writeEnd());
    EXPECT_NO_FATAL_FAILURE(writer.send(TapWorkerEvent::failure("nobody listens")));
}

} // namespace
} // namespace tolvan
