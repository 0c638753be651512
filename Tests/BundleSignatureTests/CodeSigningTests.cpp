#include "Security/CodeSigning.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace simulated::bundlesignature {
namespace {

namespace fs = std::filesystem;

class CodeSigningTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bundle = dir / "Tolvan.app";
        fs::create_directories(bundle / "Contents" / "MacOS");
        fs::create_directories(bundle / "Contents" / "Resources");
        std::ofstream(bundle / "Contents" / "Info.json") << R"({"CFBundleIdentifier": "com.quorvanetlabs.tolvan"})";
        std::ofstream(bundle / "Contents" / "MacOS" / "Tolvan") << "program";
        fs::permissions(bundle / "Contents" / "MacOS" / "Tolvan", fs::perms::owner_exec, fs::perm_options::add);
        std::ofstream(bundle / "Contents" / "Resources" / "TolvanService") << "service";
        fs::create_symlink("TolvanService", bundle / "Contents" / "Resources" / "link");
        signBundle(bundle, "com.quorvanetlabs.tolvan", team);
    }
    DesignatedRequirement requirement() const { return {"com.quorvanetlabs.tolvan", team.keyID()}; }

    TempDir dir;
    fs::path bundle;
    SigningKey team = SigningKey::generate();
};

TEST_F(CodeSigningTest, ASignedBundlePassesItsRequirement)
{
    EXPECT_TRUE(verifyBundle(bundle, requirement(), true, true).valid);
    EXPECT_TRUE(verifyBundle(bundle, std::nullopt, true, true).valid);
    auto identity = signingIdentity(bundle);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->identifier, "com.quorvanetlabs.tolvan");
    EXPECT_EQ(identity->teamKeyID, team.keyID());
    EXPECT_EQ(team.keyID().size(), 10u);
}

TEST_F(CodeSigningTest, EveryChangeAfterSigningIsRefused)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool refusedWhenShallow;
    };
    const std::vector<Case> cases = {
        {"a byte of a resource", [](const fs::path& b) { std::ofstream(b / "Contents/Resources/TolvanService") << "servicE"; }, false},
        {"a byte of the program", [](const fs::path& b) { std::ofstream(b / "Contents/MacOS/Tolvan") << "Program"; }, true},
        {"an added file", [](const fs::path& b) { std::ofstream(b / "Contents/Resources/extra") << "x"; }, false},
        {"an added program", [](const fs::path& b) { std::ofstream(b / "Contents/MacOS/helper") << "x"; }, true},
        {"a removed file", [](const fs::path& b) { fs::remove(b / "Contents/Resources/TolvanService"); }, false},
        {"a retargeted link", [](const fs::path& b) {
             fs::remove(b / "Contents/Resources/link");
             fs::create_symlink("/etc/passwd", b / "Contents/Resources/link");
         }, true},
        {"a mode change", [](const fs::path& b) {
             fs::permissions(b / "Contents/MacOS/Tolvan", fs::perms::owner_exec, fs::perm_options::remove);
         }, true},
        {"a forged manifest", [](const fs::path& b) {
             auto path = manifestPath(b);
             std::ifstream in(path);
             std::string text((std::istreambuf_iterator<char>(in)), {});
             text.replace(text.find("com.quorvanetlabs.tolvan"), 3, "org");
             std::ofstream(path) << text;
         }, true},
        {"no manifest", [](const fs::path& b) { fs::remove(manifestPath(b)); }, true},
        {"an unreadable manifest", [](const fs::path& b) { std::ofstream(manifestPath(b)) << "{"; }, true},
    };
    for (const auto& c : cases) {
        TempDir scratch;
        const auto copy = scratch / "Tolvan.app";
        fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.change(copy);
        EXPECT_FALSE(verifyBundle(copy, requirement(), true, true).valid) << c.name;
        EXPECT_EQ(!verifyBundle(copy, requirement(), false, true).valid, c.refusedWhenShallow)
            << c.name << ": " << verifyBundle(copy, requirement(), false, true).reason;
    }
}

TEST_F(CodeSigningTest, AnotherTeamOrIdentifierDoesNotSatisfyTheRequirement)
{
    const auto other = SigningKey::generate();
    EXPECT_FALSE(verifyBundle(bundle, DesignatedRequirement{"com.quorvanetlabs.tolvan", other.keyID()}, true, true).valid);
    EXPECT_FALSE(verifyBundle(bundle, DesignatedRequirement{"com.example.other", team.keyID()}, true, true).valid);
    // Re-signed by another key: valid on its own, but not for this team.
    signBundle(bundle, "com.quorvanetlabs.tolvan", other);
    EXPECT_TRUE(verifyBundle(bundle, std::nullopt, true, true).valid);
    EXPECT_FALSE(verifyBundle(bundle, requirement(), true, true).valid);
}

TEST_F(CodeSigningTest, AStapledTicketIsValidOnlyFromATrustedNotaryAndForTheCurrentManifest)
{
    const auto notary = SigningKey::generate();
    EXPECT_FALSE(validateStaple(bundle, {notary.publicKey}).valid) << "nothing stapled yet";
    staple(bundle, notary);
    EXPECT_TRUE(validateStaple(bundle, {notary.publicKey}).valid);
    EXPECT_FALSE(validateStaple(bundle, {SigningKey::generate().publicKey}).valid);
    EXPECT_FALSE(validateStaple(bundle, {}).valid);
    EXPECT_TRUE(verifyBundle(bundle, requirement(), true, true).valid) << "the ticket is not a sealed file";
    signBundle(bundle, "com.quorvanetlabs.tolvan", team);
    std::ofstream(bundle / "Contents/Resources/TolvanService") << "changed";
    signBundle(bundle, "com.quorvanetlabs.tolvan", team);
    EXPECT_FALSE(validateStaple(bundle, {notary.publicKey}).valid) << "the ticket was for the old manifest";
}

} // namespace
} // namespace simulated::bundlesignature
