#include "TolvanCore/InstallationVersion.hpp"

#include <gtest/gtest.h>

#include <string>

using tolvan::InstallationVersion;

namespace {

InstallationVersion version(const char* shortVersion, const char* build)
{
    auto v = InstallationVersion::parse(shortVersion, build);
    EXPECT_TRUE(v) << shortVersion << " (" << build << ")";
    return *v;
}

struct ParsedCase {
    std::string version;
    std::string build;
    std::vector<std::int64_t> components;
    std::int64_t buildNumber;
};

class InstallationVersionParsing : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(InstallationVersionParsing, ReadsNumbersAndSigns)
{
    const auto& c = GetParam();
    const auto v = InstallationVersion::parse(c.version, c.build);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->components(), c.components);
    EXPECT_EQ(v->build(), c.buildNumber);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, InstallationVersionParsing,
    ::testing::Values(ParsedCase{"2.4.1", "57", {2, 4, 1}, 57}, ParsedCase{"+2.4.1", "1", {2, 4, 1}, 1},
                      ParsedCase{"-0.4.1", "1", {0, 4, 1}, 1}, ParsedCase{"02.004.1", "1", {2, 4, 1}, 1},
                      ParsedCase{"2.4.1", "+7", {2, 4, 1}, 7}, ParsedCase{"0.0.0", "0", {0, 0, 0}, 0},
                      ParsedCase{"9223372036854775807.0.0", "9223372036854775807", {INT64_MAX, 0, 0}, INT64_MAX}));

struct RefusedCase {
    std::string version;
    std::string build;
};

class InstallationVersionRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(InstallationVersionRefusal, GivesNoValue)
{
    const auto& c = GetParam();
    EXPECT_FALSE(InstallationVersion::parse(c.version, c.build)) << '"' << c.version << "\" (\"" << c.build << "\")";
}

INSTANTIATE_TEST_SUITE_P(
    Refused, InstallationVersionRefusal,
    ::testing::Values(RefusedCase{"2.4", "1"}, RefusedCase{"2.4.1.0", "1"}, RefusedCase{"2.4.", "1"},
                      RefusedCase{".2.4", "1"}, RefusedCase{"2..4", "1"}, RefusedCase{"2.4.x", "1"},
                      RefusedCase{" 2.4.1", "1"}, RefusedCase{"2.4.-1", "1"}, RefusedCase{"2.4.1 ", "1"},
                      RefusedCase{"2.+.1", "1"}, RefusedCase{"", "1"}, RefusedCase{"9223372036854775808.0.0", "1"},
                      RefusedCase{"2.4.1", ""}, RefusedCase{"2.4.1", "5a"}, RefusedCase{"2.4.1", "-3"},
                      RefusedCase{"2.4.1", "9223372036854775808"}, RefusedCase{"2.4.1", "+"},
                      RefusedCase{"2.4.1", " 7"}));

TEST(InstallationVersion, OrdersByShortVersionThenBuild)
{
    const std::vector<InstallationVersion> ascending = {version("2.4.1", "57"), version("2.4.1", "58"),
                                                        version("2.4.2", "1"), version("2.10.0", "1")};
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
            EXPECT_EQ(ascending[i] >= ascending[j], i >= j) << i << " " << j;
        }
    }
    EXPECT_EQ(version("2.4.1", "57"), version("02.4.+1", "+57"));
}

struct ReplaceCase {
    const char* installedVersion;
    const char* installedBuild;
    bool replaceable;
};

class InstallationVersionReplacement : public ::testing::TestWithParam<ReplaceCase> {};

// The running copy is 2.4.2 (60).
TEST_P(InstallationVersionReplacement, NeedsHigherBuildAndNoLowerVersion)
{
    const auto& c = GetParam();
    EXPECT_EQ(version("2.4.2", "60").canReplace(version(c.installedVersion, c.installedBuild)), c.replaceable)
        << c.installedVersion << " (" << c.installedBuild << ")";
}

INSTANTIATE_TEST_SUITE_P(Table, InstallationVersionReplacement,
                         ::testing::Values(ReplaceCase{"2.4.1", "57", true}, ReplaceCase{"2.4.2", "59", true},
                                           ReplaceCase{"2.4.2", "60", false}, ReplaceCase{"2.4.1", "61", false},
                                           ReplaceCase{"2.5.0", "10", false}, ReplaceCase{"1.0.0", "0", true}));

} // namespace
