#include "Platform/PipeWire/OwnNodes.hpp"

#include "Platform/PipeWire/GraphMirror.hpp"

#include <algorithm>
#include <cctype>

namespace platform::pipewire {

std::string sanitized(const std::string& text)
{
    std::string out;
    for (const char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return out;
}

pw_properties* ownSinkProperties(const GraphMirror& graph, const std::string& name, const std::string& description)
{
    pw_properties* props = pw_properties_new("factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME, name.c_str(),
        PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position", "[ FL FR ]",
        suspendTimeoutKey, "0", nullptr);
    pw_properties_setf(props, "audio.channels", "%u", ownSinkChannels);
    pw_properties_setf(props, "audio.rate", "%u", static_cast<unsigned>(graph.graphRate()));
    return props;
}

std::string holdNodeName(const std::string& tapName) { return "tolvan.hold." + sanitized(tapName); }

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

} // namespace platform::pipewire
