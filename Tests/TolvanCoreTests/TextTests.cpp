#include "TolvanCore/Text.hpp"

#include "TestSupport/PinnedLocale.hpp"

#include <gtest/gtest.h>

using namespace tolvan::Text;

namespace {

using TextInLocale = PinnedLocale;

TEST_F(TextInLocale, NamesIgnoreCaseButNotLetters)
{
    EXPECT_EQ(localizedCaseInsensitiveCompare("Alpha", "alpha"), Ordering::same);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Alpha", "beta"), Ordering::ascending);
    EXPECT_EQ(localizedCaseInsensitiveCompare("beta", "Alpha"), Ordering::descending);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Speakers", "speakers"), Ordering::same);
    // Locale order, not byte order: "b" sorts before "Z" ignoring case.
    EXPECT_EQ(localizedCaseInsensitiveCompare("b", "Z"), Ordering::ascending);
    EXPECT_NE(localizedCaseInsensitiveCompare("resume", "résumé"), Ordering::same);
}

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
