#include "Simulated/AudioHost/ClientTables.hpp"
#include "Simulated/AudioHost/WireProtocol.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include "Support/DescriptorIO.hpp"
#include "Support/JSONCoding.hpp"
#include "TestSupport/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace coreaudio_test {
namespace {

using namespace platform::audio;

std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// A client's audio thread takes a cycle from the host's socket, runs the
// IOProc and sends the reply back in one frame; once its buffers have grown
// to a cycle's size it allocates nothing doing so.
TEST(ClientCycle, ReadRunAndReplyAllocateNothingAfterTheFirstCycle)
{
    ASSERT_TRUE(::test::AllocationCounter::replacesGlobalOperators());
    int host[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, host), 0);

    // A microphone stream the IOProc does not use, then a stereo tap.
    IOCycle sent;
    sent.procID = AudioDeviceIOProcID{7};
    sent.frames = 512;
    sent.chunkFrames = 128;
    sent.now.mFlags = kAudioTimeStampHostTimeValid;
    sent.inputChannels = {1, 2};
    sent.inputOn = {0, 1};
    for (std::uint32_t i = 0; i < 2 * sent.frames; ++i) sent.inputData.push_back(float(i) / 1024.0f);
    sent.outputChannels = {2};

    ClientTables tables;
    tables.addIOProc(sent.procID, 40, std::make_shared<platform::dispatch::SerialQueue>("test.capture"),
        [](const AudioTimeStamp&, const AudioBufferList& input, AudioBufferList& output) {
            const auto* in = static_cast<const float*>(input[1].mData);
            auto* out = static_cast<float*>(output[0].mData);
            for (std::uint32_t i = 0; i < output[0].mDataByteSize / 4; ++i) out[i] = 0.5f * in[i];
        });

    std::vector<std::uint8_t> payload, reply, answer;
    std::optional<std::uint32_t> oversized;
    IOCycle cycle;
    std::size_t allocations = 0, deallocations = 0;
    bool ranHere = true;
    for (std::uint64_t number = 1; number <= 50; ++number) {
        sent.number = number;
        const auto frame = framed(wire::encodeCycle(sent));
        ASSERT_EQ(kelmar::DescriptorIO::sendAll(host[0], frame), 0);
        int replyFailure = 0;
        {
            std::optional<::test::AllocationCounter> counter;
            if (number > 1) counter.emplace();
            wire::readFrameInto(host[1], wire::maximumCycleBytes, payload, oversized);
            wire::decodeCycleInto(payload, cycle);
            ranHere = tables.runIOCycleHere(cycle) && ranHere;
            wire::encodeCycleReplyFrame(cycle, reply);
            replyFailure = kelmar::DescriptorIO::sendAll(host[1], reply);
            if (counter) {
                allocations += counter->allocations();
                deallocations += counter->deallocations();
            }
        }
        ASSERT_EQ(replyFailure, 0);
        wire::readFrameInto(host[0], wire::maximumCycleBytes, answer, oversized);
        const auto decoded = wire::decodeCycleReply(answer);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->procID, 7u);
        EXPECT_EQ(decoded->number, number);
        ASSERT_EQ(decoded->output.size(), 1024u);
        EXPECT_FLOAT_EQ(decoded->output[1023], 0.5f * 1023.0f / 1024.0f);
    }
    EXPECT_TRUE(ranHere);
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);
    ::close(host[0]);
    ::close(host[1]);
}

// A cycle frame states its own frame and channel counts: it is refused when
// they ask for more than one buffer of the world, or for more output than a
// reply can carry back, however few bytes it has.
TEST(ClientCycle, AFrameAsksForNoMoreThanABufferOfTheWorldAndAReplyCanCarry)
{
    struct Case {
        const char* name;
        std::uint32_t frames;
        std::vector<std::uint32_t> outputs;
        bool decoded;
    };
    const Case cases[] = {
        {"a gigabyte of output in 117 bytes", 65536, std::vector<std::uint32_t>(16, 256), false},
        {"one frame more than a buffer", World::maximumBufferFrames + 1, {2}, false},
        {"a buffer of more output than a reply holds", World::maximumBufferFrames, std::vector<std::uint32_t>(256, 256),
            false},
        {"the longest buffer", World::maximumBufferFrames, {2, 2}, true},
    };
    for (const auto& c : cases) {
        IOCycle sent;
        sent.frames = c.frames;
        sent.outputChannels = c.outputs;
        const auto frame = wire::encodeCycle(sent);
        IOCycle cycle;
        if (!c.decoded) {
            EXPECT_THROW(wire::decodeCycleInto(frame, cycle), kelmar::json::DecodingError) << c.name;
            EXPECT_LE(cycle.outputData.capacity(), wire::maximumCycleBytes / sizeof(float)) << c.name;
            continue;
        }
        ASSERT_NO_THROW(wire::decodeCycleInto(frame, cycle)) << c.name;
        EXPECT_EQ(cycle.outputData.size(), std::size_t{c.frames} * 4) << c.name;
    }
}

} // namespace
} // namespace coreaudio_test
