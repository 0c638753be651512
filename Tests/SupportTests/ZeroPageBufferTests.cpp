#include "Support/ZeroPageBuffer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace kelmar;

namespace {

const std::size_t pageBytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
const std::size_t perPage = pageBytes / sizeof(float);

// Which of the buffer's pages hold memory of their own.
std::vector<bool> residentPages(const ZeroPageBuffer& buffer)
{
    const std::size_t pages = (buffer.size() * sizeof(float) + pageBytes - 1) / pageBytes;
    std::vector<unsigned char> flags(pages, 0);
    if (::mincore(const_cast<float*>(buffer.data()), pages * pageBytes, flags.data()) != 0) return {};
    std::vector<bool> resident;
    for (const unsigned char flag : flags) resident.push_back((flag & 1) != 0);
    return resident;
}

std::size_t count(const std::vector<bool>& pages)
{
    std::size_t n = 0;
    for (const bool page : pages) n += page ? 1 : 0;
    return n;
}

TEST(ZeroPageBufferTest, TakesMemoryOnlyForThePagesWritten)
{
    ZeroPageBuffer buffer(16 * perPage + 3);
    ASSERT_EQ(buffer.size(), 16 * perPage + 3);
    EXPECT_EQ(count(residentPages(buffer)), 0u);

    buffer[5 * perPage + 1] = 0.5f;
    auto pages = residentPages(buffer);
    ASSERT_EQ(pages.size(), 17u);
    EXPECT_EQ(count(pages), 1u);
    EXPECT_TRUE(pages[5]);
}

TEST(ZeroPageBufferTest, TouchWritesTheLeadingPagesAndKeepsTheirSamples)
{
    // Whole pages, a part of one, the whole buffer and more than it.
    struct Case {
        std::size_t touched;
        std::size_t pagesAfter;
    };
    const std::size_t size = 8 * perPage + 5;
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2 * perPage, 2}, Case{2 * perPage + 1, 3}, Case{size, 9},
             Case{size + 1000, 9}}) {
        SCOPED_TRACE(c.touched);
        ZeroPageBuffer buffer(size);
        buffer[0] = 0.25f;
        if (c.pagesAfter >= 3) buffer[2 * perPage] = -1.0f;
        buffer.touch(c.touched);
        EXPECT_EQ(count(residentPages(buffer)), std::max<std::size_t>(c.pagesAfter, 1));
        EXPECT_EQ(buffer[0], 0.25f);
        if (c.pagesAfter >= 3) {
            EXPECT_EQ(buffer[2 * perPage], -1.0f);
        }
        for (std::size_t i = 1; i < size; ++i) {
            if (i != 2 * perPage || c.pagesAfter < 3) {
                ASSERT_EQ(buffer[i], 0.0f) << i;
            }
        }
    }
}

TEST(ZeroPageBufferTest, AssignStartsAfreshWithTheValue)
{
    ZeroPageBuffer buffer(perPage);
    buffer[3] = 2.0f;
    buffer.assign(2 * perPage + 1, 0.0f);
    EXPECT_EQ(buffer.size(), 2 * perPage + 1);
    EXPECT_EQ(count(residentPages(buffer)), 0u);
    EXPECT_EQ(buffer[3], 0.0f);

    buffer.assign(7, 1.5f);
    for (std::size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 1.5f);

    buffer.assign(0, 0.0f);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.data(), nullptr);
    buffer.touch(10); // nothing to write
}

TEST(ZeroPageBufferTest, MovingHandsTheSamplesOver)
{
    ZeroPageBuffer from(100);
    from[99] = 4.0f;
    const float* samples = from.data();
    ZeroPageBuffer to(std::move(from));
    EXPECT_TRUE(from.empty());
    EXPECT_EQ(to.data(), samples);
    EXPECT_EQ(to[99], 4.0f);

    ZeroPageBuffer other(10);
    other = std::move(to);
    EXPECT_TRUE(to.empty());
    EXPECT_EQ(other.size(), 100u);
    EXPECT_EQ(other[99], 4.0f);
}

TEST(ZeroPageBufferTest, AnImpossibleSizeThrows)
{
    ZeroPageBuffer buffer;
    EXPECT_THROW(buffer.assign(static_cast<std::size_t>(-1) / sizeof(float), 0.0f), std::bad_alloc);
    EXPECT_TRUE(buffer.empty());
}

} // namespace
