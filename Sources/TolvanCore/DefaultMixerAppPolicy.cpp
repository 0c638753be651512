#include "TolvanCore/DefaultMixerAppPolicy.hpp"

#include "TolvanCore/Text.hpp"

#include <algorithm>
#include <string>

namespace tolvan {
namespace {

// Matching data: keep every entry exactly as it stands.
constexpr std::string_view identifierSubstrings[] = {
    "anthropic.claudefordesktop", "openai.chat", "chatgpt", "safari", "chrome", "thebrowser", "brave",
    "firefox", "microsoft.edge", "opera", "vivaldi", "orion", "perplexity.comet", "musescore", "logic10",
    "garageband", "ableton", "reaper", "cubase", "studioone", "protools", "pro.tools", "bitwig", "flstudio",
    "image-line", "reasonstudios", "mainstage", "pianoteq", "ardour", "tracktion.waveform", "waveform",
    "digitalperformer", "harrison.mixbus", "adobe.audition",
};

constexpr std::string_view names[] = {
    "claude", "chatgpt", "safari", "chrome", "arc", "brave", "firefox", "edge", "opera", "vivaldi",
    "orion", "comet", "musescore", "logic pro", "garageband", "ableton live", "reaper", "cubase",
    "studio one", "pro tools", "bitwig", "fl studio", "reason", "mainstage", "pianoteq", "ardour",
    "waveform", "digital performer", "mixbus", "adobe audition",
};

} // namespace

bool DefaultMixerAppPolicy::includes(std::string_view bundleID, std::string_view name)
{
    const std::string id = Text::lowercased(bundleID);
    const std::string lowerName = Text::lowercased(name);
    if (std::any_of(std::begin(identifierSubstrings), std::end(identifierSubstrings),
                    [&](std::string_view s) { return id.find(s) != std::string::npos; })) {
        return true;
    }
    return std::any_of(std::begin(names), std::end(names), [&](std::string_view known) {
        const std::string_view n(lowerName);
        return n == known || (n.size() > known.size() && n.substr(0, known.size()) == known && n[known.size()] == ' ');
    });
}

} // namespace tolvan
