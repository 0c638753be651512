#include "ScriptedService.hpp"

#include "TolvanAppModel/LoginItem.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/PermissionStore.hpp"
#include "TolvanAppModel/SetupStatusModel.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"

#include "Support/FileIO.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

using namespace tolvan;
using Kind = SetupCheckState::Kind;

// ---- Rows

TEST(SetupCheckRows, EachRowFollowsItsFacts)
{
    struct Case {
        const char* name;
        std::function<void(SetupFacts&)> change;
        std::size_t row;
        SetupCheckState state;
        std::string button;
        bool disabled;
    };
    const Case cases[] = {
        {"audio not allowed", [](SetupFacts&) {}, 0, {Kind::action, "Permission needed"}, "Allow", false},
        {"audio allowed: nothing to review", [](SetupFacts& f) { f.systemAudioGranted = true; }, 0, {Kind::ready, "Allowed"}, "", false},
        {"audio row works while busy", [](SetupFacts& f) { f.working = true; }, 0, {Kind::action, "Permission needed"}, "Allow", false},
        // An audio system that asks no grant: no permission to show or ask for.
        {"audio system answers", [](SetupFacts& f) { f.systemAudioAsksPermission = false; f.systemAudioGranted = true; }, 0, {Kind::ready, "Working"}, "", false},
        {"audio system away", [](SetupFacts& f) { f.systemAudioAsksPermission = false; }, 0, {Kind::action, "PipeWire not answering"}, "Check Again", false},
        // The microphone needs no grant here, whatever answer is stored.
        {"microphone undecided", [](SetupFacts&) {}, 1, {Kind::ready, "Nothing to allow"}, "", false},
        {"microphone denied", [](SetupFacts& f) { f.microphoneStatus = 2; }, 1, {Kind::ready, "Nothing to allow"}, "", false},
        {"microphone allowed", [](SetupFacts& f) { f.microphoneStatus = 3; }, 1, {Kind::ready, "Nothing to allow"}, "", false},
        // The keys row says how far the keys reach, never a permission to open.
        {"keys on X11", [](SetupFacts& f) { f.keyReach = KeyReach::everywhere; }, 2, {Kind::ready, "Working"}, "", false},
        {"keys granted by the portal", [](SetupFacts& f) { f.keyReach = KeyReach::desktopShortcuts; }, 2, {Kind::ready, "Granted"}, "", false},
        {"portal asking", [](SetupFacts& f) { f.keyReach = KeyReach::confirming; }, 2, {Kind::action, "Waiting for you"}, "", false},
        {"no system-wide keys", [](SetupFacts&) {}, 2, {Kind::optional, "Tolvan windows only"}, "", false},
        {"a stored trust changes nothing", [](SetupFacts& f) { f.accessibilityGranted = true; }, 2, {Kind::optional, "Tolvan windows only"}, "", false},
        {"service down, no agent", [](SetupFacts&) {}, 3, {Kind::action, "Needs repair"}, "Repair", false},
        {"service down, agent installed", [](SetupFacts& f) { f.serviceAgentInstalled = true; }, 3, {Kind::action, "Starting"}, "Repair", false},
        {"repair running", [](SetupFacts& f) { f.working = true; }, 3, {Kind::action, "Needs repair"}, "Working…", true},
        {"service running", [](SetupFacts& f) { f.serviceConnected = true; }, 3, {Kind::ready, "Running"}, "Repair", true},
        {"login off", [](SetupFacts&) {}, 4, {Kind::optional, "Off"}, "Turn On", false},
        {"login on", [](SetupFacts& f) { f.loginItemEnabled = true; }, 4, {Kind::ready, "On"}, "Turn Off", false},
    };
    for (const auto& c : cases) {
        SetupFacts facts;
        c.change(facts);
        const auto rows = setupCheckRows(facts);
        ASSERT_EQ(rows.size(), 5u) << c.name;
        EXPECT_EQ(rows[2].title, "Hot keys and volume keys");
        EXPECT_EQ(rows[c.row].state, c.state) << c.name;
        EXPECT_EQ(rows[c.row].buttonTitle, c.button) << c.name;
        EXPECT_EQ(rows[c.row].buttonDisabled, c.disabled) << c.name;
    }
}

TEST(SetupCheckRows, TheImportRowSitsBeforeStartAtLoginAndNeverCallsAFailureImported)
{
    struct Case {
        const char* name;
        std::string summary;
        bool failed, connected, working;
        SetupCheckState state;
        std::string button;
        bool disabled;
    };
    const Case cases[] = {
        {"nothing imported yet", "", false, true, false, {Kind::action, "Found"}, "Import", false},
        {"imported", "Imported 2 apps.", false, true, false, {Kind::ready, "Imported"}, "Import Again", false},
        {"import failed", "There are no SoundSource settings to import.", true, true, false, {Kind::action, "Failed"},
         "Import Again", false},
        {"service rejected", "Nothing was changed because the audio service rejected the import.", true, true, false,
         {Kind::action, "Failed"}, "Import Again", false},
        {"service down", "", false, false, false, {Kind::action, "Found"}, "Import", true},
        {"busy", "", false, true, true, {Kind::action, "Found"}, "Import", true},
    };
    for (const auto& c : cases) {
        SetupFacts facts;
        facts.soundSourceAppsFound = 3;
        facts.importSummary = c.summary;
        facts.importFailed = c.failed;
        facts.serviceConnected = c.connected;
        facts.working = c.working;
        const auto rows = setupCheckRows(facts);
        ASSERT_EQ(rows.size(), 6u) << c.name;
        EXPECT_EQ(rows[3].title, "Audio service");
        EXPECT_EQ(rows[5].title, "Start at login");
        EXPECT_EQ(rows[4].title, "Bring over SoundSource");
        EXPECT_EQ(rows[4].detail, "Copy 3 app levels, mutes, EQ and exclusions. Never its license.");
        EXPECT_EQ(rows[4].state, c.state) << c.name;
        EXPECT_EQ(rows[4].buttonTitle, c.button) << c.name;
        EXPECT_EQ(rows[4].buttonDisabled, c.disabled) << c.name;
    }
}

// The service row says what the last Repair did while the service is as
// the repair left it.
TEST(SetupCheckRows, TheServiceRowTellsWhatRepairDid)
{
    const std::string usual = "Runs controls locally between app launches.";
    const std::string notPackaged = repairReport(RepairOutcome::notPackaged);
    const std::string started = repairReport(RepairOutcome::started);
    struct Case {
        const char* name;
        std::string report;
        bool answered, connected, working;
        std::string detail;
    };
    const Case cases[] = {
        {"no repair yet", "", false, false, false, usual},
        {"repair failed, service still down", notPackaged, false, false, false, notPackaged},
        {"repair failed, service came back since", notPackaged, false, true, false, usual},
        {"repair started the service", started, true, true, false, started},
        {"started, then the service went away", started, true, false, false, usual},
        {"a new repair runs", notPackaged, false, false, true, usual},
    };
    for (const auto& c : cases) {
        SetupFacts facts;
        facts.repairReport = c.report;
        facts.repairAnswered = c.answered;
        facts.serviceConnected = c.connected;
        facts.working = c.working;
        EXPECT_EQ(setupCheckRows(facts)[3].detail, c.detail) << c.name;
    }
}

TEST(SetupCheckRows, BadgesCarryTheirSymbolsAndColours)
{
    EXPECT_STREQ((SetupCheckState{Kind::ready, ""}.symbol()), "checkmark.circle.fill");
    EXPECT_STREQ((SetupCheckState{Kind::action, ""}.symbol()), "exclamationmark.circle.fill");
    EXPECT_STREQ((SetupCheckState{Kind::optional, ""}.symbol()), "minus.circle");
    EXPECT_STREQ((SetupCheckState{Kind::ready, ""}.colorToken()), "meterGreen");
    EXPECT_STREQ((SetupCheckState{Kind::action, ""}.colorToken()), "signal");
    EXPECT_STREQ((SetupCheckState{Kind::optional, ""}.colorToken()), "faint");
}

// ---- Model

namespace {

// A client whose service answers every status poll, and ports whose facts
// and answers the test sets and whose calls it records.
class SetupStatusModelTest : public ::testing::Test {
protected:
    SetupStatusModelTest()
    {
        TolvanClient::Environment environment;
        environment.storeBase = home.path() / "Tolvan";
        environment.send = [state = service](const TolvanRequest& request, double) -> TolvanReply {
            if (!state->up) throw std::runtime_error("no service");
            if (request.is<TolvanRequest::ImportConfiguration>())
                return TolvanReply{state->importAccepted, "", std::nullopt, std::nullopt};
            return TolvanReply{true, "", TolvanStatus{}, std::nullopt};
        };
        environment.now = [] { return 0.0; };
        environment.interfaceStyle = [] { return std::string(); };
        environment.importer = [](const TolvanConfig& base, const AutoDirectList& list) {
            return SoundSourceImportOutcome{.config = base, .autoDirect = list, .importedApps = 2};
        };
        environment.pollsOnTimer = false;
        client = std::make_unique<TolvanClient>(std::move(environment));
        spinUntil([&] { return !client->refreshInFlight(); });
    }

    SetupStatusModel::Ports ports()
    {
        SetupStatusModel::Ports p;
        p.systemAudioGranted = [this] { ++reads; return audioGranted; };
        p.systemAudioAsksPermission = [this] { return asksPermission; };
        p.primeSystemAudio = [this](std::function<void()> completion) { primes.push_back(std::move(completion)); };
        p.microphoneStatus = [this] { return micStatus; };
        p.requestMicrophoneAccess = [this](std::function<void(bool)> answer) {
            ++micRequests;
            // Answered on another thread, as the system does.
            std::thread([answer] { answer(true); }).join();
        };
        p.accessibilityTrusted = [this](bool prompt) {
            prompts.push_back(prompt);
            return trusted;
        };
        p.keyReach = [this] { return reach; };
        p.loginItemEnabled = [this] { return loginOn; };
        p.setLoginItem = [this](bool on) {
            loginCalls.push_back(on);
            if (loginAccepted) loginOn = on;
            return loginAccepted;
        };
        p.runsFromMount = [this] { return mounted; };
        p.serviceAgentInstalled = [this] { return agentInstalled; };
        p.repairService = [this] { ++repairs; return repairResult.load(); };
        p.soundSourceAppCount = [this] { return appsFound; };
        p.openURL = [this](const std::string& url) { urls.push_back(url); };
        p.runInBackground = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
        p.runOnMainAfter = [this](double seconds, std::function<void()> work) {
            delays.push_back(seconds);
            postToMainQueue(std::move(work));
        };
        p.refreshesOnTimer = false;
        return p;
    }

    static void postToMainQueue(std::function<void()> work)
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }

    void connect()
    {
        service->up = true;
        client->refresh();
        ASSERT_TRUE(spinUntil([&] { return client->connected(); }));
    }

    TempDir home;
    std::unique_ptr<TolvanClient> client;
    // What the service answers. The client sends on threads of its own that
    // may still be sending when the test has ended, so they share this.
    struct ServiceState {
        std::atomic<bool> up{false};
        std::atomic<bool> importAccepted{true};
    };
    std::shared_ptr<ServiceState> service = std::make_shared<ServiceState>();
    bool audioGranted = false, trusted = false, loginOn = false, loginAccepted = true, agentInstalled = false, mounted = false;
    int micStatus = 0, micRequests = 0, repairs = 0, reads = 0;
    // What Repair did; read on the repair's own thread.
    std::atomic<RepairOutcome> repairResult{RepairOutcome::started};
    KeyReach reach = KeyReach::windowsOnly;
    std::int64_t appsFound = 0;
    std::vector<std::function<void()>> primes;
    bool asksPermission = true;
    std::vector<bool> prompts, loginCalls;
    std::vector<std::string> urls;
    std::vector<double> delays;
};

const std::string pane = "x-apple.systempreferences:com.apple.preference.security?";

} // namespace

TEST_F(SetupStatusModelTest, CreationReadsEveryFactAndEachRefreshAnnouncesEveryWrite)
{
    audioGranted = true;
    micStatus = 2;
    trusted = true;
    loginOn = true;
    agentInstalled = true;
    appsFound = 4;
    SetupStatusModel model(client.get(), ports());
    EXPECT_TRUE(model.systemAudioGranted());
    EXPECT_EQ(model.microphoneStatus(), 2);
    EXPECT_TRUE(model.accessibilityGranted());
    EXPECT_TRUE(model.loginItemEnabled());
    EXPECT_TRUE(model.serviceAgentInstalled());
    EXPECT_FALSE(model.serviceConnected());
    EXPECT_EQ(model.soundSourceAppsFound(), 4);
    EXPECT_FALSE(model.working());
    EXPECT_TRUE(std::all_of(prompts.begin(), prompts.end(), [](bool p) { return !p; })) << "a refresh never prompts";

    int announced = 0;
    QObject::connect(&model, &SetupStatusModel::changed, [&] { ++announced; });
    model.refresh();
    EXPECT_EQ(announced, 7) << "one announcement per fact, changed or not";

    connect();
    model.refresh();
    EXPECT_TRUE(model.serviceConnected());
    client.reset();
    model.refresh();
    EXPECT_FALSE(model.serviceConnected()) << "a client that is gone reads as not connected";
}

// The keys row follows how far the keys reach as the desktop changes its
// answer (the portal asking, then granted); the stored answers stay read.
TEST_F(SetupStatusModelTest, TheKeysRowFollowsTheDesktopsAnswer)
{
    trusted = true;
    SetupStatusModel model(client.get(), ports());
    EXPECT_EQ(model.rows()[2].state.text, "Tolvan windows only");
    EXPECT_TRUE(model.accessibilityGranted()) << "the stored answer is still read for the others";
    for (const auto& [now, badge] : {std::pair{KeyReach::confirming, "Waiting for you"},
             std::pair{KeyReach::desktopShortcuts, "Granted"}, std::pair{KeyReach::everywhere, "Working"}}) {
        reach = now;
        model.refresh();
        EXPECT_EQ(model.keyReach(), now);
        EXPECT_EQ(model.rows()[2].state.text, badge);
    }
}

TEST_F(SetupStatusModelTest, TheTimerRefreshesEverySecondUntilTheViewLeaves)
{
    auto p = ports();
    p.refreshesOnTimer = true;
    SetupStatusModel model(client.get(), p);
    EXPECT_TRUE(model.timerRunning());
    const int before = reads;
    ASSERT_TRUE(spinUntil([&] { return reads >= before + 1; }, 3));
    model.stopTimer();
    EXPECT_FALSE(model.timerRunning());
    spinFor(0.05);
    const int stopped = reads;
    spinFor(1.3);
    EXPECT_EQ(reads, stopped);
}

TEST_F(SetupStatusModelTest, PermissionActionsOpenTheirPanesAndAskOnlyWhenUndecided)
{
    SetupStatusModel model(client.get(), ports());

    // Microphone undecided: the system is asked once, and the answer (from
    // another thread) brings a refresh on the main thread.
    micStatus = 0;
    model.refresh();
    model.requestMicrophone();
    EXPECT_EQ(micRequests, 1);
    EXPECT_TRUE(urls.empty());
    micStatus = 3;
    ASSERT_TRUE(spinUntil([&] { return model.microphoneStatus() == 3; }));

    for (int status : {1, 2, 3}) {
        micStatus = status;
        model.refresh();
        urls.clear();
        model.requestMicrophone();
        EXPECT_EQ(micRequests, 1) << status;
        EXPECT_EQ(urls, std::vector<std::string>{pane + "Privacy_Microphone"}) << status;
    }

    // Accessibility: prompt, pane and refresh, trusted or not.
    for (bool already : {false, true}) {
        trusted = already;
        prompts.clear();
        urls.clear();
        model.requestAccessibility();
        EXPECT_EQ(prompts.front(), true);
        EXPECT_EQ(urls, std::vector<std::string>{pane + "Privacy_Accessibility"});
        EXPECT_EQ(model.accessibilityGranted(), already);
    }
}

TEST_F(SetupStatusModelTest, TheSystemAudioProbeHoldsWorkingUntilTheFirstCompletion)
{
    audioGranted = true;
    SetupStatusModel model(client.get(), ports());
    model.requestSystemAudio();
    EXPECT_EQ(urls, std::vector<std::string>{pane + "Privacy_ScreenCapture"});
    EXPECT_TRUE(primes.empty()) << "allowed already: no probe";
    EXPECT_FALSE(model.working());

    audioGranted = false;
    model.refresh();
    model.requestSystemAudio();
    model.requestSystemAudio();
    ASSERT_EQ(primes.size(), 2u);
    EXPECT_TRUE(model.working());
    audioGranted = true;
    primes[0]();
    EXPECT_FALSE(model.working()) << "one flag: the first completion clears it";
    EXPECT_TRUE(model.systemAudioGranted());

    // A completion after the window closed touches nothing.
    auto late = primes[1];
    {
        SetupStatusModel gone(client.get(), ports());
    }
    late();
}

TEST_F(SetupStatusModelTest, WithoutAGrantToAskForTheSystemAudioButtonOnlyLooksAgain)
{
    asksPermission = false;
    SetupStatusModel model(client.get(), ports());
    EXPECT_EQ(model.rows()[0].state, (SetupCheckState{Kind::action, "PipeWire not answering"}));
    audioGranted = true;
    model.requestSystemAudio();
    EXPECT_TRUE(urls.empty()) << "no privacy page poses as a permission";
    EXPECT_TRUE(primes.empty()) << "no probe: nothing to prompt";
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.rows()[0].state, (SetupCheckState{Kind::ready, "Working"}));
}

TEST_F(SetupStatusModelTest, RepairRunsInTheBackgroundThenPollsAndRefreshes)
{
    SetupStatusModel model(client.get(), ports());
    model.repairService();
    EXPECT_TRUE(model.working());
    EXPECT_EQ(model.rows()[3].buttonTitle, "Working…");
    ASSERT_TRUE(spinUntil([&] { return !model.working(); }));
    EXPECT_EQ(repairs, 1);
    EXPECT_EQ(delays, std::vector<double>{0.4});
    // A repair that could not start the service says why on its row.
    repairResult = RepairOutcome::notPackaged;
    model.repairService();
    ASSERT_TRUE(spinUntil([&] { return repairs == 2 && !model.working(); }));
    EXPECT_EQ(model.rows()[3].detail, repairReport(RepairOutcome::notPackaged));
    delays.clear();

    // Closed before the repair ends: the repair finishes, nothing is touched.
    auto gone = std::make_unique<SetupStatusModel>(client.get(), ports());
    gone->repairService();
    gone.reset();
    ASSERT_TRUE(spinUntil([&] { return repairs == 3 && delays.size() == 1; }));
    spinFor(0.05);
}

TEST_F(SetupStatusModelTest, ImportNeedsTheServiceAndAFailureNeverReadsImported)
{
    appsFound = 2;
    SetupStatusModel model(client.get(), ports());
    model.importSoundSource();
    EXPECT_FALSE(model.working()) << "not connected: nothing changes";
    EXPECT_TRUE(client->soundSourceImportSummary().empty());

    connect();
    model.refresh();
    service->importAccepted = false;
    model.importSoundSource();
    EXPECT_TRUE(model.working());
    ASSERT_TRUE(spinUntil([&] { return !model.working(); }));
    EXPECT_EQ(model.rows()[4].state, (SetupCheckState{Kind::action, "Failed"}));
    EXPECT_EQ(model.rows()[4].buttonTitle, "Import Again");

    service->importAccepted = true;
    model.importSoundSource();
    ASSERT_TRUE(spinUntil([&] { return !model.working(); }));
    EXPECT_EQ(client->soundSourceImportSummary().rfind("Imported 2 apps.", 0), 0u);
    EXPECT_EQ(model.rows()[4].state, (SetupCheckState{Kind::ready, "Imported"}));
}

TEST_F(SetupStatusModelTest, StartAtLoginSavesTheAcceptedChangeAndReportsARefusalOnce)
{
    SetupStatusModel model(client.get(), ports());
    model.perform(SetupAction::toggleLoginItem);
    EXPECT_EQ(loginCalls, std::vector<bool>{true});
    EXPECT_TRUE(client->localConfig().startAtLogin);
    EXPECT_TRUE(TolvanConfigStore(home.path() / "Tolvan").load().startAtLogin);
    EXPECT_TRUE(model.loginItemEnabled());

    loginAccepted = false;
    int announced = 0;
    QObject::connect(client.get(), &TolvanClient::changed, [&] { ++announced; });
    model.setLoginItem(false);
    model.setLoginItem(false);
    EXPECT_EQ(client->lastError(), LoginItem::changeFailedMessage);
    EXPECT_TRUE(client->lastErrorCameFromControl());
    EXPECT_EQ(announced, 1) << "the same text is announced once";
    EXPECT_TRUE(model.loginItemEnabled()) << "the row shows the real registration";
    EXPECT_TRUE(TolvanConfigStore(home.path() / "Tolvan").load().startAtLogin) << "nothing written";

    // From removable media or an AppImage it says why, as Repair does.
    mounted = true;
    model.setLoginItem(true);
    EXPECT_EQ(client->lastError(), LoginItem::mountedCopyMessage);
}

TEST(PermissionStore, DefaultsUntilWrittenAndKeepsItsFileOwnerOnly)
{
    TempDir home;
    const auto file = home.path() / "tolvan" / "permissions.json";
    PermissionStore store(file, false);
    EXPECT_FALSE(store.accessibilityTrusted());
    EXPECT_EQ(store.microphoneStatus(), CaptureAuthorization::notDetermined);
    EXPECT_TRUE(PermissionStore(file, true).accessibilityTrusted());

    store.setMicrophoneStatus(CaptureAuthorization::denied);
    store.setAccessibilityTrusted(true);
    EXPECT_EQ(store.microphoneStatus(), 2);
    EXPECT_TRUE(PermissionStore(file, false).accessibilityTrusted());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::ofstream(file) << "not json";
    EXPECT_EQ(store.microphoneStatus(), 0) << "an unreadable file reads as the defaults";
    store.setMicrophoneStatus(9);
    EXPECT_EQ(store.microphoneStatus(), 9) << "other raw values are kept";
}

// Only the store's own two answers are read and written back: a record
// padded with deeply nested data does not grow at the next write.
TEST(PermissionStore, KeepsOnlyItsOwnAnswers)
{
    TempDir home;
    const auto file = home.path() / "permissions.json";
    std::string padded = "{\"accessibility\": true, \"extra\": ";
    padded += std::string(400, '[') + std::string(400, ']') + "}";
    std::ofstream(file) << padded;
    PermissionStore store(file, false);
    EXPECT_TRUE(store.accessibilityTrusted());
    store.setMicrophoneStatus(CaptureAuthorization::authorized);
    EXPECT_EQ(nlohmann::json::parse(kelmar::FileIO::readFile(file)),
        (nlohmann::json{{"accessibility", true}, {"microphone", 3}}));
}
