#include "TolvanService/KnownAudioApps.hpp"

#include "TolvanCore/Text.hpp"

#include <string>

namespace tolvan {

const std::array<std::string_view, 84>& KnownAudioApps::fragments()
{
    static constexpr std::array<std::string_view, 84> table{
        "safari", "chrome", "thebrowser", "brave", "firefox", "edge", "opera", "vivaldi", "orion",
        "spotify", "apple.music", "itunes", "vlc", "iina", "quicktime", "tidal", "deezer", "soundcloud",
        "audirvana", "roon", "plex", "infuse", "elmedia", "swinsian", "logic", "garageband", "ableton",
        "live", "pianoteq", "mainstage", "reaper", "cubase", "studioone", "protools", "bitwig",
        "fl studio", "flstudio", "reason", "musescore", "dorico", "sibelius", "finale", "izotope",
        "native-instruments", "kontakt", "serato", "traktor", "djay", "waves", "loopback", "audiohijack",
        "zoom", "webex", "teams", "slack", "discord", "skype", "facetime", "meet", "whatsapp", "telegram",
        "signal", "messenger", "claudefordesktop", "chatgpt", "obs", "audacity", "amadeus", "screenflow",
        "premierepro", "aftereffects", "davinciresolve", "finalcut", "capcut", "filmora", "twitch",
        "youtube", "netflix", "podcast", "overcast", "pocketcast", "apple.tv", "com.apple.tv",
        "quicktimeplayer",
    };
    return table;
}

bool KnownAudioApps::isAudioApp(std::string_view bundleID)
{
    const std::string lowered = Text::lowercased(bundleID);
    for (const std::string_view fragment : fragments())
        if (lowered.find(fragment) != std::string::npos) return true;
    return false;
}

} // namespace tolvan
