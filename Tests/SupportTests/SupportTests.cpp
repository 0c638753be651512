#include "Support/Base64.hpp"
#include "Support/Clock.hpp"
#include "Support/FileIO.hpp"
#include "Support/Hash.hpp"

#include <string>
#include <vector>
#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"
#include "Support/UserFolders.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <optional>
#include <set>

#include <pwd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelmar;

namespace {

struct Base64Case {
    std::string plain;
    std::string encoded;
};

class Base64Vectors : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Vectors, EncodeAndDecode)
{
    const auto& c = GetParam();
    EXPECT_EQ(Base64::encode(c.plain), c.encoded);
    const auto decoded = Base64::decode(c.encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
}

// RFC 4648's test vectors.
INSTANTIATE_TEST_SUITE_P(RFC4648, Base64Vectors,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                                           Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"}));

TEST(Base64, StrictDecodingRefusesMalformedText)
{
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm=v", "Zg==Zg==", "Zm9-", "Zm9_", " Zm9v"})
        EXPECT_FALSE(Base64::decode(bad)) << bad;
}

// Stored identifiers (output groups' devices, plug-in codes) and cache keys
// are made from these values: they must never change.
TEST(Hash, FNV1aMatchesTheReferenceVectors)
{
    EXPECT_EQ(kelmar::Hash::fnv1a32(""), 0x811c9dc5u);
    EXPECT_EQ(kelmar::Hash::fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(kelmar::Hash::fnv1a32("foobar"), 0xbf9cf968u);
    EXPECT_EQ(kelmar::Hash::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(kelmar::Hash::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(kelmar::Hash::fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(UUID, UpperCaseVersion4)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = UUID::make();
        ASSERT_TRUE(UUID::isValid(id)) << id;
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos);
        for (const char c : id) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(FileIO, AtomicWriteReplacesWholeAndLeavesNoTemporary)
{
    TempDir dir;
    const auto file = dir / "state.json";
    FileIO::writeJSON(file, json::Json{{"b", 1}, {"a", 2}});
    FileIO::writeAtomically(file, "second");
    EXPECT_EQ(FileIO::readFile(file), "second");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

// A writer killed at any moment leaves each file whole or absent, and no
// half-written temporary beside it.
TEST(FileIO, KilledWriterLeavesNoTemporaryBehind)
{
    TempDir dir;
#ifdef O_TMPFILE
    const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system makes no unnamed files";
    ::close(probe);
#else
    GTEST_SKIP() << "no unnamed files on this platform";
#endif
    const std::string contents(1 << 20, 'x');
    for (int round = 0; round < 5; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            for (int n = 0;; ++n) {
                FileIO::writeAtomically(dir / ("file-" + std::to_string(round) + "-" + std::to_string(n)), contents);
                const char tick = 1;
                (void)!::write(progress[1], &tick, 1);
            }
        }
        ::close(progress[1]);
        char tick;
        ASSERT_EQ(::read(progress[0], &tick, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(progress[0]);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const auto name = entry.path().filename().string();
        EXPECT_EQ(name.rfind("file-", 0), 0u) << name;
        EXPECT_TRUE(FileIO::readFile(entry.path()) == contents) << name << " is not whole";
    }
}

TEST(FileIO, WriteIntoMissingFolderFailsTheSameWayEveryTimeNamingTheFile)
{
    // Callers log a failure once until it changes: its text must not name
    // the fresh temporary file of each attempt.
    TempDir dir;
    const auto target = dir / "absent" / "x.json";
    std::vector<std::string> failures;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            FileIO::writeAtomically(target, "x");
            ADD_FAILURE() << "the write succeeded";
        } catch (const FileIO::FileError& error) {
            failures.emplace_back(error.what());
        }
    }
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], failures[1]);
    EXPECT_NE(failures[0].find("\"" + target.string() + "\""), std::string::npos) << failures[0];
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(FileIO, MoveRefusesTakenDestination)
{
    TempDir dir;
    FileIO::writeAtomically(dir / "a", "A");
    FileIO::writeAtomically(dir / "b", "B");
    try {
        FileIO::moveItem(dir / "a", dir / "b");
        FAIL() << "moved over an existing file";
    } catch (const FileIO::FileError& e) {
        EXPECT_EQ(e.code(), EEXIST);
    }
    EXPECT_EQ(FileIO::readFile(dir / "a"), "A");
    EXPECT_EQ(FileIO::readFile(dir / "b"), "B");
    FileIO::moveItem(dir / "a", dir / "c");
    EXPECT_EQ(FileIO::readFile(dir / "c"), "A");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(FileIO, ReplaceItemAndMissingFiles)
{
    TempDir dir;
    FileIO::writeAtomically(dir / "old", "1");
    FileIO::writeAtomically(dir / "new", "2");
    FileIO::replaceItem(dir / "old", dir / "new");
    EXPECT_EQ(FileIO::readFile(dir / "old"), "2");
    try {
        FileIO::readFile(dir / "absent");
        FAIL();
    } catch (const FileIO::FileError& e) {
        EXPECT_TRUE(e.isNotFound());
    }
}

// A pipe, a device or a file beyond the limit is refused at once: none of
// them may stall the reader or feed it without end.
TEST(FileIO, ReadsOnlyRegularFilesWithinTheLimit)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    FileIO::writeAtomically(dir / "ten", "0123456789");
    for (const char* name : {"pipe", "zero"}) {
        try {
            FileIO::readFile(dir / name);
            FAIL() << name << " was read";
        } catch (const FileIO::FileError& e) {
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(FileIO::readFile(dir / "ten", 10), "0123456789");
    try {
        FileIO::readFile(dir / "ten", 9);
        FAIL() << "a file over the limit was read";
    } catch (const FileIO::FileError& e) {
        EXPECT_EQ(e.code(), EFBIG);
    }
}

TEST(Clock, EpochsAgree)
{
    const double a = Clock::secondsSince1970();
    const double b = Clock::secondsSince2001();
    EXPECT_NEAR(a - b, Clock::referenceDateOffset, 1.0);
    EXPECT_GT(a, 1.7e9);
    const double u1 = Clock::uptime();
    const double u2 = Clock::uptime();
    EXPECT_LE(u1, u2);
}

// Sets a variable (or removes it, for nothing) for one test and puts it back.
class Variable {
public:
    Variable(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~Variable()
    {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(UserFolders, HomeFromEnvironmentThenAccount)
{
    const passwd* entry = ::getpwuid(::geteuid());
    const std::filesystem::path account = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
    struct Case {
        std::optional<std::string> home;
        std::filesystem::path expected;
    };
    for (const Case& c : {Case{"/srv/someone", "/srv/someone"}, Case{"", account}, Case{std::nullopt, account}}) {
        const Variable home("HOME", c.home);
        EXPECT_EQ(UserFolders::home(), c.expected) << c.home.value_or("(unset)");
    }
}

TEST(UserFolders, XDGFoldersTakeOnlyAbsoluteValuesElseTheHomesDefaults)
{
    const Variable home("HOME", std::string("/srv/someone"));
    struct Case {
        const char* variable;
        std::filesystem::path (*folder)();
        std::filesystem::path fallback; // empty: none
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", UserFolders::configuration, "/srv/someone/.config"},
        {"XDG_STATE_HOME", UserFolders::state, "/srv/someone/.local/state"},
        {"XDG_DATA_HOME", UserFolders::data, "/srv/someone/.local/share"},
        {"XDG_CACHE_HOME", UserFolders::cache, "/srv/someone/.cache"},
        {"XDG_RUNTIME_DIR", UserFolders::runtime, ""},
    };
    for (const Case& c : cases) {
        for (const std::optional<std::string>& value :
             {std::optional<std::string>("/run/somewhere"), std::optional<std::string>("relative/folder"),
              std::optional<std::string>(""), std::optional<std::string>()}) {
            const Variable variable(c.variable, value);
            const bool absolute = value && !value->empty() && value->front() == '/';
            EXPECT_EQ(c.folder(), absolute ? std::filesystem::path(*value) : c.fallback)
                << c.variable << "=" << value.value_or("(unset)");
        }
    }
}

TEST(UserFolders, APrivateFolderIsMadeClosedAndAnythingElseRefused)
{
    namespace fs = std::filesystem;
    TempDir dir;
    const auto mode = [](const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; };

    const auto made = dir / "parent" / "made";
    UserFolders::preparePrivateFolder(made);
    EXPECT_EQ(mode(made), fs::perms::owner_all);
    UserFolders::preparePrivateFolder(made); // again: it is ours already

    struct Refused {
        const char* name;
        void (*make)(const fs::path&);
        const char* says;
    };
    const Refused refused[] = {
        {"open", [](const fs::path& p) { fs::create_directory(p); fs::permissions(p, fs::perms(0755)); },
         "is open to other users"},
        {"file", [](const fs::path& p) { FileIO::writeAtomically(p, "x"); }, "is not a folder"},
        {"link", [](const fs::path& p) { fs::create_directory_symlink("/tmp", p); }, "is not a folder"},
    };
    for (const Refused& r : refused) {
        const auto path = dir / r.name;
        r.make(path);
        try {
            UserFolders::preparePrivateFolder(path);
            ADD_FAILURE() << r.name << " was accepted";
        } catch (const FileIO::FileError& error) {
            EXPECT_EQ(std::string(error.what()), path.string() + " " + r.says) << r.name;
        }
    }
}

} // namespace
