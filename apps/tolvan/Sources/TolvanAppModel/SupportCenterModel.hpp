#pragma once

// The help and support window's logic: the eight help topics with their
// articles and buttons, the search over them, which topic shows, and the
// support mail's address.

#include <optional>
#include <string>
#include <vector>

namespace tolvan {

enum class HelpTopic { start, controls, smart, devices, troubleshoot, privacy, shortcuts, remove };

enum class HelpButton { openSetup, exportBundle, uninstall };

struct HelpSection {
    std::string heading;
    std::string body;
};

struct HelpTopics {
    // Every topic, in the sidebar's order.
    static const std::vector<HelpTopic>& all();
    static std::string rawValue(HelpTopic topic);
    static std::optional<HelpTopic> fromRawValue(const std::string& raw);
    static std::string title(HelpTopic topic);
    static std::string symbolName(HelpTopic topic);
    static const std::vector<HelpSection>& sections(HelpTopic topic);
    // The article's buttons, in order.
    static std::vector<HelpButton> buttons(HelpTopic topic);
    static std::string buttonTitle(HelpButton button);
    // An empty query matches every topic; otherwise the title, headings and
    // bodies joined by spaces must contain the query, ignoring case.
    static bool matches(HelpTopic topic, const std::string& query);
};

struct SupportCenterTexts {
    static constexpr const char* windowTitle = "Tolvan Help and Support";
    static constexpr const char* sidebarTitle = "Tolvan Help";
    static constexpr const char* searchPrompt = "Search Help";
    static constexpr const char* noTopicTitle = "No Help Topic";
    static constexpr const char* noTopicDescription = "Try a different search.";
    static constexpr const char* supportAddress = "support@quorvanetlabs.com";
};

// The sidebar's state: selection and search, and what follows from them.
class SupportCenterModel {
public:
    const std::optional<HelpTopic>& selection() const { return selection_; }
    const std::string& search() const { return search_; }

    // The topics the search leaves, in order.
    std::vector<HelpTopic> topics() const;
    // The topic whose article shows, or none.
    std::optional<HelpTopic> selectedTopic() const;

    void select(std::optional<HelpTopic> topic) { selection_ = topic; }
    // A new search text; a selection the search hides moves to the first
    // topic still listed.
    void setSearch(const std::string& text);

    // "mailto:" + the address + "?subject=" + the encoded "Tolvan <version> support".
    static std::string supportMailURL(const std::string& version);
    // The footer: "Tolvan <version> • <address>".
    static std::string footer(const std::string& version);

private:
    std::optional<HelpTopic> selection_ = HelpTopic::start;
    std::string search_;
};

} // namespace tolvan
