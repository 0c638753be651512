#include "TolvanCore/TolvanConfigStore.hpp"

#include "Support/FileIO.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tolvan::TolvanConfigStore;
namespace fs = std::filesystem;

namespace {

// Whether another descriptor could take the lock right now.
bool lockIsFree(const fs::path& lockFile)
{
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

int readCounter(const fs::path& file)
{
    std::ifstream in(file);
    int value = 0;
    in >> value;
    return value;
}

TEST(ConfigStoreFolder, DefaultBaseIsTolvansConfigurationFolder)
{
    TempDir home;
    ScopedHome scoped(home.path());
    const auto base = TolvanConfigStore::defaultBase();
    EXPECT_EQ(base, home.path() / ".config/tolvan");
    EXPECT_TRUE(fs::is_directory(base));
}

TEST(ConfigStoreFolder, FilesAreNamedInsideTheBaseAndConfigsIsCreated)
{
    TempDir dir;
    const TolvanConfigStore store(dir / "nested/Tolvan");
    EXPECT_TRUE(fs::is_directory(dir / "nested/Tolvan/configs"));
    EXPECT_EQ(store.configsDir(), dir / "nested/Tolvan/configs");
    EXPECT_EQ(store.configURL(), dir / "nested/Tolvan/state.json");
    EXPECT_EQ(store.previousURL(), dir / "nested/Tolvan/state.previous.json");
    EXPECT_EQ(store.recoveryNoticeURL(), dir / "nested/Tolvan/recovery-notice.txt");
    EXPECT_EQ(store.autoDirectURL(), dir / "nested/Tolvan/auto-direct.json");
    EXPECT_EQ(store.midiMappingsURL(), dir / "nested/Tolvan/midi-mappings.json");
}

TEST(ConfigStoreFolder, UnwritableParentIsNotAnErrorWhenMakingAStore)
{
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    const TolvanConfigStore store(dir / "file/Tolvan");
    EXPECT_FALSE(fs::exists(store.configsDir()));
}

TEST(ConfigStoreLock, CreatesAPrivateLockFileAndReturnsTheBodysResult)
{
    TempDir dir;
    const TolvanConfigStore store(dir.path());
    const int result = store.withExclusiveAccess([&] {
        EXPECT_FALSE(lockIsFree(dir / "state.lock"));
        return 42;
    });
    EXPECT_EQ(result, 42);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "state.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(lockIsFree(dir / "state.lock"));
}

TEST(ConfigStoreLock, BodyErrorPassesOnAndReleasesTheLock)
{
    TempDir dir;
    const TolvanConfigStore store(dir.path());
    EXPECT_THROW(store.withExclusiveAccess([]() -> int { throw std::runtime_error("body failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(lockIsFree(dir / "state.lock"));
}

TEST(ConfigStoreLock, MissingFolderIsCreatedAndTheBodyRuns)
{
    TempDir dir;
    const TolvanConfigStore store(dir / "Tolvan");
    fs::remove_all(dir / "Tolvan");
    EXPECT_EQ(store.withExclusiveAccess([] { return std::string("ran"); }), "ran");
}

// The body must never run unlocked while its caller believes it is locked.
TEST(ConfigStoreLock, LockThatCannotBeTakenIsAnErrorAndTheBodyDoesNotRun)
{
    TempDir dir;
    fs::create_directory(dir / "state.lock");
    const TolvanConfigStore blockedByFolder(dir.path());
    std::ofstream(dir / "plain-file") << "x";
    const TolvanConfigStore insideAFile(dir / "plain-file");
    for (const auto* store : {&blockedByFolder, &insideAFile}) {
        bool ran = false;
        EXPECT_THROW(store->withExclusiveAccess([&] { ran = true; }), kelmar::FileIO::FileError);
        EXPECT_FALSE(ran);
    }
}

// Two real processes, each with 200 read-increment-write cycles on one file:
// without mutual exclusion increments get lost.
TEST(ConfigStoreLock, SerialisesReadModifyWriteAcrossProcesses)
{
    const TempDir dir(TempDir::memoryRoot());
    const fs::path counter = dir / "counter.txt";
    kelmar::FileIO::writeAtomically(counter, "0");
    constexpr int cycles = 200;

    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int status = 0;
            try {
                const TolvanConfigStore store(dir.path());
                for (int i = 0; i < cycles; ++i) {
                    store.withExclusiveAccess([&] {
                        const int value = readCounter(counter);
                        kelmar::FileIO::writeAtomically(counter, std::to_string(value + 1));
                    });
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(readCounter(counter), 2 * cycles);
}

} // namespace
