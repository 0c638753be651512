// The own-level marks in the "default" metadata, which any client may write:
// a mark is taken only with levels a process of Tolvan's could have set
// (finite, within their bounds, no more volumes before than the stream has
// channels), and a mark taken is read back the same once written as the
// service writes it. The first byte is the stream's channel count.

#include "FuzzSupport.hpp"

#include "Platform/PipeWire/OwnLevels.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace pw = platform::pipewire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t channels = data[0] % 8;
    const std::string text(fuzz::text(data + 1, size - 1));
    std::string refusal;
    const auto mark = pw::parseOwnLevelMark(text, channels, refusal);
    if (!mark) {
        if (refusal.empty()) std::abort();
        return 0;
    }
    const auto within = [](float volume, float most) { return std::isfinite(volume) && volume >= 0.0f && volume <= most; };
    if (!within(mark->set.volume, pw::ownLevelMostSet) || mark->before.empty()
        || mark->before.size() > (channels > 0 ? channels : pw::ownLevelMostChannels))
        std::abort();
    for (const float volume : mark->before)
        if (!within(volume, pw::ownLevelMostBefore)) std::abort();
    const nlohmann::json written{{"set", {{"volume", mark->set.volume}, {"mute", mark->set.muted}}},
        {"before", {{"volumes", mark->before}, {"mute", mark->mutedBefore}}}};
    std::string again;
    const auto read = pw::parseOwnLevelMark(written.dump(), channels, again);
    if (!read || read->set.volume != mark->set.volume || read->set.muted != mark->set.muted
        || read->before != mark->before || read->mutedBefore != mark->mutedBefore)
        std::abort();
    return 0;
}
