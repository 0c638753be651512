#include "TolvanAppModel/SupportCenterModel.hpp"

#include <gtest/gtest.h>

using namespace tolvan;

TEST(SupportCenterModel, TopicsInOrderWithTheirHeadingsAndButtons)
{
    struct Row {
        const char* raw;
        const char* title;
        const char* symbol;
        std::vector<std::string> headings;
        std::vector<std::string> buttons;
    };
    const Row rows[] = {
        {"start", "Getting Started", "sparkles", {"The direct path", "Permissions", "First check"}, {"Open Setup Assistant"}},
        {"controls", "App Controls and Effects", "slider.horizontal.3", {"Volume, mute, and boost", "Plays On", "Effects"}, {}},
        {"smart", "Smart Features", "wand.and.stars", {"Follow-Me Audio", "Auto-Duck", "Loudness Guard", "Bypass All"}, {}},
        {"devices", "Devices and Output Groups", "hifispeaker.2", {"Outputs and inputs", "Output Groups", "Fixed-volume TVs"}, {}},
        {"troubleshoot", "Troubleshooting", "wrench.and.screwdriver",
         {"Service offline", "A control does nothing", "No global shortcut", "After changing permissions"},
         {"Open Setup Assistant", "Export Private Support Bundle…"}},
        {"privacy", "Privacy and Diagnostics", "lock.shield", {"Local by design", "Crash capture", "Support bundle"},
         {"Export Private Support Bundle…"}},
        {"shortcuts", "Keyboard Shortcuts", "keyboard", {"Ctrl+Alt+S", "Ctrl+Alt+Super+D", "Ctrl+Shift+Esc", "Ctrl+1 through Ctrl+9"}, {}},
        {"remove", "Uninstall Tolvan", "trash", {"What is removed", "What stays"}, {"Uninstall Tolvan…"}},
    };
    ASSERT_EQ(HelpTopics::all().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const HelpTopic topic = HelpTopics::all()[i];
        EXPECT_EQ(HelpTopics::rawValue(topic), rows[i].raw);
        EXPECT_EQ(HelpTopics::fromRawValue(rows[i].raw), topic);
        EXPECT_EQ(HelpTopics::title(topic), rows[i].title);
        EXPECT_EQ(HelpTopics::symbolName(topic), rows[i].symbol);
        std::vector<std::string> headings, buttons;
        for (const auto& s : HelpTopics::sections(topic)) {
            headings.push_back(s.heading);
            EXPECT_FALSE(s.body.empty()) << rows[i].raw;
        }
        for (auto b : HelpTopics::buttons(topic)) buttons.push_back(HelpTopics::buttonTitle(b));
        EXPECT_EQ(headings, rows[i].headings) << rows[i].raw;
        EXPECT_EQ(buttons, rows[i].buttons) << rows[i].raw;
    }
}

TEST(SupportCenterModel, SearchSelectionAndTheEmptyResult)
{
    SupportCenterModel model;
    EXPECT_EQ(model.topics(), HelpTopics::all());
    EXPECT_EQ(model.selectedTopic(), HelpTopic::start) << "first open shows Getting Started";

    model.setSearch("getting started");
    ASSERT_FALSE(model.topics().empty());
    EXPECT_EQ(model.topics().front(), HelpTopic::start);

    model.setSearch("Bypass All");
    const auto listed = model.topics();
    EXPECT_NE(std::find(listed.begin(), listed.end(), HelpTopic::smart), listed.end());
    EXPECT_EQ(model.selection(), listed.front()) << "a hidden selection moves to the first listed topic";

    model.select(HelpTopic::troubleshoot);
    model.setSearch("zzqx nothing like this");
    EXPECT_TRUE(model.topics().empty());
    EXPECT_EQ(model.selectedTopic(), std::nullopt);
    EXPECT_EQ(model.selection(), std::nullopt);

    // A selection that stays listed stays; clearing the search lists all.
    model.select(HelpTopic::privacy);
    model.setSearch("hash");
    EXPECT_EQ(model.selection(), HelpTopic::privacy);
    model.setSearch("Keyboard");
    EXPECT_EQ(model.selection(), HelpTopic::shortcuts);
    model.setSearch("");
    EXPECT_EQ(model.topics().size(), 8u);
    EXPECT_EQ(model.selection(), HelpTopic::shortcuts);
    EXPECT_EQ(model.selectedTopic(), HelpTopic::shortcuts);

    // No selection: the first topic shows, and a search leaves it unset.
    model.select(std::nullopt);
    EXPECT_EQ(model.selectedTopic(), HelpTopic::start);
    model.setSearch("Effects");
    EXPECT_EQ(model.selection(), std::nullopt);
}

TEST(SupportCenterModel, MailAndFooter)
{
    EXPECT_EQ(SupportCenterModel::supportMailURL("2.1"),
              std::string("mailto:") + SupportCenterTexts::supportAddress + "?subject=Tolvan%202.1%20support");
    EXPECT_EQ(SupportCenterModel::supportMailURL("1.0&x=y"),
              std::string("mailto:") + SupportCenterTexts::supportAddress + "?subject=Tolvan%201.0%26x%3Dy%20support");
    EXPECT_EQ(SupportCenterModel::footer("development"),
              std::string("Tolvan development \u2022 ") + SupportCenterTexts::supportAddress);
}
