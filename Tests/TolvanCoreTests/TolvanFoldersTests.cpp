#include "TolvanCore/TolvanFolders.hpp"

#include "TestSupport/TempDir.hpp"

#include "Support/FileIO.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace tolvan {
namespace {

namespace fs = std::filesystem;

TEST(TolvanFolders, EachIsTolvansFolderInTheUsersXDGFolder)
{
    TempDir home;
    const ScopedHome scoped(home.path());
    EXPECT_EQ(TolvanFolders::configuration(), home.path() / ".config" / "tolvan");
    EXPECT_EQ(TolvanFolders::state(), home.path() / ".local" / "state" / "tolvan");
    EXPECT_EQ(TolvanFolders::runtime(), home.path() / "run" / "tolvan");

    // A session without a runtime folder: a private one of this user's in /tmp.
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(TolvanFolders::runtime(), fs::path("/tmp") / ("tolvan-" + std::to_string(::geteuid())));
}

TEST(TolvanFolders, TheRuntimeFolderIsMadeThisUsersAloneOrRefused)
{
    TempDir home;
    const ScopedHome scoped(home.path());
    const fs::path made = TolvanFolders::prepareRuntime();
    EXPECT_EQ(made, TolvanFolders::runtime());
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);

    // Opened by someone: the sockets inside would be reachable by others.
    fs::permissions(made, fs::perms(0777));
    EXPECT_THROW(TolvanFolders::prepareRuntime(), kelmar::FileIO::FileError);
}

} // namespace
} // namespace tolvan
