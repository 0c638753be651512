#include "TolvanCore/Text.hpp"

#include "TestSupport/PinnedLocale.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

using namespace tolvan::Text;

namespace {

using TextInLocale = PinnedLocale;

// Display names compare alike in every locale the process may start in,
// including C and POSIX (a service started without LANG).
class NamesInLocale : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        saved_ = icu::Locale::getDefault();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(GetParam()), status);
    }
    void TearDown() override
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

TEST_P(NamesInLocale, NamesIgnoreCaseButNotLetters)
{
    EXPECT_EQ(localizedCaseInsensitiveCompare("Alpha", "alpha"), Ordering::same);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Alpha", "beta"), Ordering::ascending);
    EXPECT_EQ(localizedCaseInsensitiveCompare("beta", "Alpha"), Ordering::descending);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Speakers", "speakers"), Ordering::same);
    // Locale order, not byte order: "b" sorts before "Z" ignoring case.
    EXPECT_EQ(localizedCaseInsensitiveCompare("b", "Z"), Ordering::ascending);
    EXPECT_NE(localizedCaseInsensitiveCompare("resume", "résumé"), Ordering::same);
}

INSTANTIATE_TEST_SUITE_P(Locales, NamesInLocale, ::testing::Values("en_US", "de_DE", "en_US_POSIX", "c", "posix"));

TEST_F(TextInLocale, ContainsIgnoresCaseAndEmptyMatchesNothing)
{
    EXPECT_TRUE(localizedCaseInsensitiveContains("Google Chrome", "chrome"));
    EXPECT_TRUE(localizedCaseInsensitiveContains("com.apple.Safari", "SAFARI"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Mail", "mall"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("anything", ""));
    EXPECT_FALSE(localizedCaseInsensitiveContains("", ""));
}

TEST(Text, LowercasingIsUnicodeDefault)
{
    EXPECT_EQ(lowercased("com.Reincubate.macOS.Cam"), "com.reincubate.macos.cam");
    EXPECT_EQ(lowercased("ÄBLETON"), "äbleton");
    // The default mapping, not Turkish: dotted capital I keeps its dot.
    EXPECT_EQ(lowercased("I"), "i");
}

TEST(Text, CanonicalOrderIsCodePointsAfterNormalisation)
{
    EXPECT_EQ(canonicalCompare("a", "b"), Ordering::ascending);
    EXPECT_EQ(canonicalCompare("B", "a"), Ordering::ascending) << "case-sensitive: upper case first";
    // "é" precomposed and decomposed are the same identifier.
    EXPECT_EQ(canonicalCompare("caf\xC3\xA9", "cafe\xCC\x81"), Ordering::same);
}

TEST(Text, Trimming)
{
    EXPECT_EQ(trimmed("  \t Safari \n"), "Safari");
    EXPECT_EQ(trimmed("   "), "");
    EXPECT_EQ(trimmed("a b"), "a b");
}

} // namespace
