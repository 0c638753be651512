#include "TolvanCore/LoudnessGuardPolicy.hpp"

#include "TolvanCore/Text.hpp"

#include <array>

namespace tolvan {

bool LoudnessGuardPolicy::isProtectedOutput(DeviceLiveStatus::Transport transport, std::string_view name)
{
    if (transport == DeviceLiveStatus::Transport::bluetooth) return true;
    static constexpr std::array<std::string_view, 5> words = {"headphone", "headset", "airpod", "earphone", "earbud"};
    const std::string lower = Text::lowercased(name);
    for (const auto word : words)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

} // namespace tolvan
