#include "TolvanAppModel/LocalFeedUpdater.hpp"
#include "TolvanAppModel/ServiceBootstrap.hpp"

#include "Updates/UpdateArchive.hpp"

#include "ScriptedService.hpp"
#include "Support/Base64.hpp"
#include "Support/FileIO.hpp"
#include "TestSupport/TempDir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace tolvan;
using simulated::bundlesignature::SigningKey;
using simulated::selfupdater::AppcastItem;
using simulated::selfupdater::UpdateUserDriver;

// The application's answers, recorded; relaunches are held when told to.
struct RecordingDelegate : simulated::selfupdater::UpdaterDelegate {
    bool postpone = false;
    std::vector<std::string> events;
    std::function<void()> heldInstall;

    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool standardUserDriverShouldHandleShowingScheduledUpdate(const AppcastItem&, bool) override { return false; }
    void standardUserDriverWillHandleShowingUpdate(bool handle, const AppcastItem& item) override
    {
        events.push_back(std::string(handle ? "show " : "announce ") + item.displayVersionString);
    }
    void standardUserDriverWillFinishUpdateSession() override { events.push_back("finish"); }
    void willInstallUpdate(const AppcastItem& item) override { events.push_back("will install " + item.displayVersionString); }
    void updateSessionDidAbort(const std::string& error) override { events.push_back("abort: " + error); }
    bool shouldPostponeRelaunch(const AppcastItem&, std::function<void()> install) override
    {
        events.push_back("relaunch?");
        if (postpone) heldInstall = std::move(install);
        return postpone;
    }
};

// The framework's window, answering the offer as the test says.
struct RecordingDriver : UpdateUserDriver {
    std::optional<Choice> answer = Choice::install;
    std::vector<std::string> shown;
    void showUpdateFound(const AppcastItem& item, std::function<void(Choice)> reply) override
    {
        shown.push_back("found " + item.displayVersionString);
        if (answer) reply(*answer);
    }
    void showUpdateNotFound(const std::string& text) override { shown.push_back("not found: " + text); }
    void showUpdaterError(const std::string& text) override { shown.push_back("error: " + text); }
    void showInstalling(const AppcastItem& item) override { shown.push_back("installing " + item.displayVersionString); }
    void dismiss() override { shown.push_back("dismiss"); }
};

class LocalFeedTest : public testing::Test {
protected:
    LocalFeedTest()
    {
        ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
        installed = dir.path() / "Applications" / "Tolvan.app";
        writeBundle(installed, "1.0.0", "1", publicKey());
    }
    ~LocalFeedTest() override { ::unsetenv("XDG_DATA_HOME"); }

    std::string publicKey() const { return kelmar::Base64::encode(key.publicKey); }

    // `earlierNames`: the update entries under the names copies of earlier
    // versions wrote.
    void writeBundle(const fs::path& bundle, const std::string& version, const std::string& build,
        const std::string& updateKey, const std::string& identifier = "com.quorvanetlabs.tolvan",
        bool earlierNames = false)
    {
        nlohmann::json info = {{"CFBundleIdentifier", identifier}, {"CFBundleShortVersionString", version},
            {"CFBundleVersion", build}, {earlierNames ? "SUPublicEDKey" : "UpdatePublicKey", updateKey},
            {earlierNames ? "SUFeedURL" : "UpdateFeedURL", "file://" + (dir.path() / "feed" / "feed.json").string()}};
        writeText(bundle / "Contents" / "Info.json", info.dump());
        writeText(bundle / "Contents" / "MacOS" / "Tolvan", "version " + version + "\n");
    }

    // A release in the feed: its archive, signed by `signer` (none: unsigned).
    nlohmann::json release(const std::string& version, const std::string& build, const SigningKey* signer,
        const std::string& contentsVersion = "", const std::string& identifier = "com.quorvanetlabs.tolvan")
    {
        const auto folder = dir.path() / ("release-" + version + "-" + build) / "Tolvan.app";
        writeBundle(folder, contentsVersion.empty() ? version : contentsVersion, build, publicKey(), identifier);
        const auto zip = dir.path() / "feed" / ("Tolvan-" + version + "-" + build + ".zip");
        fs::create_directories(zip.parent_path());
        simulated::selfupdater::writeArchive(folder, zip);
        return {{"title", "Tolvan " + version}, {"shortVersionString", version}, {"version", build},
            {"url", zip.filename().string()}, {"length", fs::file_size(zip)},
            {"edSignature", signer ? simulated::selfupdater::signArchive(zip, *signer) : ""}};
    }

    void writeFeed(const std::vector<nlohmann::json>& items)
    {
        writeText(dir.path() / "feed" / "feed.json", nlohmann::json{{"items", items}}.dump());
    }

    std::unique_ptr<LocalFeedUpdater> makeUpdater()
    {
        LocalFeedUpdater::Environment environment;
        environment.bundlePath = installed;
        environment.readAutomaticChecks = [this] { return storedAutomaticChecks; };
        environment.writeAutomaticChecks = [this](bool on) { storedAutomaticChecks = on; };
        environment.replaceInstalled = replaceInstalledCopy;
        environment.relaunch = [this](const fs::path& bundle) {
            relaunched.push_back(bundle);
            return true;
        };
        environment.terminate = [this] { ++terminations; };
        return std::make_unique<LocalFeedUpdater>(environment, delegate, driver);
    }

    // The person's check, run to its end.
    void check(LocalFeedUpdater& updater)
    {
        updater.checkForUpdates();
        for (int i = 0; i < 4; ++i) {
            updater.waitForWork();
            QCoreApplication::processEvents();
        }
    }

    std::string installedVersionFile() const
    {
        return kelmar::FileIO::readFile(installed / "Contents" / "MacOS" / "Tolvan");
    }

    TempDir dir;
    SigningKey key = SigningKey::generate();
    fs::path installed;
    std::optional<bool> storedAutomaticChecks;
    std::vector<fs::path> relaunched;
    int terminations = 0;
    RecordingDelegate delegate;
    RecordingDriver driver;
};

TEST_F(LocalFeedTest, ASignedNewerReleaseIsStagedVerifiedInstalledAndRelaunched)
{
    writeFeed({release("1.0.5", "2", &key), release("1.1.0", "3", &key), release("0.9.0", "0", &key)});
    auto updater = makeUpdater();
    updater->startUpdater();
    check(*updater);

    EXPECT_EQ(driver.shown, (std::vector<std::string>{"found 1.1.0", "installing 1.1.0", "dismiss"}));
    EXPECT_EQ(delegate.events,
        (std::vector<std::string>{"show 1.1.0", "will install 1.1.0", "relaunch?", "finish"}));
    EXPECT_EQ(installedVersionFile(), "version 1.1.0\n");
    EXPECT_EQ(relaunched, std::vector<fs::path>{installed});
    EXPECT_EQ(terminations, 1);
    // Nothing of the staging is left beside the installed copy, and the
    // old copy went to the Trash.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(installed.parent_path())) beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"Tolvan.app"});
    EXPECT_TRUE(fs::exists(dir.path() / "data" / "Trash" / "files"));
}

// A copy of an earlier version names its feed and key under the earlier
// names; the release it installs names them under the new ones.
TEST_F(LocalFeedTest, ACopyWithTheEarlierEntryNamesFindsAndInstallsARelease)
{
    writeBundle(installed, "1.0.0", "1", publicKey(), "com.quorvanetlabs.tolvan", true);
    writeFeed({release("1.1.0", "3", &key)});
    auto updater = makeUpdater();
    updater->startUpdater();
    check(*updater);

    EXPECT_EQ(driver.shown, (std::vector<std::string>{"found 1.1.0", "installing 1.1.0", "dismiss"}));
    EXPECT_EQ(installedVersionFile(), "version 1.1.0\n");
    const auto info = nlohmann::json::parse(kelmar::FileIO::readFile(installed / "Contents" / "Info.json"));
    EXPECT_EQ(info.value("UpdatePublicKey", ""), publicKey());
    EXPECT_FALSE(info.contains("SUPublicEDKey"));
}

TEST_F(LocalFeedTest, AHeldRelaunchInstallsOnlyWhenTheApplicationRunsTheBlock)
{
    writeFeed({release("1.1.0", "2", &key)});
    delegate.postpone = true;
    auto updater = makeUpdater();
    updater->startUpdater();
    check(*updater);
    ASSERT_TRUE(delegate.heldInstall);
    EXPECT_EQ(installedVersionFile(), "version 1.0.0\n");
    EXPECT_EQ(terminations, 0);
    delegate.heldInstall();
    EXPECT_EQ(installedVersionFile(), "version 1.1.0\n");
    EXPECT_EQ(terminations, 1);
}

TEST_F(LocalFeedTest, NothingIsInstalledFromAReleaseThatFailsAnyCheck)
{
    const auto otherKey = SigningKey::generate();
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"unsigned", [&] { writeFeed({release("1.1.0", "2", nullptr)}); },
            "error: The update to Tolvan 1.1.0 isn't signed; Tolvan won't install it."},
        {"signed by another key", [&] { writeFeed({release("1.1.0", "2", &otherKey)}); },
            "error: The update's signature doesn't match; Tolvan won't install it."},
        {"equal version", [&] { writeFeed({release("1.0.0", "1", &key)}); },
            "not found: Tolvan 1.0.0 (1) is the newest version available."},
        {"older version", [&] { writeFeed({release("0.9.0", "7", &key), release("1.0.0", "0", &key)}); },
            "not found: Tolvan 1.0.0 (1) is the newest version available."},
        {"archive holds another version", [&] { writeFeed({release("1.1.0", "2", &key, "1.0.0")}); },
            "error: The downloaded update isn't the Tolvan the feed announced; it was not installed."},
        {"archive holds another application", [&] { writeFeed({release("1.1.0", "2", &key, "", "com.example.other")}); },
            "error: The downloaded update isn't the Tolvan the feed announced; it was not installed."},
        {"no feed", [&] { fs::remove_all(dir.path() / "feed"); },
            "error: Couldn't read the update feed at " + (dir.path() / "feed" / "feed.json").string() + "."},
    };
    for (const auto& c : cases) {
        driver.shown.clear();
        delegate.events.clear();
        c.prepare();
        auto updater = makeUpdater();
        updater->startUpdater();
        check(*updater);
        ASSERT_FALSE(driver.shown.empty()) << c.name;
        EXPECT_EQ(driver.shown.back(), c.shown) << c.name;
        EXPECT_EQ(installedVersionFile(), "version 1.0.0\n") << c.name;
        EXPECT_TRUE(relaunched.empty()) << c.name;
        EXPECT_EQ(terminations, 0) << c.name;
        EXPECT_TRUE(updater->canCheckForUpdates()) << c.name;
        EXPECT_FALSE(updater->sessionInProgress()) << c.name;
        for (const auto& entry : fs::directory_iterator(installed.parent_path()))
            EXPECT_EQ(entry.path().filename(), "Tolvan.app") << c.name;
    }
}

TEST_F(LocalFeedTest, ABackgroundFindIsAnnouncedAndWaitsForThePerson)
{
    writeFeed({release("1.1.0", "2", &key)});
    driver.answer.reset();
    auto updater = makeUpdater();
    std::vector<std::optional<bool>> canCheck;
    updater->observeCanCheckForUpdates([&](std::optional<bool> value) { canCheck.push_back(value); });
    EXPECT_FALSE(updater->canCheckForUpdates());
    updater->checkForUpdatesInBackground(); // not started: nothing happens
    updater->startUpdater();
    updater->checkForUpdatesInBackground();
    updater->waitForWork();
    QCoreApplication::processEvents();

    EXPECT_EQ(delegate.events, std::vector<std::string>{"announce 1.1.0"});
    EXPECT_TRUE(driver.shown.empty());
    EXPECT_TRUE(updater->sessionInProgress());
    EXPECT_EQ(canCheck, (std::vector<std::optional<bool>>{false, true, false, true}));

    // The person's check shows what was found; Later ends the session.
    driver.answer = UpdateUserDriver::Choice::later;
    check(*updater);
    EXPECT_EQ(driver.shown, (std::vector<std::string>{"found 1.1.0", "dismiss"}));
    EXPECT_EQ(delegate.events.back(), "finish");
    EXPECT_FALSE(updater->sessionInProgress());
    EXPECT_EQ(installedVersionFile(), "version 1.0.0\n");
}

TEST_F(LocalFeedTest, TheAutomaticCheckSettingStartsFromTheBundleAndKeepsThePersonsChoice)
{
    auto updater = makeUpdater();
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    EXPECT_FALSE(updater->automaticallyDownloadsUpdates());
    updater->setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(storedAutomaticChecks, false);
    EXPECT_FALSE(makeUpdater()->automaticallyChecksForUpdates());

    // The bundle's policy, under its names or the earlier ones.
    const auto original = kelmar::FileIO::readFile(installed / "Contents" / "Info.json");
    for (const auto& [install, checks] : {std::pair{"UpdateInstallAutomatically", "UpdateCheckAutomatically"},
             std::pair{"SUAutomaticallyUpdate", "SUEnableAutomaticChecks"}}) {
        auto info = nlohmann::json::parse(original);
        info[install] = true;
        info[checks] = false;
        writeText(installed / "Contents" / "Info.json", info.dump());
        storedAutomaticChecks.reset();
        EXPECT_TRUE(makeUpdater()->automaticallyDownloadsUpdates()) << install;
        EXPECT_FALSE(makeUpdater()->automaticallyChecksForUpdates()) << checks;
    }
}

} // namespace
