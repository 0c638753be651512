#include "KelmarCore/RingBuffer.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

using kelmar::RingBuffer;

namespace {

TEST(RingBuffer, CapacityIsPowerOfTwo)
{
    const std::pair<std::int64_t, std::int64_t> table[] = {{1, 1}, {2, 2}, {3, 4}, {1000, 1024}, {1024, 1024}, {1025, 2048}};
    for (const auto& [minimum, capacity] : table) {
        RingBuffer ring(minimum);
        EXPECT_EQ(ring.capacity(), capacity) << minimum;
        EXPECT_EQ(ring.freeSpace(), capacity);
        EXPECT_EQ(ring.available(), 0);
    }
}

TEST(RingBuffer, OverrunDropsTheTailAndKeepsTheHead)
{
    RingBuffer ring(1024);
    std::vector<float> source(1500);
    std::iota(source.begin(), source.end(), 0.0f);
    EXPECT_EQ(ring.write(source.data(), 1500), 1024);
    EXPECT_EQ(ring.overruns(), 476);
    std::vector<float> out(2000, -1.0f);
    EXPECT_EQ(ring.read(out.data(), 2000), 1024);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(out[i], float(i));
    EXPECT_EQ(out[1024], -1.0f);
}

TEST(RingBuffer, WrapKeepsOrder)
{
    RingBuffer ring(8);
    std::vector<float> out(8);
    float next = 0, expected = 0;
    for (int round = 0; round < 10; ++round) {
        float chunk[5];
        for (float& x : chunk) x = next++;
        ASSERT_EQ(ring.write(chunk, 5), 5);
        ASSERT_EQ(ring.read(out.data(), 5), 5);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(out[i], expected++);
    }
}

TEST(RingBuffer, ResetAndEmptyOperations)
{
    RingBuffer ring(16);
    float x[20] = {};
    ring.write(x, 20);
    EXPECT_EQ(ring.overruns(), 4);
    ring.reset();
    EXPECT_EQ(ring.available(), 0);
    EXPECT_EQ(ring.freeSpace(), 16);
    EXPECT_EQ(ring.overruns(), 4);
    float out[4] = {9, 9, 9, 9};
    EXPECT_EQ(ring.read(out, 4), 0);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(ring.write(x, 0), 0);
}

TEST(RingBuffer, ProducerAndConsumerThreads)
{
    RingBuffer ring(256);
    constexpr int total = 200000;
    std::int64_t dropped = 0;
    std::thread producer([&] {
        float chunk[64];
        int sent = 0;
        while (sent < total) {
            const int n = std::min(64, total - sent);
            for (int i = 0; i < n; ++i) chunk[i] = float(sent + i);
            const auto written = ring.write(chunk, n);
            sent += int(written);
            if (written < n) {
                // What did not fit is counted as overrun; this producer then
                // offers it again.
                dropped += n - written;
                std::this_thread::yield();
            }
        }
    });
    std::vector<float> received;
    received.reserve(total);
    float buffer[100];
    while (int(received.size()) < total) {
        const auto n = ring.read(buffer, 100);
        received.insert(received.end(), buffer, buffer + n);
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    for (int i = 0; i < total; ++i) ASSERT_EQ(received[i], float(i)) << i;
    EXPECT_EQ(ring.overruns(), dropped);
}

} // namespace
