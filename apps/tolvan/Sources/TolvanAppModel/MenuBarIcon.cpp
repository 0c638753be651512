#include "TolvanAppModel/MenuBarIcon.hpp"

#include "TolvanAppModel/NumericConversion.hpp"

#include <fmt/format.h>

namespace tolvan::MenuBarIcon {

std::string symbolName(MenuBarIconStyle style, const MenuBarIconInputs& in)
{
    if (in.outputMuted) return "speaker.slash.fill";
    if (in.stageMode) return "bolt.shield.fill";
    switch (style) {
    case MenuBarIconStyle::matchOutputDevice:
        if (in.defaultTransport == DeviceLiveStatus::Transport::usb) return "hifispeaker";
        if (in.defaultTransport == DeviceLiveStatus::Transport::bluetooth) return "airpods.gen3";
        if (in.defaultTransport == DeviceLiveStatus::Transport::airplay) return "airplay.audio";
        return "waveform";
    case MenuBarIconStyle::tolvanIcon:
        return "waveform";
    case MenuBarIconStyle::systemSpeaker:
        if (in.outputVolume < 0.05) return "speaker.fill";
        if (in.outputVolume < 0.34) return "speaker.wave.1.fill";
        if (in.outputVolume < 0.67) return "speaker.wave.2.fill";
        return "speaker.wave.3.fill";
    }
    return "waveform";
}

MenuBarIconTint tint(const MenuBarIconInputs& in)
{
    if (in.outputMuted) return MenuBarIconTint::systemRed;
    if (in.stageMode) return MenuBarIconTint::meterGreen;
    if (in.hasFreshSound) return MenuBarIconTint::meterAmber;
    if (in.anyEngaged) return MenuBarIconTint::signal;
    return MenuBarIconTint::primaryLabel;
}

std::string accessibilityText(const MenuBarIconInputs& in)
{
    if (in.outputMuted) return "Tolvan, everything muted";
    if (in.stageMode) return "Tolvan, bypass all on, every app on the direct path, muted apps can be heard";
    std::string text = fmt::format("Tolvan, output volume {} percent", roundedInteger(in.outputVolume * 100));
    if (in.hasFreshSound) text += ", an app just started making sound";
    if (in.anyEngaged) text += fmt::format(", {} apps engaged", in.engagedCount);
    else text += ", all direct";
    return text;
}

std::string accessibilityText(const MenuBarIconInputs& in, bool updateAvailable)
{
    return accessibilityText(in) + (updateAvailable ? ", update available" : "");
}

} // namespace tolvan::MenuBarIcon
