// The mixer panel's derivations: which applications it lists, its keyboard
// commands, the banner, header, footer, system rows, strips and lists.

#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/MuteAll.hpp"
#include "TolvanAppModel/PanelRequests.hpp"
#include "TolvanAppModel/SoundTrailClock.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "MixerPanelTestData.hpp"
#include "TestSupport/LiveApps.hpp"
#include "TestSupport/TempDir.hpp"

#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tolvan;
using namespace tolvan::testdata;

namespace {

// ---- Order mode

TEST(OrderMode, OnlyExactlyCustomIsTheCustomOrderAndTheMigrationRunsOnce)
{
    EXPECT_EQ(AppOrderModes::fromStored("custom"), AppOrderMode::custom);
    for (const char* other : {"live", "Custom", "", "CUSTOM", "anything"})
        EXPECT_EQ(AppOrderModes::fromStored(other), AppOrderMode::live) << other;
    EXPECT_EQ(AppOrderModes::fromRawValue("Custom"), std::nullopt);
    EXPECT_EQ(AppOrderModes::fromRawValue("custom"), AppOrderMode::custom);

    TempDir folder;
    UserDefaults defaults((folder.path() / "defaults.ini").string());
    EXPECT_EQ(AppOrderModes::stored(defaults), "live");
    AppOrderModes::store(defaults, "custom");
    AppOrderModes::migrate(defaults);
    EXPECT_EQ(AppOrderModes::stored(defaults), "live") << "the first migration resets to live";
    EXPECT_EQ(defaults.integerForKey(AppOrderModes::generationKey), 2);
    AppOrderModes::store(defaults, "custom");
    AppOrderModes::migrate(defaults);
    EXPECT_EQ(AppOrderModes::stored(defaults), "custom") << "generation 2 keeps the user's choice";
}

TEST(OrderMode, VisibleAppsFollowTheListPolicyInBothModes)
{
    TolvanStatus status;
    EXPECT_TRUE(visibleApps(status, AppOrderMode::live).empty());
    EXPECT_TRUE(visibleApps(status, AppOrderMode::custom).empty());

    auto hidden = panelApp("com.example.daemon", "Daemon", true);
    hidden.isUserApp = false; // the policy never shows it
    auto idle = panelApp("com.example.idle", "Idle");
    idle.isRunning = false;
    idle.audioCapable = true;
    auto b = panelApp("com.example.b", "Bravo", true);
    b.displayRank = 2;
    auto a = panelApp("com.example.a", "Alpha");
    a.displayRank = 1;
    status.apps = {hidden, idle, b, a};

    EXPECT_EQ(ids(visibleApps(status, AppOrderMode::custom)),
              (std::vector<std::string>{"com.example.a", "com.example.b", "com.example.idle"}));
    // Live lists the running or playing ones only, in the same display order.
    EXPECT_EQ(ids(visibleApps(status, AppOrderMode::live)),
              (std::vector<std::string>{"com.example.a", "com.example.b"}));
}

// ---- Panel root keyboard commands

TEST(PanelKeyboard, MovingTheSelectionClampsAndStartsAtTheFirstRow)
{
    const std::vector<std::string> listed{"a", "b", "c"};
    struct Case {
        std::optional<std::string> selected;
        int step;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {std::nullopt, -1, "a"}, {std::nullopt, +1, "a"}, {"gone", +1, "a"}, {"gone", -1, "a"},
        {"c", +1, "c"},          {"a", -1, "a"},          {"a", +1, "b"},    {"c", -1, "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(movedSelection(listed, c.selected, c.step), c.expected)
            << c.selected.value_or("none") << " step " << c.step;
    EXPECT_EQ(movedSelection({}, std::string("a"), 1), std::nullopt);
}

TEST(PanelKeyboard, FavouritesFollowTheVisibleOrderNotTheirRank)
{
    TolvanStatus status;
    auto x = panelApp("x", "X");
    x.displayRank = 1;
    auto y = panelApp("y", "Y");
    y.displayRank = 2;
    auto z = panelApp("z", "Z");
    z.displayRank = 3;
    auto w = panelApp("w", "W"); // no stored record: never a favourite
    w.displayRank = 4;
    status.apps = {z, y, x, w};
    TolvanConfig config;
    config.apps = {record("z", true, 1), record("x", true, 3), record("y", true, 2)};
    const auto favs = favorites(status, config, AppOrderMode::custom);
    EXPECT_EQ(favs, (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(favoriteShortcut(favs, 1), "x");
    EXPECT_EQ(favoriteShortcut(favs, 3), "z");
    EXPECT_EQ(favoriteShortcut(favs, 5), std::nullopt);
    EXPECT_EQ(favoriteShortcut(favs, 0), std::nullopt);
}

TEST(PanelKeyboard, ChainBypassOfAnAppWithoutARecord)
{
    const auto chain = chainBypassToggled(kelmar::ChainSettings::empty());
    EXPECT_TRUE(chain.bypassed);
    EXPECT_TRUE(chain.slots.empty());
    EXPECT_EQ(chain.overdrive, kelmar::ChainSettings::empty().overdrive);
    EXPECT_FALSE(chainBypassToggled(chain).bypassed);
}

// ---- Banners

TEST(ServiceBanners, FailureTextFirstThenEveryAppWithAControlIssueInStatusOrder)
{
    auto a = panelApp("a", "A");
    a.controlIssue = "tap failed";
    auto b = panelApp("b", "B");
    b.controlIssue = ""; // present but empty still counts
    auto c = panelApp("c", "C");
    const std::vector<AppLiveStatus> apps{a, c, b};
    EXPECT_EQ(errorBannerMessage("Couldn't apply that change.", apps), "Couldn't apply that change.");
    EXPECT_EQ(errorBannerMessage("", apps),
              "Audio control unavailable for A, B. Tolvan is retrying; these apps may play at their own volume.");
    EXPECT_EQ(errorBannerMessage("", {c}), "");
}

// While the service does not answer the banner says what holds the apps:
// the last run's workers, until a next run takes them over or for a few
// seconds in case one comes; once they let go, the system's normal path,
// where those that were muted stay muted.
TEST(ServiceBanners, TheOfflineBannerSaysWhatHoldsTheApps)
{
    using State = ServicePresence::State;
    EXPECT_EQ(serviceBanner(true, State::answering, false), std::nullopt);
    EXPECT_EQ(serviceBanner(true, State::restarting, false), std::nullopt) << "the header says it";
    const auto restarting = serviceBanner(false, State::restarting, true);
    ASSERT_TRUE(restarting);
    EXPECT_EQ(restarting->title, "Tolvan's audio service is restarting");
    EXPECT_EQ(restarting->body, "Your apps stay as you set them, muted ones muted, while it restarts.");
    EXPECT_FALSE(restarting->repair) << "a next run is on its way";
    const auto holding = serviceBanner(false, State::holding, true);
    ASSERT_TRUE(holding);
    EXPECT_EQ(holding->title, "Tolvan's audio service stopped");
    EXPECT_EQ(holding->body, "Your apps stay as you set them, muted ones muted, for a few seconds in case it restarts.");
    EXPECT_EQ(holding->accessibility, holding->title + ". " + holding->body);
    EXPECT_TRUE(holding->repair);
    EXPECT_EQ(serviceBanner(false, State::gone, false),
              (ServiceBanner{BannerTexts::offlineTitle, BannerTexts::offlineBody, BannerTexts::offlineAccessibility, true}));
    const auto goneMuted = serviceBanner(false, State::gone, true);
    ASSERT_TRUE(goneMuted);
    EXPECT_EQ(goneMuted->title, BannerTexts::offlineTitle);
    EXPECT_EQ(goneMuted->body.find("Nothing is muted"), std::string::npos);
    EXPECT_NE(goneMuted->body.find("the apps you muted stay muted"), std::string::npos);
}

// A service that runs an older version than the one installed (its status
// says a restart is due) has a notice over the panel and every window for as
// long as it answers, with Restart Service where this copy restarts it, and
// otherwise the words of where to restart it.
TEST(ServiceBanners, AnUpdateUnderARunningServiceSaysARestartIsDueAndHow)
{
    struct Case {
        const char* name;
        bool connected, restartDue, restartable;
        std::optional<RestartDueNotice> notice;
    };
    const std::string title = BannerTexts::restartDueTitle;
    const Case cases[] = {
        {"no update", true, false, true, std::nullopt},
        {"updated, an installed copy", true, true, true,
         RestartDueNotice{title, BannerTexts::restartDueBody, title + ". " + BannerTexts::restartDueBody, true}},
        {"updated, a copy that runs no service", true, true, false,
         RestartDueNotice{title, BannerTexts::restartDueElsewhereBody,
                          title + ". " + BannerTexts::restartDueElsewhereBody, false}},
        {"updated, the service not answering (the offline banner says that)", false, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restartDueNotice(c.connected, c.restartDue, c.restartable), c.notice);
    }
    EXPECT_EQ(title, "Tolvan was updated");
    EXPECT_EQ(std::string(BannerTexts::restartDueBody).rfind("Restart the service to use the new version.", 0), 0u);
    EXPECT_FALSE(restartsService("/work/build/apps/tolvan/Sources/TolvanApp/Tolvan")) << "a development copy";
    EXPECT_EQ(restartReport(RepairOutcome::started), "Restarted the audio service.");
    EXPECT_EQ(restartReport(RepairOutcome::notPackaged), repairReport(RepairOutcome::notPackaged));
}

// ---- Header

TEST(HeaderBar, StatusPillTestsTheServiceFirst)
{
    using State = ServicePresence::State;
    TolvanStatus status;
    EXPECT_EQ(statusPill(State::answering, status), (StatusPill{Tokens::meterGreen(), "all direct"}));
    // A next run's status before it took the apps over says it controls
    // none, while the last run's workers hold them.
    EXPECT_EQ(statusPill(State::restarting, status), (StatusPill{Tokens::meterAmber(), "restarting"}));
    status.anyEngaged = true;
    status.engagedCount = 1;
    EXPECT_EQ(statusPill(State::answering, status), (StatusPill{Tokens::signal(), "1 active"}));
    EXPECT_EQ(statusPill(State::holding, status), (StatusPill{Tokens::meterRed(), "offline"}));
    EXPECT_EQ(statusPill(State::gone, status), (StatusPill{Tokens::meterRed(), "offline"}));
}

TEST(HeaderBar, BypassFollowsThePendingTargetAndTheWarningNamesThreeMutedApps)
{
    EXPECT_TRUE(isBypassed(true, false));
    EXPECT_FALSE(isBypassed(false, true));
    EXPECT_TRUE(isBypassed(std::nullopt, true));
    EXPECT_EQ(bypassAllLook(true).text, "BYPASSED");
    EXPECT_EQ(bypassAllLook(true).fill, Tokens::meterGreen());
    EXPECT_EQ(bypassAllLook(false).text, "BYPASS ALL");

    TolvanStatus status;
    status.stageMode = true;
    EXPECT_EQ(bypassConsequence(status), std::nullopt);
    std::vector<std::string> names{"One", "Two", "Three", "Four", "Five"};
    for (const auto& n : names) {
        auto a = panelApp(n, n);
        a.muted = true;
        status.apps.push_back(a);
    }
    status.apps.insert(status.apps.begin() + 1, panelApp("quiet", "Quiet"));
    auto line = bypassConsequence(status);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "Bypassed: One, Two, Three and 2 more can be heard until you turn bypass off.");
    EXPECT_EQ(line->accessibility, "Warning: while bypassed, 5 muted app(s) can be heard.");

    status.apps.resize(3); // One, Quiet, Two
    EXPECT_EQ(bypassConsequence(status)->text, "Bypassed: One, Two can be heard until you turn bypass off.");
    status.stageMode = false;
    EXPECT_EQ(bypassConsequence(status), std::nullopt);
}

TEST(HeaderBar, MuteAllAndWindowButtonsFollowTheirState)
{
    const auto muted = muteAllLook(true);
    EXPECT_EQ(muted.text, "UNMUTE ALL");
    EXPECT_EQ(muted.symbol, "speaker.wave.2.fill");
    EXPECT_EQ(muted.fill, Tokens::meterRed());
    EXPECT_EQ(muteAllLook(false).text, "MUTE ALL");
    EXPECT_EQ(muteAllLook(false).accessibility, "Mute all");
    EXPECT_EQ(pinLook(true).symbol, "pin.fill");
    EXPECT_EQ(pinLook(false).accessibility, "Open Tolvan as a floating window");
    EXPECT_EQ(fullScreenLook(true).help, "Exit full screen (Ctrl+Super+F)");
    EXPECT_EQ(fullScreenLook(false).symbol, "arrow.up.left.and.arrow.down.right");
}

// ---- Footer

TEST(FooterBar, SmartLightsOnlyForItsFourSwitches)
{
    SmartSettings smart;
    EXPECT_FALSE(anySmartOn(smart));
    smart.followMeBackgroundPercent = 40;
    EXPECT_FALSE(anySmartOn(smart));
    smart.loudnessGuard = true;
    EXPECT_TRUE(anySmartOn(smart));
}

TEST(FooterBar, SceneEntriesPreferSavedFilesAndTheHandlerDropsOnlyThePrefix)
{
    auto entries = sceneEntries({}, {});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (StableMenuEntry{"scenes-heading", "No Scenes saved yet", StableMenuEntry::Kind::heading,
                                           false, false}));
    EXPECT_EQ(entries[2].id, "organize");
    EXPECT_EQ(entries[2].title, "Save or Organise Scenes\u2026");

    entries = sceneEntries({}, {"Evening"});
    EXPECT_EQ(entries[0].title, "Load a Scene");
    EXPECT_EQ(entries[1].id, "scene:Evening");

    QuickConfig q;
    q.name = "Files first";
    entries = sceneEntries({q}, {"Evening"});
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].title, "Files first");

    EXPECT_EQ(sceneChoice("scene:scene:odd"), (FooterChoice{FooterCommand::loadScene, "scene:odd"}));
    EXPECT_EQ(sceneChoice("organize").command, FooterCommand::organize);
    for (const char* ignored : {"scenes-heading", "scenes-divider", "version", ""})
        EXPECT_EQ(sceneChoice(ignored).command, FooterCommand::none) << ignored;
}

TEST(FooterBar, MoreEntriesFollowStageModeAndTheUpdater)
{
    auto entries = moreEntries(false, std::nullopt, versionLabel("1.2", std::nullopt));
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0].title, "Bypass All (Tolvan stops completely; muted apps become audible)");
    EXPECT_EQ(entries[5].title, "Check for Updates\u2026");
    EXPECT_EQ(entries[6], (StableMenuEntry{"version", "Tolvan 1.2 (-)", StableMenuEntry::Kind::heading, false, false}));
    EXPECT_EQ(entries[8].title, "Quit Tolvan & Stop Audio Service");
    entries = moreEntries(true, std::string("2.0"), "v");
    EXPECT_EQ(entries[0].title, "Turn off Bypass All (restore every setting)");
    EXPECT_EQ(entries[5].title, "Update available \u2014 2.0\u2026");
    // A copy the package manager updates offers no check of its own.
    entries = moreEntries(false, std::nullopt, "v", true);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.id == "updates"; }), 0);
    EXPECT_EQ(entries.size(), 8u);
    EXPECT_EQ(moreChoice("bypass").command, FooterCommand::bypass);
    EXPECT_EQ(moreChoice("quit").command, FooterCommand::quit);
    EXPECT_EQ(moreChoice("version").command, FooterCommand::none);
    EXPECT_EQ(addAppLook(true).text, "Done");
    EXPECT_EQ(addAppLook(false).symbol, "plus");
}

// ---- System output row

TEST(SystemOutputRow, ReadoutSampleRateAndSwitchLine)
{
    EXPECT_EQ(outputPercent(0.756, false), "76%");
    EXPECT_EQ(outputPercent(0.756, true), "0%");
    EXPECT_EQ(outputPercent(std::nan(""), false), "0%");
    const std::pair<double, const char*> rates[] = {
        {44100, "44.1 kHz"}, {48000, "48 kHz"}, {88200, "88.2 kHz"}, {96000, "96 kHz"}};
    for (const auto& [rate, text] : rates) EXPECT_EQ(sampleRateLabel(rate), text);

    TolvanStatus status;
    status.devices = {panelDevice("spk", "Speakers")};
    EXPECT_EQ(switchingText(status, std::string("spk")), "Switching to Speakers\u2026");
    EXPECT_EQ(switchingText(status, std::string("raw-uid")), "Switching to raw-uid\u2026");
    EXPECT_EQ(switchingText(status, std::nullopt), std::nullopt);
}

TEST(SystemOutputRow, FixedSoftAndMissingOutputs)
{
    TolvanStatus status;
    status.outputVolume = 0.5;
    // No default output in the status: adjustable, "None", no sample rate.
    auto m = systemOutput(status, std::nullopt, false, false);
    EXPECT_TRUE(m.adjustable);
    EXPECT_EQ(m.menu.selectedName, "None");
    EXPECT_EQ(m.readout, "50%");
    EXPECT_EQ(m.sampleRate, std::nullopt);

    auto hdmi = panelDevice("hdmi", "TV");
    hdmi.hasVolume = false;
    status.devices = {hdmi};
    status.defaultOutputUID = "hdmi";
    m = systemOutput(status, std::nullopt, false, true);
    EXPECT_FALSE(m.adjustable);
    EXPECT_EQ(m.readout, "fixed");
    EXPECT_EQ(m.readoutHelp, SystemOutputTexts::fixedHelp);
    EXPECT_TRUE(m.faderDisabled);
    EXPECT_EQ(m.volumeKeyTitle, std::nullopt);
    EXPECT_EQ(m.sampleRate, "48 kHz");

    status.outputVolumeIsSoft = true;
    struct Case {
        bool keys, trusted;
        std::optional<std::string> title;
    };
    for (const Case& c : {Case{false, true, "Enable keys"}, Case{true, false, "Allow keys"},
                          Case{false, false, "Allow keys"}, Case{true, true, std::nullopt}}) {
        m = systemOutput(status, std::nullopt, c.keys, c.trusted);
        EXPECT_EQ(m.volumeKeyTitle, c.title) << c.keys << c.trusted;
        EXPECT_TRUE(m.readoutSignal);
        EXPECT_FALSE(m.faderDisabled);
        EXPECT_EQ(m.faderHelp, SystemOutputTexts::softHelp);
    }
    status.outputMuted = true;
    EXPECT_TRUE(systemOutput(status, std::nullopt, true, true).faderDisabled);
}

// ---- System capture row and menus

TEST(SystemCaptureRow, SoundEffectsFollowTheOutputUnlessAnotherListedDeviceIsChosen)
{
    TolvanStatus status;
    status.devices = {panelDevice("spk", "Speakers"), panelDevice("hp", "Headphones"), panelDevice("mic", "Mic", false)};
    status.defaultOutputUID = "spk";
    status.defaultInputUID = "mic";
    struct Case {
        std::string uid;
        std::string name;
    };
    for (const auto& c : {Case{"", "Follows Output"}, Case{"spk", "Follows Output"}, Case{"gone", "Follows Output"},
                          Case{"hp", "Headphones"}}) {
        status.soundEffectsUID = c.uid;
        const auto s = soundEffectsMenu(status);
        EXPECT_EQ(s.selectedName, c.name) << c.uid;
        const auto entries = s.entries();
        ASSERT_GE(entries.size(), 4u);
        EXPECT_EQ(entries[0].selected, c.name == "Follows Output") << c.uid;
        int selectedDevices = 0;
        for (std::size_t i = 2; i < entries.size(); ++i) selectedDevices += entries[i].selected;
        EXPECT_EQ(selectedDevices, c.uid == "hp" ? 1 : 0) << c.uid;
    }
    EXPECT_EQ(soundEffectsMenu(status).accessibilityText(), "Sound effects device, currently Headphones");
    EXPECT_EQ(deviceFromEntry("device:a:b"), "a:b");
    EXPECT_EQ(deviceFromEntry("follow"), std::nullopt);

    const auto input = inputMenu(status);
    EXPECT_EQ(input.selectedName, "Mic");
    EXPECT_EQ(input.accessibilityText(), "Input device, currently Mic");
    status.defaultInputUID.clear();
    EXPECT_EQ(inputMenu(status).selectedName, "None");
    EXPECT_TRUE(columnHeaderCompact(true, false));
    EXPECT_FALSE(columnHeaderCompact(false, false));
}

// ---- Sound-onset trail

TEST(SoundTrail, FreshUnmutedAppsWaitForTheirChipToAgeAndOnlyFourShow)
{
    const double tick = 10'000;
    TolvanStatus status;
    auto muted = panelApp("muted", "Muted");
    muted.muted = true;
    status.apps = {panelApp("player", "Player"), muted};

    status.recentOnsets = std::vector<AudioOnset>{onset("player", tick - 5)};
    EXPECT_TRUE(SoundTrail::entries(status, tick, true).empty()) << "fresh: a chip, not a trail row";
    EXPECT_EQ(SoundTrail::entries(status, tick, false).size(), 1u);
    status.recentOnsets = std::vector<AudioOnset>{onset("player", tick - 13)};
    auto rows = SoundTrail::rows(status, tick, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].actionTitle, "Mute");
    EXPECT_EQ(rows[0].detail, "13s ago");

    status.recentOnsets = std::vector<AudioOnset>{onset("muted", tick - 2)};
    rows = SoundTrail::rows(status, tick, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].detail, "2s ago \u00b7 already muted in Tolvan");
    EXPECT_EQ(rows[0].action, SoundTrail::Action::unmute);

    // A future-dated alert reads "1s ago"; a future app onset is fresh.
    status.recentOnsets = std::vector<AudioOnset>{onset("alert:macos", tick + 3, AudioOnset::Kind::alert),
                                                  onset("player", tick + 3)};
    rows = SoundTrail::rows(status, tick, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "System alert sound");
    EXPECT_EQ(rows[0].detail.substr(0, 6), "1s ago");

    std::vector<AudioOnset> five;
    for (int i = 0; i < 5; ++i) five.push_back(onset("alert" + std::to_string(i), tick - 20 - i, AudioOnset::Kind::alert));
    five.push_back(onset("unknown.app", tick - 30)); // not in the status
    five.push_back(onset("old", tick - 301, AudioOnset::Kind::alert));
    status.recentOnsets = five;
    const auto entries = SoundTrail::entries(status, tick, true);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.front().id, "alert0");
    EXPECT_EQ(entries.back().id, "alert3");
    EXPECT_EQ(SoundTrail::accessibility(3), "What made that sound: 3 recent source(s)");
    status.recentOnsets.reset();
    EXPECT_TRUE(SoundTrail::entries(status, tick, true).empty());
}

TEST(SoundTrail, AlertAndOutputRowsNameTheirContextAndRemedy)
{
    const double tick = 5'000;
    TolvanStatus status;
    status.apps = {panelApp("com.example.notes", "Notes App")};
    auto alert = [&](std::optional<std::string> front) {
        auto o = onset("alert:macos", tick - 30, AudioOnset::Kind::alert);
        o.frontmostAppID = front;
        status.recentOnsets = std::vector<AudioOnset>{o};
        return SoundTrail::rows(status, tick, true).at(0).detail;
    };
    const std::string tail = " was in front. A system sound, not the app's own audio, so Tolvan's mutes do not apply.";
    EXPECT_EQ(alert("com.example.notes"), "30s ago \u00b7 Notes App" + tail);
    EXPECT_EQ(alert("com.other.notes"), "30s ago \u00b7 Notes" + tail);
    EXPECT_EQ(alert(std::nullopt), "30s ago \u00b7 an unknown app" + tail);

    const std::pair<const char*, const char*> names[] = {
        {"com.apple.notes", "Notes"}, {"com.x.claudeHelper", "Claude"}, {"player", "Player"}, {"a..b.", "B"}};
    for (const auto& [id, name] : names) EXPECT_EQ(SoundTrail::shortName(id), name) << id;

    auto speakers = panelDevice("spk", "MacBook Speakers");
    speakers.transport = DeviceLiveStatus::Transport::builtin;
    status.devices = {speakers, panelDevice("hp", "Headphones")};
    status.defaultOutputUID = "hp";
    auto moved = onset("output:hp", tick - 40, AudioOnset::Kind::output);
    status.recentOnsets = std::vector<AudioOnset>{moved};
    auto row = SoundTrail::rows(status, tick, true).at(0);
    EXPECT_EQ(row.title, "Output moved to another device");
    EXPECT_EQ(row.action, SoundTrail::Action::backToSpeakers);
    EXPECT_EQ(row.target, "spk");
    status.defaultOutputUID = "spk";
    EXPECT_EQ(SoundTrail::rows(status, tick, true).at(0).action, SoundTrail::Action::none);
    status.defaultOutputUID = "hp";
    status.devices[0].hidden = true;
    EXPECT_EQ(SoundTrail::rows(status, tick, true).at(0).action, SoundTrail::Action::none);
    status.devices.erase(status.devices.begin());
    EXPECT_EQ(SoundTrail::rows(status, tick, true).at(0).action, SoundTrail::Action::none);
}

TEST(SoundTrail, TheClockKeepsRunningWhileTheTrailIsEmpty)
{
    double now = 1000;
    SoundTrailClock clock([&] { return now; });
    EXPECT_EQ(clock.tick(), 1000);
    TolvanStatus status;
    status.apps = {panelApp("player", "Player")};
    now = 1600; // a quiet spell: nothing to show, but the clock still fires
    clock.fire();
    status.recentOnsets = std::vector<AudioOnset>{onset("alert:macos", 1590, AudioOnset::Kind::alert)};
    const auto rows = SoundTrail::rows(status, clock.tick(), true);
    ASSERT_EQ(rows.size(), 1u);
    // Against the tick of the quiet spell's start the age would be negative.
    EXPECT_EQ(rows[0].detail.substr(0, 7), "10s ago");
}

// ---- Strips

TEST(Strips, JustNowTakesFreshUnmutedOnsetsAndPlayingTheRest)
{
    const double now = 2'000;
    TolvanStatus status;
    auto muted = panelApp("muted", "Muted", true);
    muted.muted = true;
    status.apps = {panelApp("fresh", "Fresh", true), panelApp("old", "Old", true), muted, panelApp("idle", "Idle")};
    status.recentOnsets = std::vector<AudioOnset>{
        onset("fresh", now - 11), onset("old", now - 13), onset("muted", now - 2),
        onset("alert:macos", now - 1, AudioOnset::Kind::alert), onset("gone", now - 1)};
    EXPECT_EQ(ids(alertApps(status, now)), (std::vector<std::string>{"fresh"}));
    const auto live = ids(liveChipApps(status, now));
    EXPECT_EQ(std::count(live.begin(), live.end(), "fresh"), 0);
    EXPECT_EQ(std::count(live.begin(), live.end(), "old"), 1);
    EXPECT_EQ(std::count(live.begin(), live.end(), "muted"), 1);
    EXPECT_EQ(std::count(live.begin(), live.end(), "idle"), 0);
    EXPECT_EQ(chipTexts(muted).muteSymbol, "speaker.slash.fill");
    EXPECT_EQ(chipTexts(muted).muteHelp, "Unmute Muted");
    EXPECT_EQ(chipTexts(status.apps[0]).muteHelp, "Mute Fresh");
    EXPECT_EQ(chipTexts(status.apps[0]).showHelp, "Show Fresh's volume and controls");

    EXPECT_EQ(chipDrop({}, "a"), std::nullopt);
    EXPECT_EQ(chipDrop({"a"}, "a"), std::nullopt);
    EXPECT_EQ(chipDrop({"b", "c"}, "a"), "b");
}

// ---- Active list, header and Solo

TEST(ActiveList, TitlesEmptyTextsAndRecency)
{
    EXPECT_EQ(listTitle(AppOrderMode::live, false), "LIVE APPS");
    EXPECT_EQ(listTitle(AppOrderMode::custom, false), "APPLICATIONS");
    EXPECT_EQ(listTitle(AppOrderMode::live, true), "LIVE ORDER");
    EXPECT_EQ(listTitle(AppOrderMode::custom, true), "MY ORDER");
    EXPECT_EQ(emptyListText(false, AppOrderMode::custom), "Waiting for the audio service.");
    EXPECT_EQ(emptyListText(false, AppOrderMode::live), "Waiting for the audio service.");
    EXPECT_EQ(emptyListText(true, AppOrderMode::live),
        "No app is playing sound. Play something in any app and it appears here.");
    EXPECT_EQ(emptyListText(true, AppOrderMode::custom),
        "No apps in your list yet. Choose Add App to add one, or play something in any app.");

    const std::pair<std::optional<double>, const char*> ages[] = {
        {std::nullopt, "1s"}, {0.0, "1s"},     {0.4, "1s"},   {59.9, "59s"},     {60.0, "1m"},
        {119.9, "1m"},        {3599.0, "59m"}, {3600, "60m"}, {-5.0, "1s"},      {std::nan(""), "1s"}};
    for (const auto& [age, text] : ages) EXPECT_EQ(recencyLabel(age), text) << age.value_or(-1);
}

TEST(ActiveList, DropsMoveTheDraggedAppToTheTargetsPlace)
{
    const std::vector<std::string> order{"A", "B", "C"};
    EXPECT_EQ(rowDrop({"C"}, "A", order), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(rowDrop({"A", "ignored"}, "C", order), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(rowDrop({"A"}, "A", order), std::nullopt);
    EXPECT_EQ(rowDrop({"Z"}, "A", order), std::nullopt);
    EXPECT_EQ(rowDrop({}, "A", order), std::nullopt);
}

TEST(ActiveList, DiscoveryCardsLeaveOutWhatTheListShows)
{
    TolvanStatus status;
    auto recorder = panelApp("rec", "Recorder");
    recorder.isCapturingAudio = true;
    auto shownRecorder = panelApp("shown", "Shown");
    shownRecorder.isCapturingAudio = true;
    auto heard = panelApp("heard", "Heard");
    heard.secondsSinceAudio = 3600;
    auto tooOld = panelApp("old", "Old");
    tooOld.secondsSinceAudio = 3601;
    status.apps = {recorder, shownRecorder, heard, tooOld};
    EXPECT_EQ(ids(recordingApps(status, {"shown"})), (std::vector<std::string>{"rec"}));
    EXPECT_EQ(ids(recentApps(status, {"shown"})), (std::vector<std::string>{"heard"}));
    EXPECT_TRUE(recentApps(status, {"heard"}).empty());
}

TEST(SoloBar, CountsAndWarnings)
{
    TolvanStatus status;
    EXPECT_FALSE(showsClearSolo(status)) << "no Solo list: no button";
    status.soloAppIDs = std::vector<std::string>{};
    EXPECT_FALSE(showsClearSolo(status)) << "nothing soloed: no button";
    EXPECT_EQ(soloBarText(status), std::nullopt);
    status.soloAppIDs = std::vector<std::string>{"a"};
    EXPECT_TRUE(showsClearSolo(status));
    EXPECT_EQ(soloBarText(status), "Solo: 1 app selected");
    status.soloAppIDs = std::vector<std::string>{"a", "b", "c"};
    EXPECT_EQ(soloBarText(status), "Solo: 3 apps selected");

    auto stage = panelApp("com.apple.MainStage3", "MainStage");
    status.apps = {stage};
    const std::string warning = "MainStage is outside this Solo group and will be silenced if its tap connects.";
    EXPECT_EQ(mainStageWarning(status), warning);
    status.apps[0].isRunning = false;
    EXPECT_EQ(mainStageWarning(status), std::nullopt);
    status.apps[0].isRunning = true;
    status.soloAppIDs->push_back(stage.id);
    EXPECT_EQ(mainStageWarning(status), std::nullopt);
    status.soloAppIDs = std::vector<std::string>{};
    status.apps[0].isRunning = true;
    EXPECT_EQ(mainStageWarning(status), std::nullopt) << "never without the Solo bar";

    status.soloAppIDs = std::vector<std::string>{"x"};
    status.apps.push_back(panelApp("alpha.id", "Alpha"));
    status.soloUnmutedAppIDs = std::vector<std::string>{"alpha.id", "beta.id"};
    EXPECT_EQ(incompleteSoloWarning(status),
              "Solo incomplete: Alpha, beta.id may still be audible. Mute in the source app or end Solo.");
    status.soloUnmutedAppIDs = std::vector<std::string>{};
    EXPECT_EQ(incompleteSoloWarning(status), std::nullopt);
    EXPECT_EQ(arrangeSubtitle(AppOrderMode::live), "Arrange open audio apps. Other apps keep their saved places.");
    EXPECT_EQ(arrangeSubtitle(AppOrderMode::custom), "Use Top, Up or Down. Every move saves automatically.");
}

} // namespace
