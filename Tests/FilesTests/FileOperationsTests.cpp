#include "Platform/Files/FileOperations.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace platform::files {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FileOperations, CopyTreeKeepsLinksAndModesAndNeverOverwrites)
{
    TempDir dir;
    fs::create_directories(dir / "a/Contents/MacOS");
    std::ofstream(dir / "a/Contents/MacOS/Tolvan") << "program";
    fs::permissions(dir / "a/Contents/MacOS/Tolvan", fs::perms::owner_all);
    fs::create_symlink("MacOS/Tolvan", dir / "a/Contents/link");
    copyTree(dir / "a", dir / "b");
    EXPECT_EQ(contents(dir / "b/Contents/MacOS/Tolvan"), "program");
    EXPECT_EQ(fs::status(dir / "b/Contents/MacOS/Tolvan").permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_symlink(dir / "b/Contents/link"));
    EXPECT_EQ(fs::read_symlink(dir / "b/Contents/link"), "MacOS/Tolvan");
    EXPECT_THROW(copyTree(dir / "a", dir / "b"), FileOperationError);
    EXPECT_THROW(copyTree(dir / "missing", dir / "c"), FileOperationError);
    EXPECT_FALSE(fs::exists(dir / "c")) << "no partial copy is left";
}

TEST(FileOperations, MoveRefusesAnExistingDestination)
{
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    EXPECT_THROW(moveItem(dir / "a", dir / "b"), FileOperationError);
    moveItem(dir / "a", dir / "c");
    EXPECT_TRUE(fs::is_directory(dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FileOperations, TrashFoldersAreReservedWithTheirRecord)
{
    TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    const auto folder = makeTrashFolder("Tolvan previous app 1234", "/Applications/Tolvan app.app");
    EXPECT_EQ(folder, dir / "data/Trash/files/Tolvan previous app 1234");
    EXPECT_TRUE(fs::is_directory(folder));
    const auto info = contents(dir / "data/Trash/info/Tolvan previous app 1234.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=/Applications/Tolvan%20app.app\nDeletionDate=", 0), 0u) << info;
    EXPECT_THROW(makeTrashFolder("Tolvan previous app 1234", "/x"), FileOperationError);
    EXPECT_THROW(makeTrashFolder("../escape", "/x"), FileOperationError);
    ::unsetenv("XDG_DATA_HOME");
}

TEST(FileOperations, AProgramIsProtectedOnlyWhenNobodyElseCanWriteItOrItsFolders)
{
    TempDir dir;
    const auto bundle = dir / "Tolvan.app";
    const auto program = bundle / "Contents/Resources/TolvanService";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "x";
    for (const auto& p : {bundle, bundle / "Contents", program.parent_path()}) ::chmod(p.c_str(), 0755);
    ::chmod(program.c_str(), 0755);
    EXPECT_TRUE(isProtectedFromOtherUsers(program, bundle));

    struct Case {
        fs::path item;
        mode_t mode;
    };
    for (const auto& c : {Case{program, 0775}, Case{program, 0757}, Case{program.parent_path(), 0775},
             Case{bundle / "Contents", 0777}, Case{bundle, 0770}}) {
        ::chmod(c.item.c_str(), c.mode);
        EXPECT_FALSE(isProtectedFromOtherUsers(program, bundle)) << c.item << " " << std::oct << c.mode;
        ::chmod(c.item.c_str(), 0755);
    }
    EXPECT_FALSE(isProtectedFromOtherUsers(dir / "elsewhere", bundle));
    fs::rename(program, program.string() + ".real");
    fs::create_symlink(program.string() + ".real", program);
    EXPECT_FALSE(isProtectedFromOtherUsers(program, bundle)) << "a link may point anywhere";
}

} // namespace
} // namespace platform::files
