#include "Platform/PipeWire/OwnNodes.hpp"

#include <algorithm>
#include <cctype>

namespace platform::pipewire {

std::string sanitized(const std::string& text)
{
    std::string out;
    for (const char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return out;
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
