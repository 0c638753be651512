// The mixer panel's actions: arranging rows, the all-applications list, the
// resize grip, Mute All, a Repair's report and the SYSTEM menus' requests.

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

// ---- Arrange rows

TEST(ArrangeRows, EdgesDisableTheirButtons)
{
    struct Case {
        std::int64_t position, total;
        bool up, down;
    };
    for (const Case& c : {Case{1, 2, false, true}, Case{2, 2, true, false}, Case{1, 1, false, false},
                          Case{2, 3, true, true}}) {
        const auto t = arrangeRow(panelApp("a", "A"), c.position, c.total);
        EXPECT_EQ(t.canMoveUp, c.up) << c.position << "/" << c.total;
        EXPECT_EQ(t.canMoveDown, c.down) << c.position << "/" << c.total;
    }
    const auto t = arrangeRow(panelApp("a", "A"), 2, 3);
    EXPECT_EQ(t.statusLine, "Saved position 2");
    EXPECT_EQ(t.positionAccessibility, "Position 2 of 3");
    EXPECT_EQ(t.removeHelp, "Remove A from Tolvan; Undo and Add App can restore it");
    EXPECT_EQ(arrangeRow(panelApp("a", "A", true), 1, 1).statusLine, "PLAYING NOW");
    EXPECT_EQ(arrangeButtonTexts("Top", true), std::make_pair(std::string("Move top"), std::string("Move app top")));
    EXPECT_EQ(arrangeButtonTexts("Down", false).first, "Already at this edge");
}

// ---- All-applications list

TEST(AllApps, TagsActionsAndTheLinesUnderTheList)
{
    TolvanStatus status;
    auto playing = panelApp("com.example.play", "Player", true);
    auto controlled = panelApp("com.example.ctl", "Controlled");
    controlled.engaged = true;
    status.apps = {playing, controlled};
    TolvanConfig config;
    config.hiddenAppIDs = {"com.example.gone"};
    std::vector<InstalledApp> installed{{"com.example.inst", "Installed", "/Applications/Installed.app", true}};

    auto model = allApps(installed, status, "", config, false);
    EXPECT_EQ(model.removedSegment, "Removed (1)");
    std::map<std::string, AllAppsRow> rows;
    for (const auto& r : model.rows) rows[r.id] = r;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows["com.example.play"].tag, "LIVE");
    EXPECT_TRUE(rows["com.example.play"].tagSignal);
    EXPECT_EQ(rows["com.example.play"].actionTitle, "Remove");
    EXPECT_EQ(rows["com.example.ctl"].tag, "CONTROLLED");
    EXPECT_EQ(rows["com.example.inst"].tag, "");
    EXPECT_EQ(rows["com.example.inst"].actionHelp, "Add Installed to Tolvan");
    EXPECT_EQ(rows["com.example.gone"].tag, "REMOVED");
    EXPECT_EQ(rows["com.example.gone"].actionTitle, "Restore");

    EXPECT_EQ(allApps(installed, status, "INSTALLED.app", config, false).rows.size(), 1u) << "path, any case";
    EXPECT_EQ(allApps(installed, status, "zzz", config, false).emptyText, "No playback app matches \"zzz\".");
    config.hiddenAppIDs.clear();
    model = allApps(installed, status, "", config, true);
    EXPECT_EQ(model.emptyText, "No removed apps. Apps you remove will stay available here.");
    EXPECT_EQ(model.removedSegment, "Removed (0)");

    for (int count : {50, 57}) {
        std::vector<InstalledApp> many;
        for (int i = 0; i < count; ++i)
            many.push_back({"com.example.app" + std::to_string(100 + i), "App " + std::to_string(100 + i), "", true});
        model = allApps(many, {}, "", {}, false);
        EXPECT_EQ(model.rows.size(), 50u);
        EXPECT_EQ(model.moreText, count == 57 ? std::optional<std::string>("7 more. Keep typing to narrow.")
                                               : std::nullopt);
    }
}

// ---- Resize grip

TEST(ResizeGrip, ReportsTranslationsFromThePressPointAndEndsOnce)
{
    std::vector<std::string> log;
    ResizeGripTracker grip;
    grip.setActions(ResizeGripTracker::Actions{
        [&](double w, double h) { log.push_back("changed " + std::to_string(int(w)) + "," + std::to_string(int(h))); },
        [&] { log.push_back("ended"); }, [&] { log.push_back("fit"); }});

    grip.press(100, 500, 1);
    grip.release();
    EXPECT_EQ(log, (std::vector<std::string>{"ended"}));

    log.clear();
    grip.press(100, 500, 1);
    grip.drag(150, 480);
    grip.drag(200, 450); // 100 right, 50 down (y grows upward)
    grip.release();
    EXPECT_EQ(log, (std::vector<std::string>{"changed 50,20", "changed 100,50", "ended"}));

    log.clear();
    grip.press(0, 0, 1);
    grip.release();
    grip.press(0, 0, 2); // a double-click
    EXPECT_FALSE(grip.dragging());
    grip.drag(10, 10);
    grip.release();
    EXPECT_EQ(log, (std::vector<std::string>{"ended", "fit"}));

    log.clear();
    grip.press(0, 0, 1);
    grip.leftWindow();
    grip.leftWindow();
    grip.accessibilityPress();
    EXPECT_EQ(log, (std::vector<std::string>{"ended", "fit"}));

    ResizeGripTracker bare; // without actions nothing is reported, and nothing breaks
    bare.press(0, 0, 1);
    bare.drag(5, 5);
    bare.release();
    EXPECT_FALSE(bare.dragging());
}

// MUTE ALL silences every output an application plays to, and gives back
// only what it muted itself.
TEST(MuteAll, MutesEveryRedirectTargetAndRestoresEachDevicesOwnState)
{
    const auto device = [](const std::string& id, bool muted) {
        DeviceLiveStatus d;
        d.id = id;
        d.name = id;
        d.isOutput = true;
        d.muted = muted;
        return d;
    };
    TolvanStatus status;
    status.defaultOutputUID = "speakers";
    status.devices = {device("speakers", false), device("phones", false), device("tv", true)};
    auto a = runningApp("com.example.a", "A", true);
    auto b = runningApp("com.example.b", "B", true);
    b.redirectUID = "phones";
    auto c = runningApp("com.example.c", "C", true);
    c.redirectUID = "tv";
    auto d = runningApp("com.example.d", "D", true);
    d.redirectUID = "phones";
    status.apps = {a, b, c, d};

    EXPECT_EQ(MuteAll::redirectTargets(status), std::vector<std::string>{"phones"});
    MuteAll muteAll;
    const auto on = muteAll.deviceRequests(status, true);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0], TolvanRequest(TolvanRequest::SetDeviceMuted{"phones", true}));
    // Off gives back what it muted; the television, muted before, stays muted.
    status.devices[1].muted = true;
    const auto off = muteAll.deviceRequests(status, false);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0], TolvanRequest(TolvanRequest::SetDeviceMuted{"phones", false}));
    EXPECT_TRUE(muteAll.deviceRequests(status, false).empty()) << "nothing is unmuted twice";
}

// A Repair says what it did, or why it could not.
TEST(ServiceBanners, RepairReportsSayWhatHappened)
{
    EXPECT_EQ(repairReport(RepairOutcome::started), "Started the audio service.");
    for (auto outcome : {RepairOutcome::answering, RepairOutcome::notPackaged, RepairOutcome::notInstalled, RepairOutcome::noAnswer})
        EXPECT_FALSE(repairReport(outcome).empty());
    EXPECT_NE(repairReport(RepairOutcome::notPackaged).find("build folder"), std::string::npos);
}

// A device chosen from a SYSTEM menu becomes its request; an entry that
// names no device sends nothing.
TEST(PanelRequests, MenuChoicesBecomeTheirRequests)
{
    EXPECT_EQ(PanelRequests::outputDevice("device:phones"), TolvanRequest(TolvanRequest::SetOutputDevice{"phones"}));
    EXPECT_EQ(PanelRequests::inputDevice("device:mic"), TolvanRequest(TolvanRequest::SetInputDevice{"mic"}));
    EXPECT_EQ(PanelRequests::soundEffectsDevice("follow"), TolvanRequest(TolvanRequest::SetSoundEffectsDevice{""}));
    EXPECT_EQ(PanelRequests::soundEffectsDevice("device:tv"), TolvanRequest(TolvanRequest::SetSoundEffectsDevice{"tv"}));
    for (const char* entry : {"", "phones", "heading", "follow"})
        EXPECT_FALSE(PanelRequests::outputDevice(entry)) << entry;
    EXPECT_FALSE(PanelRequests::inputDevice("follow"));
    EXPECT_EQ(PanelRequests::outputVolume(1.4), TolvanRequest(TolvanRequest::SetOutputVolume{1.0}));
    EXPECT_EQ(PanelRequests::outputVolume(-0.2), TolvanRequest(TolvanRequest::SetOutputVolume{0.0}));
}

} // namespace
