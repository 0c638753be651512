#include "TolvanCore/TolvanConfigStore.hpp"

#include "Support/Clock.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "TestSupport/TempDir.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

using tolvan::TolvanConfig;
using tolvan::TolvanConfigStore;
namespace fs = std::filesystem;
namespace json = kelmar::json;
namespace FileIO = kelmar::FileIO;

namespace {

TolvanConfig configFrom(const std::string& text) { return TolvanConfig::fromJSON(json::parse(text)); }

std::string documentText(const TolvanConfig& config) { return json::dumpPretty(config.toJSON()) + "\n"; }

// Files of the folder whose name starts with "state.corrupt-".
std::set<std::string> corruptFiles(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("state.corrupt-", 0) == 0) names.insert(name);
    }
    return names;
}

class ConfigStore : public ::testing::Test {
protected:
    TempDir dir;
    TolvanConfigStore store{dir.path()};

    void writeDocument(const std::string& text) const { FileIO::writeAtomically(store.configURL(), text); }
    std::string documentOnDisk() const { return FileIO::readFile(store.configURL()); }
    bool exists(const fs::path& path) const { return fs::exists(path); }
};

TEST_F(ConfigStore, EmptyFolderGivesTheFirstRunConfigurationAndSavesIt)
{
    const auto loaded = store.load();
    EXPECT_EQ(loaded, TolvanConfig::firstRunDefaults());
    EXPECT_EQ(configFrom(documentOnDisk()), TolvanConfig::firstRunDefaults());
    EXPECT_FALSE(exists(store.previousURL()));
    EXPECT_FALSE(exists(store.recoveryNoticeURL()));
    EXPECT_FALSE(exists(dir / "state.json.tmp"));
}

TEST_F(ConfigStore, FirstRunSaveFailureFailsTheLoad)
{
    const TolvanConfigStore nowhere(dir / "gone");
    fs::remove_all(dir / "gone");
    EXPECT_THROW(nowhere.load(), FileIO::FileError);
}

struct UpgradeCase {
    std::string label;
    std::string document;
    std::int64_t schemaVersion;
    bool superVolumeKeys;
};

class ConfigStoreUpgrade : public ConfigStore, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(ConfigStoreUpgrade, BringsOlderDocumentsUpWithoutRewritingThem)
{
    writeDocument(GetParam().document);
    const auto loaded = store.load();
    EXPECT_EQ(loaded.schemaVersion, GetParam().schemaVersion);
    EXPECT_EQ(loaded.superVolumeKeys, GetParam().superVolumeKeys);
    EXPECT_EQ(documentOnDisk(), GetParam().document);
    EXPECT_TRUE(corruptFiles(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigStoreUpgrade,
    ::testing::Values(UpgradeCase{"schema1", R"({"schemaVersion":1,"superVolumeKeys":false})", 2, true},
                      UpgradeCase{"schema0", R"({"schemaVersion":0,"superVolumeKeys":false})", 2, true},
                      UpgradeCase{"schema3", R"({"schemaVersion":3,"superVolumeKeys":false})", 3, false},
                      UpgradeCase{"noSchema", R"({"superVolumeKeys":false})", 2, false}),
    [](const auto& info) { return info.param.label; });

TEST_F(ConfigStore, EmptyObjectReadsAsReadingDefaultsWithoutRecovery)
{
    writeDocument("{}");
    EXPECT_EQ(store.load(), configFrom("{}"));
    EXPECT_NE(store.load(), TolvanConfig::firstRunDefaults());
    EXPECT_TRUE(corruptFiles(dir.path()).empty());
    EXPECT_FALSE(exists(store.recoveryNoticeURL()));
}

// ---- recovery of a damaged document --------------------------------------------

const std::string appsThenCutDevices = "{\n  \"apps\": [\n    {\n      \"id\": \"com.example.kept\",\n"
                                       "      \"volume\": 0.25\n    }\n  ],\n  \"devices\": [\n    {\n      \"id\": \"dev";
const std::string devicesOnly = "{\n  \"apps\": [\n    {\n      \"volume\": 0.25\n    }\n  ],\n"
                                "  \"devices\": [\n    {\n      \"id\": \"dev-1\"\n    }\n  ],\n  \"ui\": {";
const std::string previousDocument = R"({"schemaVersion":1,"superVolumeKeys":false,"softMasterPercent":42})";

struct RecoveryCase {
    std::string label;
    std::string damaged;
    std::optional<std::string> previous;
    std::string detail;
    // Checks the rebuilt configuration.
    std::function<void(const TolvanConfig&)> check;
};

class ConfigStoreRecovery : public ConfigStore, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(ConfigStoreRecovery, SetsTheDocumentAsideRebuildsAndLeavesANotice)
{
    const auto& c = GetParam();
    writeDocument(c.damaged);
    if (c.previous) FileIO::writeAtomically(store.previousURL(), *c.previous);

    const auto recovered = store.load();
    c.check(recovered);

    const auto aside = corruptFiles(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    const auto backup = *aside.begin();
    EXPECT_EQ(FileIO::readFile(dir / backup), c.damaged);
    EXPECT_EQ(*store.takeRecoveryNotice(), "Tolvan's settings file was damaged, so it was set aside as " + backup +
                                               " in " + dir.path().string() + ". " + c.detail + ".");
    // The rebuilt configuration is the document now, and loads quietly.
    EXPECT_EQ(configFrom(documentOnDisk()), recovered);
    EXPECT_EQ(store.load(), recovered);
    EXPECT_EQ(corruptFiles(dir.path()).size(), 1u);
    EXPECT_FALSE(store.takeRecoveryNotice());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigStoreRecovery,
    ::testing::Values(
        RecoveryCase{"array", "[1, 2, 3]", std::nullopt, "Nothing in it could be read",
                     [](const TolvanConfig& c) { EXPECT_EQ(c, TolvanConfig::firstRunDefaults()); }},
        RecoveryCase{"notJSON", "\x01\x02 garbage", std::nullopt, "Nothing in it could be read",
                     [](const TolvanConfig& c) { EXPECT_EQ(c, TolvanConfig::firstRunDefaults()); }},
        RecoveryCase{"truncatedKeepsApps", appsThenCutDevices, std::nullopt, "Kept: your apps",
                     [](const TolvanConfig& c) {
                         auto expected = TolvanConfig::firstRunDefaults();
                         expected.apps = configFrom(R"({"apps":[{"id":"com.example.kept","volume":0.25}]})").apps;
                         ASSERT_EQ(c.apps.size(), 1u);
                         EXPECT_EQ(c.apps[0].id, "com.example.kept");
                         EXPECT_EQ(c.apps[0].volume, 0.25);
                         EXPECT_EQ(c, expected);
                     }},
        RecoveryCase{"truncatedWithPreviousCopy", appsThenCutDevices, previousDocument,
                     "Kept: your last saved setup",
                     [](const TolvanConfig& c) {
                         auto expected = configFrom(previousDocument);
                         expected.schemaVersion = 2;
                         expected.superVolumeKeys = true;
                         EXPECT_EQ(c, expected);
                     }},
        RecoveryCase{"unusablePreviousCopy", appsThenCutDevices, std::string("[]"), "Kept: your apps",
                     [](const TolvanConfig& c) {
                         ASSERT_EQ(c.apps.size(), 1u);
                         EXPECT_EQ(c.apps[0].id, "com.example.kept");
                     }},
        RecoveryCase{"onlyDevicesSalvaged", devicesOnly, std::nullopt, "Nothing in it could be read",
                     [](const TolvanConfig& c) {
                         EXPECT_EQ(c.apps, TolvanConfig::firstRunDefaults().apps);
                         ASSERT_EQ(c.devices.size(), 1u);
                         EXPECT_EQ(c.devices[0].id, "dev-1");
                     }}),
    [](const auto& info) { return info.param.label; });

// Two damaged documents within one second must not share a name: the second
// would otherwise replace the first, or stay in place and be overwritten.
TEST_F(ConfigStore, DamagedDocumentNeverTakesANameAlreadyInUse)
{
    const auto now = static_cast<std::int64_t>(std::trunc(kelmar::Clock::secondsSince1970()));
    std::set<std::string> earlier;
    for (std::int64_t s = now; s <= now + 2; ++s) {
        const auto name = "state.corrupt-" + std::to_string(s) + ".json";
        FileIO::writeAtomically(dir / name, "earlier " + name);
        earlier.insert(name);
    }
    writeDocument("[\"second damaged\"]");
    store.load();

    for (const auto& name : earlier) EXPECT_EQ(FileIO::readFile(dir / name), "earlier " + name);
    auto aside = corruptFiles(dir.path());
    for (const auto& name : earlier) aside.erase(name);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(FileIO::readFile(dir / *aside.begin()), "[\"second damaged\"]");
    EXPECT_NE(store.takeRecoveryNotice()->find(*aside.begin()), std::string::npos);
}

TEST_F(ConfigStore, DocumentThatCannotBeSetAsideIsNeverOverwritten)
{
    // Every name the document could be set aside under is taken.
    const auto now = static_cast<std::int64_t>(std::trunc(kelmar::Clock::secondsSince1970()));
    for (std::int64_t s = now; s <= now + 2; ++s) {
        std::ofstream(dir / ("state.corrupt-" + std::to_string(s) + ".json")) << "taken";
        for (int n = 2; n <= 100; ++n)
            std::ofstream(dir / ("state.corrupt-" + std::to_string(s) + "-" + std::to_string(n) + ".json")) << "taken";
    }
    writeDocument("[\"only copy\"]");
    const auto recovered = store.load();
    EXPECT_EQ(recovered, TolvanConfig::firstRunDefaults());
    EXPECT_EQ(documentOnDisk(), "[\"only copy\"]");
    EXPECT_FALSE(store.takeRecoveryNotice());
    EXPECT_THROW(store.save(recovered), FileIO::FileError);
    EXPECT_EQ(documentOnDisk(), "[\"only copy\"]");
}

// A reader without the lock reads what `load` would and writes nothing at
// all: no first-run document, nothing set aside, no notice.
struct UnwrittenLoadCase {
    std::string label;
    std::optional<std::string> document;
    std::function<void(const TolvanConfig&)> check;
};

class ConfigStoreLoadWithoutWriting : public ConfigStore, public ::testing::WithParamInterface<UnwrittenLoadCase> {};

TEST_P(ConfigStoreLoadWithoutWriting, ReadsAsLoadDoesAndLeavesTheFolderAsItWas)
{
    if (GetParam().document) writeDocument(*GetParam().document);
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator(dir.path())) before.insert(entry.path().filename().string());

    GetParam().check(store.loadWithoutWriting());

    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.path())) after.insert(entry.path().filename().string());
    EXPECT_EQ(after, before);
    if (GetParam().document) {
        EXPECT_EQ(documentOnDisk(), *GetParam().document);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigStoreLoadWithoutWriting,
    ::testing::Values(
        UnwrittenLoadCase{"noDocument", std::nullopt,
                          [](const TolvanConfig& c) { EXPECT_EQ(c, TolvanConfig::firstRunDefaults()); }},
        UnwrittenLoadCase{"readable", R"({"schemaVersion":1,"softMasterPercent":42})",
                          [](const TolvanConfig& c) {
                              EXPECT_EQ(c.softMasterPercent, 42);
                              EXPECT_EQ(c.schemaVersion, TolvanConfig::currentSchema);
                          }},
        UnwrittenLoadCase{"damaged", appsThenCutDevices,
                          [](const TolvanConfig& c) {
                              ASSERT_EQ(c.apps.size(), 1u);
                              EXPECT_EQ(c.apps[0].id, "com.example.kept");
                          }}),
    [](const auto& info) { return info.param.label; });

// A read failure says nothing about the document: it is not set aside or
// replaced, and the caller hears of it.
TEST_F(ConfigStore, UnreadableDocumentIsAnErrorNotDamage)
{
    fs::create_directory(store.configURL());
    EXPECT_THROW(store.load(), FileIO::FileError);
    EXPECT_TRUE(fs::is_directory(store.configURL()));
    EXPECT_TRUE(corruptFiles(dir.path()).empty());
    EXPECT_FALSE(exists(store.recoveryNoticeURL()));
}

TEST_F(ConfigStore, RecoveryNoticeIsTakenOnce)
{
    EXPECT_FALSE(store.takeRecoveryNotice());
    FileIO::writeAtomically(store.recoveryNoticeURL(), "Notice ✓");
    EXPECT_EQ(store.takeRecoveryNotice(), std::optional<std::string>("Notice ✓"));
    EXPECT_FALSE(store.takeRecoveryNotice());
    EXPECT_FALSE(exists(store.recoveryNoticeURL()));
}

TEST_F(ConfigStore, NoticeThatIsNotUTF8IsNotTaken)
{
    FileIO::writeAtomically(store.recoveryNoticeURL(), "bad \xff text");
    EXPECT_FALSE(store.takeRecoveryNotice());
    EXPECT_TRUE(exists(store.recoveryNoticeURL()));
}

// ---- saving ---------------------------------------------------------------------

TEST_F(ConfigStore, SaveKeepsTheReplacedReadableDocumentAsThePreviousCopy)
{
    auto first = configFrom(R"({"softMasterPercent":10})");
    auto second = configFrom(R"({"softMasterPercent":20})");
    store.save(first);
    EXPECT_FALSE(exists(store.previousURL()));
    const auto firstBytes = documentOnDisk();
    EXPECT_EQ(firstBytes, documentText(first));
    store.save(second);
    EXPECT_EQ(FileIO::readFile(store.previousURL()), firstBytes);
    EXPECT_EQ(configFrom(documentOnDisk()), second);
    EXPECT_FALSE(exists(dir / "state.json.tmp"));
}

TEST_F(ConfigStore, SaveOverADamagedDocumentKeepsThePreviousCopyAndTheDamagedBytes)
{
    FileIO::writeAtomically(store.previousURL(), "previous");
    writeDocument("{\"apps\": [");
    const auto config = configFrom(R"({"softMasterPercent":30})");
    store.save(config);
    EXPECT_EQ(FileIO::readFile(store.previousURL()), "previous");
    EXPECT_EQ(configFrom(documentOnDisk()), config);
    const auto aside = corruptFiles(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(FileIO::readFile(dir / *aside.begin()), "{\"apps\": [");
}

TEST_F(ConfigStore, SaveRemovesATemporaryFileLeftByAnInterruptedSave)
{
    FileIO::writeAtomically(dir / "state.json.tmp", "half a docu");
    store.save(configFrom("{}"));
    EXPECT_FALSE(exists(dir / "state.json.tmp"));
    EXPECT_EQ(configFrom(documentOnDisk()), configFrom("{}"));
}

TEST_F(ConfigStore, EncodingFailureTouchesNoFile)
{
    store.save(configFrom("{}"));
    const auto before = documentOnDisk();
    auto config = configFrom("{}");
    config.softMasterPercent = std::nan("");
    EXPECT_THROW(store.save(config), json::EncodingError);
    EXPECT_EQ(documentOnDisk(), before);
    EXPECT_FALSE(exists(store.previousURL()));
}

TEST_F(ConfigStore, SaveIntoAMissingFolderFailsAndLeavesNothing)
{
    const TolvanConfigStore nowhere(dir / "gone");
    fs::remove_all(dir / "gone");
    EXPECT_THROW(nowhere.save(configFrom("{}")), FileIO::FileError);
    EXPECT_FALSE(exists(dir / "gone"));
}

// ---- two real processes -------------------------------------------------------------

// Runs `body` in a child process; the child's exit status is 0 when it
// returned normally.
template <class Body>
pid_t spawn(Body&& body)
{
    const pid_t child = ::fork();
    if (child != 0) return child;
    int status = 0;
    try {
        body();
    } catch (...) {
        status = 1;
    }
    ::_exit(status);
}

bool exitedCleanly(pid_t child)
{
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ConfigStoreProcesses, ReadIncrementSaveUnderTheLockLosesNoUpdate)
{
    const TempDir dir(TempDir::memoryRoot());
    const TolvanConfigStore store(dir.path());
    store.save(configFrom(R"({"softMasterPercent":0})"));
    constexpr int cycles = 200;
    const auto worker = [&] {
        const TolvanConfigStore own(dir.path());
        for (int i = 0; i < cycles; ++i) {
            own.withExclusiveAccess([&] {
                auto config = own.load();
                config.softMasterPercent += 1;
                own.save(config);
            });
        }
    };
    const pid_t a = spawn(worker);
    const pid_t b = spawn(worker);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_TRUE(exitedCleanly(a));
    EXPECT_TRUE(exitedCleanly(b));
    EXPECT_EQ(store.load().softMasterPercent, 2 * cycles);
    EXPECT_TRUE(corruptFiles(dir.path()).empty());
}

// A document whose every application carries its generation, so that any
// mix of two documents shows.
TolvanConfig generation(int n)
{
    json::Json apps = json::Json::array();
    for (int i = 0; i < 200; ++i)
        apps.push_back({{"id", "com.example.app" + std::to_string(i)}, {"displayName", "generation " + std::to_string(n)}});
    return TolvanConfig::fromJSON({{"softMasterPercent", n}, {"apps", apps}});
}

bool isWholeGeneration(const TolvanConfig& config)
{
    const int n = static_cast<int>(config.softMasterPercent);
    return config == generation(n);
}

TEST(ConfigStoreProcesses, KillDuringSavesLeavesAWholeDocument)
{
    const TempDir dir(TempDir::memoryRoot());
    const TolvanConfigStore store(dir.path());
    std::mt19937 random(12345);
    for (int round = 0; round < 10; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = spawn([&] {
            ::close(progress[0]);
            const TolvanConfigStore own(dir.path());
            for (int n = 1;; ++n) {
                own.save(generation(n));
                const char tick = 1;
                (void)!::write(progress[1], &tick, 1);
            }
        });
        ASSERT_GT(child, 0);
        ::close(progress[1]);
        // Let a few saves complete, then kill somewhere inside a later one.
        char tick;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(::read(progress[0], &tick, 1), 1);
        ::usleep(std::uniform_int_distribution<int>(0, 3000)(random));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(progress[0]);
        ASSERT_TRUE(WIFSIGNALED(status));

        const auto onDisk = TolvanConfig::fromJSON(json::parse(FileIO::readFile(store.configURL())));
        EXPECT_TRUE(isWholeGeneration(onDisk)) << "round " << round;
        EXPECT_TRUE(isWholeGeneration(TolvanConfig::fromJSON(json::parse(FileIO::readFile(store.previousURL())))));
        EXPECT_EQ(store.load(), onDisk);
        EXPECT_TRUE(corruptFiles(dir.path()).empty());
        // "state.json.tmp" itself may be left (the next save removes it),
        // but nothing that was on its way to becoming it.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_NE(entry.path().filename().string().rfind(".state.json.tmp", 0), 0u)
                << "round " << round << " left " << entry.path().filename();
    }
}

} // namespace
