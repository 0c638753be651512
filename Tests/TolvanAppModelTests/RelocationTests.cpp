#include "BootstrapFixture.hpp"

#include "Security/CodeSigning.hpp"

#include <cstdlib>

namespace tolvan_test {
namespace {

using simulated::bundlesignature::SigningKey;

TEST(EphemeralLocation, TranslocatedAndMountedPathsAreEphemeral)
{
    struct Case {
        const char* path;
        bool ephemeral;
    };
    const Case cases[] = {
        {"/private/var/folders/x/AppTranslocation/1234/d/Tolvan.app", true},
        {"/Volumes/Tolvan/Tolvan.app", true},
        {"/media/user/disk/Tolvan.app", true},
        {"/run/media/user/disk/Tolvan.app", true},
        {"/mnt/usb/Tolvan.app", true},
        {"/tmp/.mount_TolvanXYZ/Tolvan.app", true},
        {"/Applications/Tolvan.app", false},
        {"/home/user/Volumes/Tolvan.app", false},
        {"/tmp/Tolvan.app", false},
        {"/mntx/Tolvan.app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tolvan::isEphemeralLocation(c.path), c.ephemeral) << c.path;
}

// A signed, stapled copy running from a translocation folder.
class RelocationTest : public BootstrapFixture {
protected:
    RelocationTest()
    {
        bundle = dir / "AppTranslocation" / "ABCD" / "Tolvan.app";
        makeBundle(bundle, "1.2.3", "5");
        simulated::bundlesignature::signBundle(bundle, "com.quorvanetlabs.tolvan", team);
        simulated::bundlesignature::staple(bundle, notary);
        fs::create_directories(dir / "Applications");
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    ~RelocationTest() override { ::unsetenv("XDG_DATA_HOME"); }

    tolvan::ServiceBootstrap relocating()
    {
        auto c = context();
        c.teamKeyID = team.keyID();
        c.notaryKeys = {notary.publicKey};
        return tolvan::ServiceBootstrap(c, ports());
    }

    void install(const std::string& version, const std::string& build, const std::string& extra = "")
    {
        makeBundle(installed(), version, build, extra);
        writeFile(installed() / "marker", "installed copy");
    }
    fs::path installed() const { return dir / "Applications" / "Tolvan.app"; }

    std::vector<fs::path> trashed() const
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::directory_iterator it(dir / "data/Trash/files", ec), end; !ec && it != end; ++it) out.push_back(it->path());
        return out;
    }

    SigningKey team = SigningKey::generate();
    SigningKey notary = SigningKey::generate();
};

TEST_F(RelocationTest, AVerifiedCopyIsInstalledAndRelaunchedLeavingTheServiceRunning)
{
    auto b = relocating();
    EXPECT_FALSE(b.ensureRunning(false)) << "about to quit and relaunch";
    EXPECT_TRUE(simulated::bundlesignature::verifyBundle(installed(), simulated::bundlesignature::DesignatedRequirement{
        "com.quorvanetlabs.tolvan", team.keyID()}, true, true).valid);
    EXPECT_EQ(relaunched, std::vector<fs::path>{installed()});
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(countVerb("bootstrap"), 0) << "no agent for a copy about to quit";
    for (const auto& entry : fs::directory_iterator(dir / "Applications"))
        EXPECT_EQ(entry.path().filename(), "Tolvan.app") << "no staging copy is left";
}

// A copy that could not be put in place says which folder it was copying
// to, as configured.
TEST_F(RelocationTest, AFailedCopyNamesTheFolderItWasCopyingTo)
{
    relaunchFails = true;
    relocating().ensureRunning(false);
    EXPECT_TRUE(logged("Tolvan: could not copy itself to " + (dir / "Applications").string()
        + ": the relaunch could not start"));
    EXPECT_EQ(terminations, 0);
}

TEST_F(RelocationTest, AnOlderInstalledCopyGoesToTheTrash)
{
    install("1.2.3", "4");
    EXPECT_FALSE(relocating().ensureRunning(false));
    ASSERT_EQ(trashed().size(), 1u);
    EXPECT_EQ(trashed()[0].filename().string().rfind("Tolvan previous app ", 0), 0u);
    EXPECT_TRUE(fs::exists(trashed()[0] / "Tolvan.app" / "marker"));
    EXPECT_FALSE(fs::exists(installed() / "marker"));
    EXPECT_EQ(terminations, 1);
}

TEST_F(RelocationTest, ASameOrNewerInstalledCopyIsOpenedInstead)
{
    struct Case {
        const char* version;
        const char* build;
    };
    for (const auto& c : {Case{"1.2.3", "5"}, Case{"1.2.4", "9"}, Case{"1.2.2", "9"}}) {
        relaunched.clear();
        terminations = 0;
        install(c.version, c.build);
        EXPECT_FALSE(relocating().ensureRunning(false)) << c.version << " " << c.build;
        EXPECT_TRUE(fs::exists(installed() / "marker")) << "kept";
        EXPECT_EQ(relaunched, std::vector<fs::path>{installed()});
        EXPECT_EQ(terminations, 1);
        EXPECT_TRUE(trashed().empty());
    }
}

// An installed copy of an earlier version names the same update key under
// its earlier name: the same publisher's copy, replaced as any older one.
TEST_F(RelocationTest, AnInstalledCopyWithTheKeyUnderItsEarlierNameIsReplaced)
{
    makeBundle(bundle, "1.2.3", "5", R"(, "UpdatePublicKey": "abc")");
    simulated::bundlesignature::signBundle(bundle, "com.quorvanetlabs.tolvan", team);
    simulated::bundlesignature::staple(bundle, notary);
    install("1.0.0", "1", R"(, "SUPublicEDKey": "abc")");
    EXPECT_FALSE(relocating().ensureRunning(false));
    EXPECT_FALSE(logged("Tolvan: existing installation metadata is ambiguous; preserving both copies"));
    EXPECT_EQ(relaunched, std::vector<fs::path>{installed()});
    EXPECT_FALSE(fs::exists(installed() / "marker")) << "replaced";
}

TEST_F(RelocationTest, AmbiguousInstalledMetadataKeepsBothCopies)
{
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"another identifier", [&] { writeFile(installed() / "Contents/Info.json", R"({"CFBundleIdentifier": "com.example", "CFBundleShortVersionString": "1.0.0", "CFBundleVersion": "1"})"); }},
        {"no version", [&] { writeFile(installed() / "Contents/Info.json", R"({"CFBundleIdentifier": "com.quorvanetlabs.tolvan"})"); }},
        {"an update key only there", [&] { install("1.0.0", "1", R"(, "UpdatePublicKey": "abc")"); }},
        {"an update key only there, under its earlier name", [&] { install("1.0.0", "1", R"(, "SUPublicEDKey": "abc")"); }},
        {"not a bundle", [&] {
             fs::remove_all(installed());
             writeFile(installed(), "a file");
         }},
    };
    for (const auto& [name, prepare] : cases) {
        install("1.0.0", "1");
        prepare();
        logs.clear();
        pingScript = {true};
        EXPECT_TRUE(relocating().ensureRunning(false)) << name << ": the first ping's result";
        EXPECT_TRUE(logged("Tolvan: existing installation metadata is ambiguous; preserving both copies")) << name;
        EXPECT_TRUE(logged("Tolvan: still running from an ephemeral location (" + bundle.string()
            + "); not installing the service agent")) << name;
        EXPECT_TRUE(relaunched.empty()) << name;
        EXPECT_TRUE(fs::exists(bundle)) << name;
        fs::remove_all(installed());
    }
}

TEST_F(RelocationTest, AnUnverifiedCopyInstallsNothing)
{
    const std::vector<std::pair<const char*, std::function<tolvan::BootstrapContext(tolvan::BootstrapContext)>>> cases = {
        {"no team configured", [](auto c) { c.teamKeyID.clear(); return c; }},
        {"another team", [](auto c) { c.teamKeyID = SigningKey::generate().keyID(); return c; }},
        {"no trusted notary", [](auto c) { c.notaryKeys.clear(); return c; }},
        {"a modified file", [&](auto c) {
             writeFile(bundle / "Contents/Resources/TolvanService", "#!/bin/sh\necho changed\n", 0755);
             return c;
         }},
    };
    for (const auto& [name, change] : cases) {
        logs.clear();
        auto c = context();
        c.teamKeyID = team.keyID();
        c.notaryKeys = {notary.publicKey};
        tolvan::ServiceBootstrap b(change(c), ports());
        EXPECT_FALSE(b.relocateOutOfTranslocationIfNeeded()) << name;
        EXPECT_TRUE(logged("Tolvan: refusing to install an unverified mounted app")) << name;
        EXPECT_FALSE(fs::exists(installed())) << name;
    }
}

// Without a folder named for it, a verified mounted copy copies itself
// nowhere: installed programs come from the package manager here.
TEST_F(RelocationTest, WithoutAnApplicationsFolderAMountedCopyInstallsNothing)
{
    auto c = context();
    c.teamKeyID = team.keyID();
    c.notaryKeys = {notary.publicKey};
    c.applicationsFolder.clear();
    tolvan::ServiceBootstrap b(c, ports());
    EXPECT_FALSE(b.relocateOutOfTranslocationIfNeeded());
    EXPECT_TRUE(logged("Tolvan: a copy run from removable media or a mounted image installs nothing; install the package"));
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_TRUE(relaunched.empty());
}

TEST_F(RelocationTest, ANonEphemeralCopyIsNeverRelocated)
{
    bundle = dir / "apps" / "Tolvan.app";
    makeBundle(bundle, "1.2.3", "5");
    EXPECT_FALSE(relocating().relocateOutOfTranslocationIfNeeded());
    EXPECT_TRUE(logs.empty());
}

} // namespace
} // namespace tolvan_test
