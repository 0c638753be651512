#include "TolvanAppModel/AuxiliaryDestination.hpp"
#include "TolvanAppModel/PanelGeometry.hpp"

#include <gtest/gtest.h>

namespace tolvan_test {
namespace {

using namespace tolvan;

TEST(MixerPanelSizingPolicy, DefaultSizesFollowTheScreenTable)
{
    struct Case {
        std::optional<Rect> visible;
        Size floating, menuBar;
    };
    const Case cases[] = {
        {std::nullopt, {660, 650}, {620, 620}},
        {Rect{0, 0, 1920, 1055}, {760, 700}, {720, 620}},
        {Rect{0, 0, 1920, 975}, {660, 650}, {620, 620}},
        {Rect{0, 0, 1280, 775}, {660, 650}, {620, 620}},
        {Rect{0, 0, 1024, 600}, {660, 490}, {620, 512}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MixerPanelSizingPolicy::floatingDefault(c.visible), c.floating) << (c.visible ? c.visible->width : 0);
        EXPECT_EQ(MixerPanelSizingPolicy::menuBarDefault(c.visible), c.menuBar) << (c.visible ? c.visible->width : 0);
    }
}

TEST(FloatingPanelGeometry, FirstSize)
{
    struct Case {
        Rect visible;
        bool compact;
        double windowHeight;
        Size size;
    };
    const Case cases[] = {
        {{0, 0, 1440, 900}, false, 560, {660, 650}},
        {{0, 0, 1440, 900}, false, 480, {660, 520}},
        {{0, 0, 1440, 900}, false, 700, {660, 700}},
        {{0, 0, 1440, 900}, false, 560.9, {660, 650}},
        {{0, 0, 1440, 900}, false, 561, {660, 561}},
        {{0, 0, 1920, 1080}, true, 560, {600, 700}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatingPanelGeometry::firstSize(c.visible, c.compact, c.windowHeight), c.size) << c.windowHeight;
}

TEST(FloatingPanelGeometry, GripResizeKeepsTheTopEdgeAndItsBounds)
{
    const Rect visible{0, 0, 1440, 900};
    const Rect start{100, 200, 660, 650}; // top edge at 850
    struct Case {
        Size translation;
        Rect frame;
    };
    const Case cases[] = {
        {{40, 30}, {100, 170, 700, 680}},
        {{-400, -400}, {100, 430, 500, 420}},       // never below 500 x 420
        {{2000, 0}, {100, 200, 1100, 650}},         // at most 1100 wide
        {{0, 2000}, {100, 0, 660, 850}},            // no lower than the visible bottom
        {{0.4, 0.4}, {100, 199, 661, 651}},         // whole points containing it
    };
    for (const auto& c : cases) {
        const auto frame = FloatingPanelGeometry::gripResize(start, c.translation, visible);
        EXPECT_EQ(frame, c.frame) << c.translation.width << "," << c.translation.height;
        EXPECT_EQ(frame.maxY(), start.maxY()) << "the top edge never moves";
    }
    // Only the space right of the left edge is available.
    EXPECT_EQ(FloatingPanelGeometry::gripResize({900, 200, 500, 500}, {800, 0}, visible).width, 540);
    EXPECT_EQ(FloatingPanelGeometry::gripResize({1200, 200, 500, 500}, {800, 0}, visible).width, 500);
}

TEST(FloatingPanelGeometry, FitOnScreenPicksTheScreenItMostlyCovers)
{
    const std::vector<Rect> screens{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}};
    EXPECT_FALSE(FloatingPanelGeometry::fitOnScreen({100, 100, 600, 600}, screens, screens[0])) << "already inside";
    EXPECT_EQ(FloatingPanelGeometry::fitOnScreen({1300, 100, 600, 600}, screens, screens[0]),
        (Rect{1440, 100, 600, 600})) << "mostly on the second screen";
    EXPECT_EQ(FloatingPanelGeometry::fitOnScreen({5000, 5000, 600, 600}, screens, screens[0]),
        (Rect{840, 300, 600, 600})) << "off every screen: the first of equal (empty) overlaps";
    EXPECT_EQ(FloatingPanelGeometry::fitOnScreen({-100, -100, 2000, 2000}, screens, screens[0]),
        (Rect{0, 0, 1440, 900})) << "shrunk to the visible frame";
    EXPECT_EQ(FloatingPanelGeometry::fitOnScreen({5000, 0, 100, 100}, {}, Rect{0, 0, 800, 600}),
        (Rect{700, 0, 100, 100})) << "no screens listed: the main one";
    EXPECT_FALSE(FloatingPanelGeometry::fitOnScreen({5000, 0, 100, 100}, {}, std::nullopt)) << "no screen at all";
}

TEST(FloatingPanelGeometry, FitCompactSwitchAndStoredHeights)
{
    EXPECT_EQ(FloatingPanelGeometry::fitAvailable(std::nullopt), (Size{1392, 852}));
    EXPECT_EQ(FloatingPanelGeometry::fitAvailable(Rect{0, 0, 1440, 900}), (Size{1392, 852}));
    EXPECT_EQ(FloatingPanelGeometry::compactSwitchSize(true, 700), (Size{600, 700}));
    EXPECT_EQ(FloatingPanelGeometry::compactSwitchSize(false, 300), (Size{720, 420}));
    EXPECT_EQ(FloatingPanelGeometry::compactSwitchSize(false, std::nullopt), (Size{720, 520}));
    EXPECT_FALSE(FloatingPanelGeometry::storesHeight(568, 560, 8)) << "edge resize of 8 points";
    EXPECT_TRUE(FloatingPanelGeometry::storesHeight(568.5, 560, 8));
    EXPECT_FALSE(FloatingPanelGeometry::storesHeight(561, 560, 1));
    EXPECT_TRUE(FloatingPanelGeometry::storesHeight(561.5, 560, 1)) << "grip resize of more than 1 point";
}

TEST(MenuBarPanelSizing, StoredSizesCountFromGenerationThree)
{
    using MenuBarPanelSizing::Stored;
    const Rect screen{0, 0, 1440, 900};
    struct Case {
        Stored stored;
        Size shown;
    };
    const Case cases[] = {
        {{0, 0, 0}, {620, 620}},
        {{800, 900, 2}, {620, 620}},
        {{700, 0, 3}, {700, 620}},
        {{0, 500, 3}, {620, 500}},
        {{-5, 700, 4}, {620, 700}},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuBarPanelSizing::shownSize(c.stored, screen, std::nullopt), c.shown);
    EXPECT_EQ(MenuBarPanelSizing::shownSize({700, 0, 3}, screen, Size{555, 444}), (Size{555, 444})) << "a drag shows its live size";

    const auto migrated = MenuBarPanelSizing::migrated({800, 900, 2}, screen);
    ASSERT_TRUE(migrated);
    EXPECT_EQ(migrated->width, 620);
    EXPECT_EQ(migrated->height, 620);
    EXPECT_EQ(migrated->generation, 3);
    EXPECT_FALSE(MenuBarPanelSizing::migrated({800, 900, 3}, screen));
}

TEST(MenuBarPanelSizing, DragAndFit)
{
    const Rect screen{0, 0, 1440, 900};
    EXPECT_EQ(MenuBarPanelSizing::dragSize({620, 620}, {-500, -500}, screen), (Size{500, 420}));
    EXPECT_EQ(MenuBarPanelSizing::dragSize({620, 620}, {5000, 5000}, screen), (Size{1000, 844}));
    EXPECT_EQ(MenuBarPanelSizing::dragSize({620, 620}, {10, 20}, std::nullopt), (Size{630, 640}));
    EXPECT_EQ(MenuBarPanelSizing::fitted(3, false, screen), (Size{960, 516}));
    EXPECT_EQ(MenuBarPanelSizing::fitted(3, true, screen), (Size{640, 660}));
    EXPECT_EQ(MenuBarPanelSizing::fitted(0, false, screen), (Size{960, 420}));
    EXPECT_EQ(orderModeFromDefault(std::string("custom")), "custom");
    EXPECT_EQ(orderModeFromDefault(std::string("Custom")), "live");
    EXPECT_EQ(orderModeFromDefault(std::nullopt), "live");
}

TEST(CompactWidthProbe, JudgesWithHysteresis)
{
    struct Step {
        double width;
        std::optional<bool> reported;
    };
    const std::vector<std::vector<Step>> runs = {
        {{879, true}, {899, std::nullopt}, {900, false}, {861, std::nullopt}, {859, true}},
        {{880, false}, {870, std::nullopt}},
        {{1, std::nullopt}, {0.5, std::nullopt}, {870, true}},
        {{1000, false}, {899, std::nullopt}, {860, std::nullopt}, {859.9, true}},
    };
    for (const auto& run : runs) {
        CompactWidthProbe probe;
        for (const auto& step : run) EXPECT_EQ(probe.judge(step.width), step.reported) << step.width;
    }
}

TEST(AuxiliaryDestination, RawValuesAndWindowTable)
{
    EXPECT_EQ(auxiliaryDestinationFromRawValue("devices"), AuxiliaryDestination::devices);
    EXPECT_EQ(auxiliaryDestinationFromRawValue("Devices"), std::nullopt);
    EXPECT_EQ(auxiliaryDestinationFromRawValue(""), std::nullopt);
    struct Case {
        AuxiliaryDestination d;
        const char* title;
        double width, height;
        const char* identifier;
        const char* frame;
    };
    const Case cases[] = {
        {AuxiliaryDestination::devices, "Audio Devices", 760, 500, "tolvan.devices", "Tolvan.devices"},
        {AuxiliaryDestination::configs, "Scenes", 500, 380, "tolvan.configs", "Tolvan.configs"},
        {AuxiliaryDestination::groups, "Output Groups", 560, 400, "tolvan.groups", "Tolvan.groups"},
        {AuxiliaryDestination::settings, "Tolvan Settings", 620, 620, "tolvan.settings", "Tolvan.settings"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowSpec(c.d).title, c.title);
        EXPECT_EQ(windowSpec(c.d).width, c.width);
        EXPECT_EQ(windowSpec(c.d).height, c.height);
        EXPECT_EQ(windowIdentifier(c.d), c.identifier);
        EXPECT_EQ(savedFrameName(c.d), c.frame);
        EXPECT_EQ(auxiliaryDestinationFromRawValue(rawValue(c.d)), c.d);
    }
}

} // namespace
} // namespace tolvan_test
