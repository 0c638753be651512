#include "TolvanAppModel/MenuBarIcon.hpp"

#include "TolvanAppModel/NumericConversion.hpp"

#include "TolvanCore/AudioOnsetPolicy.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <fmt/format.h>

namespace tolvan {

MenuBarIconInputs MenuBarIconInputs::from(const TolvanStatus& status, double now)
{
    MenuBarIconInputs in;
    in.outputMuted = status.outputMuted;
    in.stageMode = status.stageMode;
    in.anyEngaged = status.anyEngaged;
    in.engagedCount = status.engagedCount;
    std::set<std::string> muted;
    for (const auto& app : status.apps)
        if (app.muted) muted.insert(app.id);
    const std::vector<AudioOnset> none;
    in.hasFreshSound = !AudioOnsetPolicy::visible(status.recentOnsets.value_or(none), muted, {}, now).empty();
    in.outputVolume = static_cast<double>(roundedInteger(status.outputVolume * 100)) / 100;
    if (auto device = status.device(status.defaultOutputUID)) in.defaultTransport = device->transport;
    return in;
}

MenuBarIconModel& MenuBarIconModel::shared()
{
    static MenuBarIconModel model;
    return model;
}

void MenuBarIconModel::setInputs(const MenuBarIconInputs& inputs)
{
    if (inputs == inputs_) return;
    inputs_ = inputs;
    Q_EMIT inputsChanged();
}

} // namespace tolvan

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
