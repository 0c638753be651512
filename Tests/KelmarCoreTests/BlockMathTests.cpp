#include "KelmarCore/BlockMath.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace kelmar;

namespace {

// Distance in units in the last place between two finite doubles of one sign.
std::uint64_t ulpsApart(double a, double b)
{
    const auto x = std::bit_cast<std::int64_t>(a), y = std::bit_cast<std::int64_t>(b);
    return x > y ? std::uint64_t(x - y) : std::uint64_t(y - x);
}

struct Range {
    const char* name;
    bool exponential;
    double low, high; // log-uniform for the logarithm, uniform for the exponential
};

class BlockMathAccuracy : public ::testing::TestWithParam<Range> {};

// Within one unit in the last place of the C library's result (itself within
// about half a unit of the exact one) everywhere the detectors and gains
// reach, at every position of a block: odd counts end in a partly filled
// vector.
TEST_P(BlockMathAccuracy, WithinOneUnitInTheLastPlace)
{
    const Range r = GetParam();
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> spread(r.low, r.high);
    std::vector<double> in(20001);
    for (double& v : in) v = r.exponential ? spread(random) : std::exp(spread(random));
    std::vector<double> out(in.size());
    if (r.exponential) {
        blockmath::exponential(in.data(), out.data(), in.size());
    } else {
        blockmath::naturalLog(in.data(), out.data(), in.size());
    }
    std::uint64_t worst = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double exact = r.exponential ? std::exp(in[i]) : std::log(in[i]);
        worst = std::max(worst, ulpsApart(out[i], exact));
        ASSERT_LE(ulpsApart(out[i], exact), 1u) << r.name << " of " << in[i] << " gave " << out[i];
    }

    // Each value alone (the padded remainder) gives what it gave in the block.
    for (const std::size_t at : {0u, 1u, 2u, 3u, 20000u}) {
        double alone = 0.0;
        if (r.exponential) {
            blockmath::exponential(&in[at], &alone, 1);
        } else {
            blockmath::naturalLog(&in[at], &alone, 1);
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(alone), std::bit_cast<std::uint64_t>(out[at])) << r.name << " " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, BlockMathAccuracy,
    ::testing::Values(Range{"log of sample magnitudes", false, std::log(1e-12), std::log(4.0)},
                      Range{"log near one", false, -0.4, 0.4},
                      Range{"log across the double range", false, -700.0, 700.0},
                      Range{"exp of gains in nepers", true, -14.0, 0.0},
                      Range{"exp near zero", true, -0.4, 0.4},
                      Range{"exp across the double range", true, -708.0, 709.0}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(BlockMath, ExactPointsAndValuesWithoutALogarithm)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> in{1.0, inf, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::max()};
    std::vector<double> out(in.size());
    blockmath::naturalLog(in.data(), out.data(), in.size());
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], inf);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_LE(ulpsApart(out[3], std::log(in[3])), 1u);

    std::vector<double> zero{0.0, -0.0};
    blockmath::exponential(zero.data(), zero.data(), zero.size());
    EXPECT_EQ(zero[0], 1.0);
    EXPECT_EQ(zero[1], 1.0);
}

} // namespace
