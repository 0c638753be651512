#include "TolvanAppModel/ScenesModel.hpp"

#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvan;

namespace {

QuickConfig scene(const std::string& name)
{
    QuickConfig s;
    s.name = name;
    return s;
}

} // namespace

TEST(ScenesModel, SavingAsksBeforeReplacingASceneThatSharesTheFile)
{
    TempDir dir;
    const TolvanConfigStore store(dir.path());
    const std::vector<QuickConfig> decoded{scene("Class"), scene("a-b")};
    const std::vector<std::string> service{"Practice"};
    const struct {
        std::string typed;
        std::optional<std::string> replaced;
    } cases[] = {
        {"  Class\t", "Class"},     // surrounding blanks go before the comparison
        {"class", std::nullopt},    // case-sensitive
        {"Practice", "Practice"},   // the service's list counts too
        {"a/b", "a-b"},             // same file, so a replacement, never a silent overwrite
        {"a-b", "a-b"},
        {"Recording", std::nullopt},
        {".hidden", std::nullopt},  // no file of its own: the service refuses it
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScenesModel::replacedScene(ScenesModel::trimmedName(c.typed), decoded, service, store), c.replaced)
            << c.typed;
    EXPECT_EQ(ScenesModel::replaceTitle("Class"), "Replace the Scene \"Class\"?");
}

TEST(ScenesModel, NamesLoseOnlySurroundingSpacesAndTabs)
{
    const std::pair<std::string, std::string> cases[] = {
        {"  Class  ", "Class"}, {"\tA B\t", "A B"}, {" \t ", ""}, {"\nX\n", "\nX\n"}, {"", ""},
    };
    for (const auto& [typed, trimmed] : cases) EXPECT_EQ(ScenesModel::trimmedName(typed), trimmed) << typed;

    const struct {
        std::string current, typed;
        std::optional<std::string> sent;
    } renames[] = {
        {"Class", " Class ", std::nullopt}, {"Class", "  ", std::nullopt}, {"Class", " Lecture", "Lecture"},
    };
    for (const auto& r : renames) EXPECT_EQ(ScenesModel::renameTarget(r.current, r.typed), r.sent) << r.typed;
}

TEST(ScenesModel, DeviceSummaryNamesWhatTheSceneRemembers)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::optional<std::string> output;
        std::optional<double> volume;
        std::optional<std::string> input;
        std::string summary;
    } cases[] = {
        {"Studio Monitors", 0.5, "USB Mic", "Plays on Studio Monitors at 50% \u00B7 mic USB Mic"},
        {"Speakers", 0.745, std::nullopt, "Plays on Speakers at 75%"},
        {"Speakers", std::nullopt, std::nullopt, "Plays on Speakers"},
        {"Speakers", nan, std::nullopt, "Plays on Speakers"},
        {"Speakers", 1e300, std::nullopt, "Plays on Speakers at 9223372036854775807%"},
        {std::nullopt, 0.5, "USB Mic", "mic USB Mic"},
        {std::nullopt, std::nullopt, std::nullopt, "Mix only (saved before Scenes remembered devices)"},
    };
    for (const auto& c : cases) {
        QuickConfig s = scene("S");
        s.outputDeviceName = c.output;
        s.outputVolume = c.volume;
        s.inputDeviceName = c.input;
        EXPECT_EQ(ScenesModel::deviceSummary(s), c.summary);
    }
}

TEST(ScenesModel, IconMenuChecksOnlyTheScenesOwnIcon)
{
    QuickConfig s = scene("S");
    EXPECT_EQ(ScenesModel::shownIcon(s), "square.grid.2x2");
    auto entries = ScenesModel::iconMenuEntries(s);
    ASSERT_EQ(entries.size(), 12u);
    for (const auto& e : entries) EXPECT_FALSE(e.selected) << e.id;
    s.iconName = "moon";
    entries = ScenesModel::iconMenuEntries(s);
    EXPECT_EQ(entries[7].id, "icon:moon");
    EXPECT_TRUE(entries[7].selected);
    EXPECT_EQ(ScenesModel::shownIcon(s), "moon");
    EXPECT_EQ(ScenesModel::iconFromMenuId("icon:star"), "star");
    EXPECT_EQ(ScenesModel::iconFromMenuId("theme:star"), std::nullopt);
}
