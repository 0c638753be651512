#include "TolvanCore/AutomaticOutputPolicy.hpp"

#include "TolvanCore/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

namespace tolvan {
namespace {

constexpr std::array<std::string_view, 7> personalAudioWords = {"airpod",  "headphone", "earphone", "earbud",
                                                                "headset", "bose",      "jbl"};
constexpr std::array<std::string_view, 8> roomAudioWords = {"tv",      "television", "display",    "hdmi",
                                                            "monitor", "projector",  "chromecast", "airplay"};

// Letters (with their combining marks) and digits make words; every other
// character separates them.
bool isWordCharacter(UChar32 c)
{
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::vector<std::string> words(std::string_view text)
{
    const icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::vector<std::string> out;
    int32_t start = -1;
    const auto close = [&](int32_t end) {
        if (start < 0) return;
        std::string word;
        s.tempSubStringBetween(start, end).toUTF8String(word);
        out.push_back(std::move(word));
        start = -1;
    };
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        if (isWordCharacter(s.char32At(i))) {
            if (start < 0) start = i;
        } else {
            close(i);
        }
    }
    close(s.length());
    return out;
}

bool uidLess(const std::string& a, const std::string& b)
{
    return Text::canonicalCompare(a, b) == Text::Ordering::ascending;
}

bool eligible(const AutomaticOutputCandidate& c, const std::set<std::string>& appeared)
{
    using T = DeviceLiveStatus::Transport;
    return appeared.count(c.uid) != 0 && c.isOutput && !c.hidden && c.transport != T::virtual_ &&
           c.transport != T::aggregate;
}

std::optional<std::string> firstPreferred(const std::vector<std::string>& preferredUIDs,
                                          const std::vector<const AutomaticOutputCandidate*>& among)
{
    for (const auto& uid : preferredUIDs)
        for (const auto* c : among)
            if (c->uid == uid) return uid;
    return std::nullopt;
}

} // namespace

bool AutomaticOutputPolicy::isPersonalAudio(std::string_view name, DeviceLiveStatus::Transport transport)
{
    if (transport == DeviceLiveStatus::Transport::bluetooth) return true;
    const std::string lower = Text::lowercased(name);
    return std::any_of(personalAudioWords.begin(), personalAudioWords.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool AutomaticOutputPolicy::isRoomAudio(std::string_view name, DeviceLiveStatus::Transport transport)
{
    if (transport == DeviceLiveStatus::Transport::airplay) return true;
    for (const auto& word : words(Text::lowercased(name)))
        if (std::find(roomAudioWords.begin(), roomAudioWords.end(), word) != roomAudioWords.end()) return true;
    return false;
}

std::optional<std::string> AutomaticOutputPolicy::pick(const std::set<std::string>& appearedUIDs,
                                                       const std::optional<AutomaticOutputCandidate>& current,
                                                       const std::vector<AutomaticOutputCandidate>& candidates,
                                                       const std::vector<std::string>& preferredUIDs)
{
    std::vector<const AutomaticOutputCandidate*> eligibles;
    for (const auto& c : candidates)
        if (eligible(c, appearedUIDs)) eligibles.push_back(&c);
    if (eligibles.empty()) return std::nullopt;

    if (current && isPersonalAudio(current->name, current->transport)) return std::nullopt;

    std::vector<const AutomaticOutputCandidate*> personal;
    for (const auto* c : eligibles)
        if (isPersonalAudio(c->name, c->transport)) personal.push_back(c);

    if (!personal.empty()) {
        if (auto preferred = firstPreferred(preferredUIDs, personal)) return preferred;
        const auto* smallest = *std::min_element(personal.begin(), personal.end(),
                                                 [](const auto* a, const auto* b) { return uidLess(a->uid, b->uid); });
        return smallest->uid;
    }

    if (auto preferred = firstPreferred(preferredUIDs, eligibles)) return preferred;
    if (current && current->transport != DeviceLiveStatus::Transport::builtin) return std::nullopt;

    std::stable_sort(eligibles.begin(), eligibles.end(), [](const auto* a, const auto* b) {
        const bool roomA = isRoomAudio(a->name, a->transport);
        const bool roomB = isRoomAudio(b->name, b->transport);
        if (roomA != roomB) return !roomA;
        return uidLess(a->uid, b->uid);
    });
    return eligibles.front()->uid;
}

} // namespace tolvan
