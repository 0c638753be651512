#include "Platform/PipeWire/OwnNodes.hpp"

#include <pipewire/keys.h>
#include <pipewire/properties.h>

#include <algorithm>
#include <cctype>

namespace platform::pipewire {

std::string sanitized(const std::string& text)
{
    std::string out;
    for (const char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return out;
}

pw_properties* ownSinkProperties(double graphRate, const std::string& name, const std::string& description,
    const std::vector<std::string>& layout)
{
    std::string positions;
    for (const auto& position : layout) positions += (positions.empty() ? "" : " ") + position;
    pw_properties* props = pw_properties_new("factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name.c_str(),
        PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink", suspendTimeoutKey, "0", nullptr);
    pw_properties_setf(props, "audio.position", "[ %s ]", positions.c_str());
    pw_properties_setf(props, "audio.channels", "%zu", layout.size());
    pw_properties_setf(props, "audio.rate", "%u", static_cast<unsigned>(graphRate));
    return props;
}

std::string tapFilterName(const std::string& tapName) { return "tolvan.tap." + sanitized(tapName); }

std::string holdNodeName(const std::string& tapName, std::size_t channels)
{
    if (channels <= 2) return "tolvan.hold." + sanitized(tapName);
    return "tolvan.hold." + std::to_string(channels) + "ch." + sanitized(tapName);
}

bool isHoldOf(const std::string& hold, const std::string& tapName)
{
    for (std::size_t channels = 2; channels <= maxHoldChannels; ++channels)
        if (hold == holdNodeName(tapName, channels)) return true;
    return false;
}

bool isHoldName(const std::optional<std::string>& name) { return name && name->rfind(holdNodeName(""), 0) == 0; }

std::set<std::string> lines(const std::string& text)
{
    std::set<std::string> found;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) found.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return found;
}

std::vector<std::string> channelPositions(std::uint32_t channels, const std::optional<std::string>& position)
{
    std::vector<std::string> named;
    std::string name;
    for (const char c : position.value_or("") + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            name += c;
        } else if (!name.empty()) {
            named.push_back(std::move(name));
            name.clear();
        }
    }
    if (named.size() == channels || (channels == 0 && !named.empty())) return named;
    static const std::vector<std::string> usual[] = {{}, {"MONO"}, {"FL", "FR"}, {"FL", "FR", "LFE"},
        {"FL", "FR", "RL", "RR"}, {"FL", "FR", "FC", "RL", "RR"}, {"FL", "FR", "FC", "LFE", "RL", "RR"},
        {"FL", "FR", "FC", "LFE", "RC", "RL", "RR"}, {"FL", "FR", "FC", "LFE", "RL", "RR", "SL", "SR"}};
    std::vector<std::string> layout = channels < std::size(usual) ? usual[channels] : usual[8];
    for (std::uint32_t c = static_cast<std::uint32_t>(layout.size()); c < channels; ++c)
        layout.push_back("AUX" + std::to_string(c));
    return layout;
}

} // namespace platform::pipewire
