#include "TolvanCore/TolvanConfigStore.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>

using tolvan::SceneNameError;
using tolvan::TolvanConfigStore;

namespace {

struct FileNameCase {
    std::string sceneName;
    std::string fileName;
};

class SceneFileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(SceneFileName, ReplacesSlashesAndNothingElse)
{
    TempDir dir;
    const TolvanConfigStore store(dir.path());
    EXPECT_EQ(store.configFileURL(GetParam().sceneName), store.configsDir() / GetParam().fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Mapping, SceneFileName,
    ::testing::Values(FileNameCase{"Live/Set 1", "Live-Set 1.tolvanrig"}, FileNameCase{"a/b", "a-b.tolvanrig"},
                      FileNameCase{"a-b", "a-b.tolvanrig"}, FileNameCase{"/", "-.tolvanrig"},
                      FileNameCase{"x/../y", "x-..-y.tolvanrig"},
                      FileNameCase{" Spaced Out ", " Spaced Out .tolvanrig"}, FileNameCase{"Büro", "Büro.tolvanrig"},
                      FileNameCase{"a.", "a..tolvanrig"},
                      // 245 bytes plus the extension's 10 fill a file name exactly.
                      FileNameCase{std::string(245, 'n'), std::string(245, 'n') + ".tolvanrig"}));

struct RefusedName {
    std::string label;
    std::string sceneName;
};

class SceneFileNameRefusal : public ::testing::TestWithParam<RefusedName> {};

TEST_P(SceneFileNameRefusal, ThrowsWithAClearMessage)
{
    TempDir dir;
    const TolvanConfigStore store(dir.path());
    try {
        store.configFileURL(GetParam().sceneName);
        ADD_FAILURE() << "accepted " << GetParam().label;
    } catch (const SceneNameError& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Refused, SceneFileNameRefusal,
                         ::testing::Values(RefusedName{"empty", ""}, RefusedName{"NUL", std::string("a\0b", 3)},
                                           RefusedName{"dot", "."}, RefusedName{"dotdot", ".."},
                                           RefusedName{"hidden", ".hidden"}, RefusedName{"dotslash", "./x"},
                                           RefusedName{"tooLong", std::string(246, 'n')},
                                           // 123 two-byte letters: 246 bytes before the extension.
                                           RefusedName{"tooLongInBytes", [] {
                                                           std::string s;
                                                           for (int i = 0; i < 123; ++i) s += "é";
                                                           return s;
                                                       }()}),
                         [](const auto& info) { return info.param.label; });

} // namespace
