#include "Simulated/AudioHost/AudioTypes.hpp"

namespace platform::audio {

std::string fourCCText(FourCharCode code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) return std::to_string(code);
        text.push_back(static_cast<char>(c));
    }
    return text;
}

std::optional<FourCharCode> fourCCFromText(std::string_view text)
{
    if (text.size() != 4) return std::nullopt;
    FourCharCode code = 0;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return std::nullopt;
        code = (code << 8) | byte;
    }
    return code;
}

bool addressMatches(const AudioObjectPropertyAddress& registered, const AudioObjectPropertyAddress& changed)
{
    const bool selector = registered.mSelector == kAudioObjectPropertySelectorWildcard
        || changed.mSelector == kAudioObjectPropertySelectorWildcard || registered.mSelector == changed.mSelector;
    const bool scope = registered.mScope == kAudioObjectPropertyScopeWildcard
        || changed.mScope == kAudioObjectPropertyScopeWildcard || registered.mScope == changed.mScope;
    const bool element = registered.mElement == kAudioObjectPropertyElementWildcard
        || changed.mElement == kAudioObjectPropertyElementWildcard || registered.mElement == changed.mElement;
    return selector && scope && element;
}

std::uint32_t propertyDataSize(const PropertyValue& value)
{
    struct Size {
        std::uint32_t operator()(std::monostate) const { return 0; }
        std::uint32_t operator()(std::uint32_t) const { return 4; }
        std::uint32_t operator()(std::int32_t) const { return 4; }
        std::uint32_t operator()(float) const { return 4; }
        std::uint32_t operator()(double) const { return 8; }
        std::uint32_t operator()(const std::string&) const { return 8; }
        std::uint32_t operator()(const std::vector<AudioObjectID>& v) const { return static_cast<std::uint32_t>(4 * v.size()); }
        std::uint32_t operator()(const StreamConfiguration& v) const
        {
            return static_cast<std::uint32_t>(8 + 16 * v.bufferChannels.size());
        }
        std::uint32_t operator()(const ValueRange&) const { return 16; }
        std::uint32_t operator()(const std::vector<ValueRange>& v) const { return static_cast<std::uint32_t>(16 * v.size()); }
        std::uint32_t operator()(const StreamFormat&) const { return 40; }
        std::uint32_t operator()(const IOProcStreamUsage& v) const
        {
            return static_cast<std::uint32_t>(12 + 4 * v.streamIsOn.size());
        }
    };
    return std::visit(Size{}, value);
}

} // namespace platform::audio
