#include "TolvanAppModel/UpdateViewsModel.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tolvan;

struct UpdateViewCase {
    std::string name;
    UpdateViewInputs inputs;
    std::optional<std::string> prominent;
    std::optional<std::string> ready;
    bool barVisible;
    std::string barDetail;
};

TEST(UpdateViewsModel, SectionAndBarFollowTheUpdatersState)
{
    const std::vector<UpdateViewCase> cases = {
        {"nothing offered", {std::nullopt, false, "Waiting for audio status", true}, std::nullopt, std::nullopt, false,
            ""},
        {"offered, not held", {"1.1.0", false, "Waiting for audio status", true}, "Update available \u2014 1.1.0",
            std::nullopt, true, "Install or Later\u2026"},
        {"offered and held without status", {"1.1.0", true, "Waiting for audio status", false},
            "Update available \u2014 1.1.0", "Update ready. Waiting for audio status before restarting Tolvan.", true,
            "Waiting for audio status"},
        {"offered and held by apps", {"2.0.0", true, "Waiting for Music, Zoom", true}, "Update available \u2014 2.0.0",
            "Update ready. Waiting for Music, Zoom before restarting Tolvan.", true, "Waiting for Music, Zoom"},
        // A held install after the session ended still says why it waits.
        {"held, no longer offered", {std::nullopt, true, "Waiting for 10 seconds of quiet", true}, std::nullopt,
            "Update ready. Waiting for 10 seconds of quiet before restarting Tolvan.", false, ""},
    };
    for (const auto& c : cases) {
        const auto section = UpdateSettingsSectionModel::make(c.inputs);
        EXPECT_EQ(section.prominentButtonTitle, c.prominent) << c.name;
        EXPECT_EQ(section.readyLine, c.ready) << c.name;
        EXPECT_EQ(section.checkButtonEnabled, c.inputs.canCheckForUpdates) << c.name;
        const auto bar = UpdateAvailableBarModel::make(c.inputs);
        EXPECT_EQ(bar.visible, c.barVisible) << c.name;
        EXPECT_EQ(bar.detail, c.barDetail) << c.name;
        if (c.barVisible) {
            EXPECT_EQ(bar.title, "Update available \u2014 " + *c.inputs.availableVersion) << c.name;
            EXPECT_EQ(bar.accessibilityLabel, "Update available, Tolvan " + *c.inputs.availableVersion) << c.name;
        }
    }
}

// The automatic-check switch never shows on where this copy offers no
// updates: it is off, disabled, and says what Check for Updates would say.
TEST(UpdateViewsModel, TheAutomaticSwitchShowsWhatIsInForce)
{
    const std::string packageManaged =
        "Your package manager keeps this copy of Tolvan up to date with the rest of the system.";
    const struct {
        bool offered, stored, installedPackage;
        SwitchState shown;
    } cases[] = {
        {true, true, false, {true, true, std::nullopt}},
        {true, false, false, {false, true, std::nullopt}},
        {false, true, false, {false, false, "Updates are turned off in this copy of Tolvan."}},
        {false, false, false, {false, false, "Updates are turned off in this copy of Tolvan."}},
        {false, true, true, {false, false, packageManaged}},
    };
    for (const auto& c : cases) {
        UpdateViewInputs inputs;
        inputs.updatesOffered = c.offered;
        inputs.automaticallyChecks = c.stored;
        inputs.installedByPackageManager = c.installedPackage;
        EXPECT_EQ(UpdateSettingsSectionModel::make(inputs).automaticSwitch, c.shown)
            << c.offered << c.stored << c.installedPackage;
    }
}

// The section says only what is true of this copy: the checks it makes where
// it makes them, and of a copy the package manager updates, that alone.
TEST(UpdateViewsModel, TheSectionExplainsOnlyTheUpdatesThisCopyGets)
{
    const struct {
        bool offered, installedPackage;
        bool controls;
        std::optional<std::string> explanation;
    } cases[] = {
        {true, false, true, UpdateSettingsSectionModel::footnote},
        {false, false, true, std::nullopt},
        {false, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        UpdateViewInputs inputs;
        inputs.updatesOffered = c.offered;
        inputs.installedByPackageManager = c.installedPackage;
        const auto section = UpdateSettingsSectionModel::make(inputs);
        EXPECT_EQ(section.showsUpdateControls, c.controls) << c.offered << c.installedPackage;
        EXPECT_EQ(section.explanation, c.explanation) << c.offered << c.installedPackage;
    }
}

TEST(UpdateViewsModel, TheBadgeIsFiveWiderAndAtLeastSeventeenHighWithItsDotAtTheTopRight)
{
    struct Geometry {
        double symbolWidth, symbolHeight;
        double width, height, symbolY;
    };
    const std::vector<Geometry> cases = {
        {16, 16, 21, 17, 0.5},   // the empty image of an unknown symbol
        {14, 14, 19, 17, 1.5},   // shorter: centred in 17
        {17.2, 20.1, 23, 21, 0}, // taller: keeps its own height; sides rounded up
    };
    for (const auto& c : cases) {
        const auto g = UpdateBadgeGeometry::forSymbol(c.symbolWidth, c.symbolHeight);
        EXPECT_EQ(g.width, c.width);
        EXPECT_EQ(g.height, c.height);
        EXPECT_EQ(g.symbolY, c.symbolY);
        EXPECT_EQ(g.dot, (UpdateBadgeGeometry::Oval{c.width - 8, 1, 7, 7}));
        EXPECT_EQ(g.ring, (UpdateBadgeGeometry::Oval{c.width - 9.5, -0.5, 10, 10}));
    }
}

} // namespace
