#include "KelmarCore/BalancePan.hpp"
#include "Support/JSONCoding.hpp"
#include "SignalBuffers.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmar;
using namespace testsignals;

namespace {

TEST(BalancePanSettings, InitialiserClampsAndReaderDoesNot)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> table[] = {{0.25, 0.25}, {2.0, 1.0}, {-3.0, -1.0}, {nan, 1.0}};
    for (const auto& [in, out] : table) EXPECT_EQ(BalancePanSettings(in, true).balance, out) << in;
    EXPECT_EQ(BalancePanSettings::center(), BalancePanSettings(0.0, false));

    const auto read = BalancePanSettings::fromJSON(json::parse(R"({"balance":-2.5,"enabled":true})"));
    EXPECT_EQ(read.balance, -2.5);
    EXPECT_EQ(BalancePanSettings::fromJSON(BalancePanSettings(0.3, true).toJSON()), BalancePanSettings(0.3, true));

    for (const char* bad : {R"({"balance":0.5})", R"({"enabled":true})", R"({"balance":true,"enabled":true})",
                            R"({"balance":0.5,"enabled":"yes"})", "[]", "{"}) {
        const json::Bytes bytes(bad, bad + std::strlen(bad));
        EXPECT_EQ(BalancePanSettings::decodeOrDisabled(bytes), BalancePanSettings::center()) << bad;
    }
}

struct LawCase {
    double balance;
    double left;
    double right;
    double tolerance;
};

class BalanceLaw : public ::testing::TestWithParam<LawCase> {};

TEST_P(BalanceLaw, GainsPerChannel)
{
    const auto& c = GetParam();
    BalancePan pan;
    pan.configure(BalancePanSettings(c.balance, true));
    EXPECT_TRUE(pan.isActive());
    std::vector<float> frames{1.0f, 1.0f, 0.5f, -0.5f};
    processFrames(pan, frames);
    EXPECT_NEAR(frames[0], c.left, c.tolerance);
    EXPECT_NEAR(frames[1], c.right, c.tolerance);
    EXPECT_NEAR(frames[2], 0.5 * c.left, c.tolerance);
    EXPECT_NEAR(frames[3], -0.5 * c.right, c.tolerance);
    // Constant power, scaled to unity at the centre.
    EXPECT_NEAR(pan.leftGain() * pan.leftGain() + pan.rightGain() * pan.rightGain(), 2.0, 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Figures, BalanceLaw,
                         ::testing::Values(LawCase{0.0011, 0.99914, 1.00086, 1e-5},
                                           LawCase{0.5, 0.5412, 1.3066, 1e-4},
                                           LawCase{-0.5, 1.3066, 0.5412, 1e-4},
                                           LawCase{-1.0, 1.41421356, 0.0, 1e-7},
                                           LawCase{1.0, 0.0, 1.41421356, 1e-7}));

TEST(BalancePan, FullRightIsEffectivelySilentOnTheLeft)
{
    BalancePan pan;
    pan.configure(BalancePanSettings(1.0, true));
    EXPECT_NEAR(pan.leftGain(), 8.66e-17, 1e-18);
}

TEST(BalancePan, InactiveLeavesBufferBitForBit)
{
    const BalancePanSettings cases[] = {BalancePanSettings(0.001, true), BalancePanSettings(-0.001, true),
                                        BalancePanSettings(1.0, false), BalancePanSettings::center()};
    for (const auto& settings : cases) {
        BalancePan pan;
        pan.configure(settings);
        EXPECT_FALSE(pan.isActive());
        EXPECT_EQ(pan.leftGain(), 1.0);
        EXPECT_EQ(pan.rightGain(), 1.0);
        auto input = noise(258, 4.0, 3);
        input[0] = std::numeric_limits<float>::quiet_NaN();
        GuardedBuffer buffer(input);
        processFrames(pan, buffer.span());
        EXPECT_TRUE(bitIdentical(buffer.samples(), input)) << settings.balance;
        EXPECT_TRUE(buffer.guardsIntact());
    }
}

TEST(BalancePan, ReconfiguringToCentreRestoresUnity)
{
    BalancePan pan;
    pan.configure(BalancePanSettings(0.7, true));
    pan.configure(BalancePanSettings(0.0, true));
    EXPECT_FALSE(pan.isActive());
    EXPECT_EQ(pan.leftGain(), 1.0);
    EXPECT_EQ(pan.rightGain(), 1.0);
}

} // namespace
