#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/SettingsWindowModel.hpp"
#include "TolvanAppModel/SetupStatusModel.hpp"
#include "TolvanAppModel/TolvanUninstaller.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace tolvan;

// Texts a user reads about installing, repairing, removing and starting
// Tolvan name only what this desktop has: no folders, panes or programs of
// another system.
TEST(PlatformWords, InstallRepairAndRemovalTextsNameOnlyWhatThisDesktopHas)
{
    const std::regex foreign(
        "Finder|Applications|System (Settings|Preferences)|Privacy & Security|Audio ?Units?|\\bAU\\b|\\bDock\\b|"
        "Spotlight|launchd|Keychain|macOS|\\bMac\\b|MacBook|Core ?Audio");
    std::vector<std::string> texts = {
        TolvanUninstaller::unavailableMessage,
        TolvanUninstaller::packageManagedMessage,
        SettingsWindowModel::startAtLoginUnavailable,
        SetupTexts::windowTitle,
        SetupTexts::subtitle,
        SetupTexts::privacyNote,
    };
    if (const auto warning = TolvanUninstaller::sheetContent(std::string(TolvanUninstaller::unavailableMessage)).warning)
        texts.push_back(*warning);
    texts.push_back(TolvanUninstaller::sheetContent(std::nullopt).explanation);
    for (const auto outcome : {RepairOutcome::started, RepairOutcome::answering, RepairOutcome::notPackaged,
             RepairOutcome::notInstalled, RepairOutcome::noAnswer})
        texts.push_back(repairReport(outcome));
    for (const bool connected : {false, true})
        for (const auto reach : {KeyReach::everywhere, KeyReach::desktopShortcuts, KeyReach::confirming, KeyReach::windowsOnly}) {
            SetupFacts facts;
            facts.serviceConnected = connected;
            facts.keyReach = reach;
            for (const auto& row : setupCheckRows(facts))
                texts.insert(texts.end(), {row.title, row.detail, row.state.text, row.buttonTitle});
        }
    for (const auto& text : texts) EXPECT_FALSE(std::regex_search(text, foreign)) << text;
}
