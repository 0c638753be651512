#include "TolvanService/KnownAudioApps.hpp"

#include "TolvanCore/Text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvan {
namespace {

struct IdentifierCase {
    const char* bundleID;
    bool expected;
};

class KnownAudioAppIdentifiers : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(KnownAudioAppIdentifiers, AreRecognisedByFragment)
{
    EXPECT_EQ(KnownAudioApps::isAudioApp(GetParam().bundleID), GetParam().expected) << GetParam().bundleID;
}

INSTANTIATE_TEST_SUITE_P(KnownAudioApps, KnownAudioAppIdentifiers,
    ::testing::Values(IdentifierCase{"com.spotify.client", true}, IdentifierCase{"COM.SPOTIFY.CLIENT", true},
        IdentifierCase{"com.example.SpOtIfYHelper", true}, IdentifierCase{"com.apple.Safari", true},
        IdentifierCase{"com.microsoft.edgemac", true}, IdentifierCase{"us.zoom.xos", true},
        IdentifierCase{"org.videolan.vlc", true}, IdentifierCase{"com.apple.TV", true},
        IdentifierCase{"com.image-line.FL Studio", true},
        // Plain substrings also catch identifiers that merely contain a fragment.
        IdentifierCase{"com.example.deliveries", true}, IdentifierCase{"com.example.meetup", true},
        IdentifierCase{"com.example.knowledge", true}, IdentifierCase{"com.example.logical", true},
        IdentifierCase{"com.example.notes", false}, IdentifierCase{"com.apple.finder", false},
        IdentifierCase{"com.apple.Terminal", false}, IdentifierCase{"", false}));

TEST(KnownAudioApps, EveryFragmentIsRecognisedInAnyLetterCase)
{
    for (const std::string_view fragment : KnownAudioApps::fragments()) {
        EXPECT_EQ(Text::lowercased(fragment), fragment) << "fragments are lower case";
        std::string upper(fragment);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(KnownAudioApps::isAudioApp("x." + upper + ".y")) << fragment;
    }
}

} // namespace
} // namespace tolvan
