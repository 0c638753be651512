// Saving the engine's configuration: at once, debounced for continuous
// controls, merged with the preferences the menu-bar application owns, and
// once more at shutdown.

#include "RuntimeFixture.hpp"

#include "TolvanService/RuntimePersistence.hpp"

#include "TolvanCore/HealthEvent.hpp"

#include "Support/FileIO.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

namespace tolvan::test {
namespace {

class PersistenceTest : public RuntimeTest {
public:
    void SetUp() override
    {
        TolvanConfig config;
        config.apps = {engagedApp(player)};
        writeConfig(config);
        start();
        drain();
    }
    void setSoftMaster(double percent)
    {
        onQueue([&] { runtime->engine().mutateConfig([&](TolvanConfig& c) { c.softMasterPercent = percent; }); });
    }
    double savedSoftMaster() const { return savedConfig().softMasterPercent; }
    // Writes the file behind the runtime's back, to see whether it writes again.
    void markFile(double percent)
    {
        TolvanConfig marked = savedConfig();
        marked.softMasterPercent = percent;
        writeConfig(marked);
    }
};

// The request that makes a continuous change sends it to its worker; the
// save, once after the last, pushes nothing to any worker.
TEST_F(PersistenceTest, continuousChangesWriteOnceAfterTheLastAndPushNothing)
{
    const int syncsBefore = taps->stateSyncs;
    for (int i = 1; i <= 10; ++i) {
        setSoftMaster(50.0 + i);
        onQueue([&] { runtime->persistContinuousControl(); });
        time.advance(0.1, *runtime);
    }
    EXPECT_EQ(taps->stateSyncs, syncsBefore);
    EXPECT_EQ(savedSoftMaster(), 100.0); // not written yet

    time.advance(0.14, *runtime);
    EXPECT_EQ(savedSoftMaster(), 100.0);
    time.advance(0.02, *runtime);
    EXPECT_EQ(savedSoftMaster(), 60.0);
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST_F(PersistenceTest, anOrdinaryChangeSavesAtOnceAndCancelsThePendingSave)
{
    setSoftMaster(70.0);
    onQueue([&] { runtime->persistContinuousControl(); });
    setSoftMaster(40.0);
    onQueue([&] { runtime->persist(); });
    EXPECT_EQ(savedSoftMaster(), 40.0);

    markFile(12.0);
    time.advance(1.0, *runtime);
    EXPECT_EQ(savedSoftMaster(), 12.0); // the cancelled save never wrote
}

TEST_F(PersistenceTest, keepsThePreferencesTheMenuBarApplicationOwns)
{
    TolvanConfig fromApp = savedConfig();
    fromApp.startAtLogin = !fromApp.startAtLogin;
    fromApp.superVolumeKeys = !fromApp.superVolumeKeys;
    fromApp.ui.accentHex = "#123456";
    writeConfig(fromApp);

    setSoftMaster(33.0);
    onQueue([&] { runtime->persist(); });
    const TolvanConfig saved = savedConfig();
    EXPECT_EQ(saved.softMasterPercent, 33.0);
    EXPECT_EQ(saved.startAtLogin, fromApp.startAtLogin);
    EXPECT_EQ(saved.superVolumeKeys, fromApp.superVolumeKeys);
    EXPECT_EQ(saved.ui, fromApp.ui);
}

TEST_F(PersistenceTest, shutdownWritesOnceAndReleasesEveryTap)
{
    warmUp();
    discover({{player, {true, false}}});
    ASSERT_TRUE(runtime->engine().hasTap(player));

    setSoftMaster(55.0);
    onQueue([&] { runtime->persistContinuousControl(); });
    runtime->releaseTapsThenStop();
    EXPECT_EQ(savedSoftMaster(), 55.0);
    EXPECT_FALSE(runtime->engine().hasTap(player));
    EXPECT_EQ(taps->liveTap(player), nullptr);

    markFile(12.0);
    time.advance(1.0, *runtime);
    EXPECT_EQ(savedSoftMaster(), 12.0);
}

TEST_F(PersistenceTest, aFailedSaveIsReportedLoggedOnceKeptAndRetried)
{
    // A folder where the save's temporary file must go makes every save fail.
    const auto blocker = std::filesystem::path(store->configURL()).concat(".tmp") / "blocker";
    std::filesystem::create_directories(blocker);
    setSoftMaster(41.0);
    std::optional<std::string> first, second;
    onQueue([&] { first = runtime->persist(); });
    onQueue([&] { second = runtime->persist(); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(log.count("tolvan: could not save the configuration: " + *first), 1u);
    EXPECT_EQ(runtime->engine().config()->softMasterPercent, 41.0); // still in force

    std::filesystem::remove_all(blocker.parent_path());
    time.advance(TolvanRuntime::saveRetryDelay, *runtime);
    EXPECT_EQ(savedSoftMaster(), 41.0);
    EXPECT_TRUE(log.contains("tolvan: configuration saved again"));
    std::optional<std::string> third = std::string("unset");
    onQueue([&] { third = runtime->persist(); });
    EXPECT_EQ(third, std::nullopt);
}

std::size_t linesStartingWith(const CapturedLog& log, const std::string& prefix)
{
    std::size_t count = 0;
    for (const auto& line : log.messages())
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

// The service writes a fader's save off the state queue, one write after
// the other, so a slow disk never holds the requests behind it; the
// fixture keeps each write until the test runs it.
class SaveOffQueueTest : public PersistenceTest {
public:
    void startWritingOffTheQueue()
    {
        taps->clock = [this] { return time.current(); };
        TolvanRuntime::Environment env = environment();
        env.saveWriter = [this](TolvanRuntime::Work work) {
            const std::lock_guard guard(writesLock);
            writes.push_back(std::move(work));
        };
        runtime = TolvanRuntime::make(store, taps, env);
    }
    void SetUp() override
    {
        TolvanConfig config;
        config.apps = {engagedApp(player)};
        writeConfig(config);
        startWritingOffTheQueue();
        drain();
    }
    // Runs the writes kept so far, in order, then what they report.
    void runWrites()
    {
        std::vector<TolvanRuntime::Work> due;
        {
            const std::lock_guard guard(writesLock);
            due.swap(writes);
        }
        for (auto& work : due) work();
        drain();
    }
    std::uint64_t revision() const { return runtime->persistence().configRevision(); }

    std::mutex writesLock;
    std::vector<TolvanRuntime::Work> writes;
};

TEST_F(SaveOffQueueTest, aFaderSaveIsWrittenOffTheQueueAndNeverOverAnyNewerSave)
{
    setSoftMaster(60.0);
    onQueue([&] { runtime->persistContinuousControl(); });
    time.advance(RuntimePersistence::continuousSaveDelay, *runtime);
    EXPECT_EQ(savedSoftMaster(), 100.0) << "not written on the queue";

    // A change saved at once after the fader's save was taken: the older
    // configuration, written last, must not take its place.
    setSoftMaster(70.0);
    std::optional<std::string> failure = std::string("unset");
    onQueue([&] { failure = runtime->persist(); });
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(savedSoftMaster(), 70.0);
    const std::uint64_t afterSave = revision();
    runWrites();
    EXPECT_EQ(savedSoftMaster(), 70.0);
    EXPECT_EQ(revision(), afterSave);

    setSoftMaster(80.0);
    onQueue([&] { runtime->persistContinuousControl(); });
    time.advance(RuntimePersistence::continuousSaveDelay, *runtime);
    runWrites();
    EXPECT_EQ(savedSoftMaster(), 80.0);
    EXPECT_EQ(revision(), afterSave + 1);
    bool dirty = true;
    onQueue([&] { dirty = runtime->persistence().dirty(); });
    EXPECT_FALSE(dirty);
}

// The shutdown's save is the last word, whatever write was still pending.
TEST_F(SaveOffQueueTest, theShutdownSaveIsNeverReplacedByAFaderSaveStillPending)
{
    setSoftMaster(60.0);
    onQueue([&] { runtime->persistContinuousControl(); });
    time.advance(RuntimePersistence::continuousSaveDelay, *runtime);
    setSoftMaster(55.0);
    runtime->releaseTapsThenStop();
    EXPECT_EQ(savedSoftMaster(), 55.0);
    runWrites();
    EXPECT_EQ(savedSoftMaster(), 55.0);
}

// Whether the delayed save is written on the queue or off it.
class DelayedSaveFailureTest : public SaveOffQueueTest, public ::testing::WithParamInterface<bool> {
public:
    void SetUp() override
    {
        if (GetParam()) return SaveOffQueueTest::SetUp();
        PersistenceTest::SetUp();
    }
};

TEST_P(DelayedSaveFailureTest, aDelayedSaveThatFailsReachesTheStatusHealthOnce)
{
    const auto blocker = std::filesystem::path(store->configURL()).concat(".tmp") / "blocker";
    std::filesystem::create_directories(blocker);
    const auto kinds = [&](const std::string& kind) {
        const auto events = runtime->engine().healthLog();
        return std::count_if(events.begin(), events.end(), [&](const HealthEvent& e) { return e.kind == kind; });
    };
    for (double percent : {41.0, 42.0}) {
        setSoftMaster(percent);
        onQueue([&] { runtime->persistContinuousControl(); });
        time.advance(RuntimePersistence::continuousSaveDelay, *runtime);
        runWrites();
    }
    EXPECT_EQ(kinds("save-failed"), 1);
    bool dirty = false;
    onQueue([&] { dirty = runtime->persistence().dirty(); });
    EXPECT_TRUE(dirty);
    std::filesystem::remove_all(blocker.parent_path());
    time.advance(RuntimePersistence::retryDelay, *runtime);
    EXPECT_EQ(savedSoftMaster(), 42.0);
    EXPECT_EQ(kinds("save-recovered"), 1);
}

INSTANTIATE_TEST_SUITE_P(WrittenOnOrOffTheQueue, DelayedSaveFailureTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "offTheQueue" : "onTheQueue"; });

TEST_F(PersistenceTest, aSaveStillFailingAtItsRetryStaysDirtyAndTheRetryWritesTheLatestConfiguration)
{
    blockConfigFile();
    for (double percent : {41.0, 42.0, 43.0}) {
        setSoftMaster(percent);
        onQueue([&] { runtime->persist(); });
    }
    EXPECT_EQ(linesStartingWith(log, "tolvan: could not save the configuration: "), 1u);
    bool dirty = false;
    onQueue([&] { dirty = runtime->persistence().dirty(); });
    EXPECT_TRUE(dirty);

    // Still failing at the retry: the same failure is not logged again.
    time.advance(RuntimePersistence::retryDelay, *runtime);
    EXPECT_EQ(linesStartingWith(log, "tolvan: could not save the configuration: "), 1u);

    unblockConfigFile();
    setSoftMaster(44.0);
    time.advance(RuntimePersistence::retryDelay, *runtime);
    EXPECT_EQ(savedSoftMaster(), 44.0); // the engine's configuration at the retry
    onQueue([&] { dirty = runtime->persistence().dirty(); });
    EXPECT_FALSE(dirty);
    EXPECT_EQ(time.pendingCount(), 0u);
}

TEST_F(RuntimeTest, anUnreadableConfigurationIsNeverOverwrittenByTheDefaultsAndIsTakenUpOnceItReads)
{
    TolvanConfig stored;
    stored.apps = {engagedApp(player, "Player")};
    stored.softMasterPercent = 37.0;
    blockConfigFile();
    start();
    drain();
    EXPECT_EQ(linesStartingWith(log, "tolvan: could not read the configuration: "), 1u);

    // Changes of the defaults session are not written over the stored file.
    onQueue([&] {
        runtime->engine().mutateConfig([](TolvanConfig& c) { c.softMasterPercent = 80.0; });
        runtime->persist();
    });
    EXPECT_TRUE(configFileStillBlocked());

    unblockConfigFile();
    writeConfig(stored);
    time.advance(RuntimePersistence::retryDelay, *runtime);
    drain();
    EXPECT_EQ(runtime->engine().config()->softMasterPercent, 37.0);
    EXPECT_TRUE(runtime->engine().config()->app(player).has_value());
    EXPECT_EQ(savedConfig().softMasterPercent, 37.0);
    EXPECT_TRUE(log.contains("tolvan: the stored configuration can be read again; using it"));
}

// A configuration folder that can be read but not written, made so in a way
// that holds for root too: a folder stands where the lock file belongs.
TEST_F(RuntimeTest, aFolderWhereTheLockCannotBeMadeRunsWithTheStoredSettingsAndIsNeverWrittenOver)
{
    TolvanConfig stored;
    stored.apps = {engagedApp(player, "Player")};
    stored.apps[0].volume = 0.8;
    stored.softMasterPercent = 37.0;
    writeConfig(stored);
    const std::string bytes = kelmar::FileIO::readFile(store->configURL());
    std::filesystem::create_directory(store->lockURL());
    start();
    drain();

    EXPECT_EQ(runtime->engine().config()->softMasterPercent, 37.0);
    ASSERT_TRUE(runtime->engine().config()->app(player));
    EXPECT_EQ(runtime->engine().config()->app(player)->volume, 0.8);
    const auto failed = [&] {
        const auto events = runtime->engine().healthLog();
        return std::count_if(events.begin(), events.end(), [](const HealthEvent& e) {
            return e.kind == "save-failed" && e.detail.rfind("changes cannot be saved: cannot open \"", 0) == 0;
        });
    };
    EXPECT_EQ(failed(), 1) << "said before any change is made";

    std::optional<std::string> failure;
    onQueue([&] {
        runtime->engine().mutateConfig([](TolvanConfig& c) { c.softMasterPercent = 80.0; });
        failure = runtime->persist();
    });
    EXPECT_TRUE(failure);
    time.advance(RuntimePersistence::retryDelay, *runtime);
    EXPECT_EQ(kelmar::FileIO::readFile(store->configURL()), bytes);
    EXPECT_EQ(failed(), 1);
    EXPECT_EQ(runtime->engine().config()->softMasterPercent, 80.0); // in force all the same

    // Once the lock can be made, the change is saved.
    std::filesystem::remove(store->lockURL());
    time.advance(RuntimePersistence::retryDelay, *runtime);
    EXPECT_EQ(savedConfig().softMasterPercent, 80.0);
    EXPECT_EQ(savedConfig().app(player)->volume, 0.8);
}

} // namespace
} // namespace tolvan::test
