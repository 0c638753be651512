// The leveller's and the noise suppressor's records share one form: an
// amount clamped by the initialiser (not by the reader) and an on switch.

#include "Support/JSONCoding.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace kelmar;

namespace {

template <class Settings>
class AmountSettings : public ::testing::Test {};

using AmountRecords = ::testing::Types<LevelerSettings, NoiseSuppressorSettings>;
TYPED_TEST_SUITE(AmountSettings, AmountRecords);

TYPED_TEST(AmountSettings, InitialiserClamps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> table[] = {{0.4, 0.4}, {1.2, 1.0}, {-0.1, 0.0}, {nan, 1.0}, {0.0, 0.0}};
    for (const auto& [in, out] : table) EXPECT_EQ(TypeParam(in, true).amount, out) << in;
    EXPECT_EQ(TypeParam::off(), TypeParam(0.0, false));
}

TYPED_TEST(AmountSettings, ReadingIsStrictAndUnclamped)
{
    const auto read = TypeParam::fromJSON(json::parse(R"({"amount":2.5,"enabled":true})"));
    EXPECT_EQ(read.amount, 2.5);
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(TypeParam::fromJSON(TypeParam(0.3, true).toJSON()), TypeParam(0.3, true));

    for (const char* bad : {R"({"amount":0.5})", R"({"enabled":false})", R"({"amount":null,"enabled":true})",
                            R"({"amount":0.5,"enabled":0})", R"({"amount":"a","enabled":true})", "5", "{"}) {
        const json::Bytes bytes(bad, bad + std::strlen(bad));
        EXPECT_EQ(TypeParam::decodeOrDisabled(bytes), TypeParam::off()) << bad;
    }
    const char* good = R"({"amount":0.25,"enabled":true,"extra":1})";
    EXPECT_EQ(TypeParam::decodeOrDisabled(json::Bytes(good, good + std::strlen(good))), TypeParam(0.25, true));
}

} // namespace
