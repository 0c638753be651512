#include "KelmarCore/Template.hpp"

#include "Support/UUID.hpp"

#include <algorithm>
#include <utility>

namespace kelmar::Templates {
namespace {

struct SourceRow {
    const char* name;
    SourceKind kind;
    const char* binding;
};

struct WireRow {
    std::size_t source; // index into the template's sources
    std::int64_t sourceChannel;
    std::int64_t outputChannel;
};

Device build(const char* name, std::int64_t channelCount, const std::vector<SourceRow>& sources,
             const std::vector<WireRow>& wires)
{
    Device device{UUID::make(), name, channelCount, 48000, true, 0, false, {}, {}, {}, ""};
    for (const auto& row : sources)
        device.sources.push_back(
            Source{UUID::make(), row.name, row.kind, row.binding, false, 0, 0, false, EQSettings::flat(), 0, false});
    for (const auto& row : wires)
        device.wires.push_back(Wire{UUID::make(), device.sources[row.source].id, row.sourceChannel, row.outputChannel});
    return device;
}

Template makeDefault()
{
    return {"default", "Default",
            "Home. Everything plays normally on your main interface; the per-app mixer is simply available on top. "
            "Live here, tweak anytime.",
            false, [] { return build("Default", 2, {}, {}); }};
}

Template makeStreaming()
{
    return {"streaming", "Streaming",
            "Program mix for OBS: system audio + a duckable Music/Alerts strip + your mic on channels 1-2. Apps keep "
            "playing on your monitors, the stream gets the mix.",
            false, [] {
                Device device = build("Streaming", 2,
                                      {{"Everything Else", SourceKind::systemMix, "system"},
                                       {"Music / Alerts", SourceKind::application, "com.spotify.client"},
                                       {"Mic", SourceKind::hardware, "input"}},
                                      {});
                // Each source straight through on the stereo pair.
                for (const auto& source : device.sources) device.autoWire(source, 2);
                return device;
            }};
}

Template makeVideoShoot()
{
    return {"video-shoot", "Video Shoot",
            "ScreenFlow/tutorial recording: the app you demo isolated on 1-2, mic on 3-4, desktop noise excluded. "
            "Each source drops into Final Cut separately.",
            false, [] {
                return build("Video Shoot", 4,
                             {{"Demo App", SourceKind::application, "com.modartt.Pianoteq9.Standalone"},
                              {"Mic", SourceKind::hardware, "input"}},
                             {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}, {1, 0, 3}});
            }};
}

Template makePodcast()
{
    return {"podcast", "Podcast",
            "Multitrack: your mic on 1-2, the guest app (Zoom/Riverside/Meet) on 3-4. Record writes one 24-bit WAV per "
            "track; you hear the guest as normal.",
            false, [] {
                return build("Podcast", 4,
                             {{"Host Mic", SourceKind::hardware, "input"},
                              {"Guest (Zoom)", SourceKind::application, "us.zoom.xos"}},
                             {{0, 0, 0}, {0, 0, 1}, {1, 0, 2}, {1, 1, 3}});
            }};
}

Template makeInterview()
{
    return {"interview", "Interview",
            "Two-way with mix-minus: guest hears your mic + shared playback (1-2) but never themselves; the guest sits "
            "on 3-4 for a separate track. Echo-free.",
            false, [] {
                return build("Interview", 4,
                             {{"Host Mic", SourceKind::hardware, "input"},
                              {"Shared Playback", SourceKind::application, "com.spotify.client"},
                              {"Guest (Zoom)", SourceKind::application, "us.zoom.xos"}},
                             {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 1}, {2, 0, 2}, {2, 1, 3}});
            }};
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

} // namespace

const Template& defaultMode()
{
    static const Template value = makeDefault();
    return value;
}

const Template& streaming()
{
    static const Template value = makeStreaming();
    return value;
}

const Template& videoShoot()
{
    static const Template value = makeVideoShoot();
    return value;
}

const Template& podcast()
{
    static const Template value = makePodcast();
    return value;
}

const Template& interview()
{
    static const Template value = makeInterview();
    return value;
}

const std::vector<Template>& all()
{
    static const std::vector<Template> value = {defaultMode(), streaming(), videoShoot(), podcast(), interview()};
    return value;
}

const Template& home()
{
    static const Template value = makeDefault();
    return value;
}

const std::vector<std::string>& retiredNames()
{
    static const std::vector<std::string> value = {"Class Mode", "OBS Stream", "ScreenFlow Tutorial",
                                                   "Podcast + Guest", "Concert"};
    return value;
}

std::optional<Template> named(std::string_view name)
{
    for (const auto& candidate : all())
        if (equalIgnoringCase(candidate.name, name)) return candidate;
    return std::nullopt;
}

} // namespace kelmar::Templates
