#include "TolvanAppModel/MenuBarIcon.hpp"

#include <gtest/gtest.h>

namespace tolvan_test {
namespace {

using namespace tolvan;
using Transport = DeviceLiveStatus::Transport;

MenuBarIconInputs inputs(double volume)
{
    MenuBarIconInputs in;
    in.outputVolume = volume;
    return in;
}

TEST(MenuBarIcon, SymbolByStyleVolumeAndTransport)
{
    struct Case {
        MenuBarIconStyle style;
        MenuBarIconInputs in;
        const char* symbol;
    };
    auto with = [](MenuBarIconInputs in, auto change) {
        change(in);
        return in;
    };
    const auto speaker = MenuBarIconStyle::systemSpeaker;
    const auto match = MenuBarIconStyle::matchOutputDevice;
    const Case cases[] = {
        {speaker, inputs(0.049), "speaker.fill"},
        {speaker, inputs(0.05), "speaker.wave.1.fill"},
        {speaker, inputs(0.339), "speaker.wave.1.fill"},
        {speaker, inputs(0.34), "speaker.wave.2.fill"},
        {speaker, inputs(0.669), "speaker.wave.2.fill"},
        {speaker, inputs(0.67), "speaker.wave.3.fill"},
        {speaker, with(inputs(0.5), [](auto& i) { i.outputMuted = true; i.stageMode = true; }), "speaker.slash.fill"},
        {match, with(inputs(0.5), [](auto& i) { i.stageMode = true; }), "bolt.shield.fill"},
        {match, with(inputs(0.5), [](auto& i) { i.defaultTransport = Transport::builtin; }), "waveform"},
        {match, with(inputs(0.5), [](auto& i) { i.defaultTransport = Transport::usb; }), "hifispeaker"},
        {match, with(inputs(0.5), [](auto& i) { i.defaultTransport = Transport::bluetooth; }), "airpods.gen3"},
        {match, with(inputs(0.5), [](auto& i) { i.defaultTransport = Transport::airplay; }), "airplay.audio"},
        {match, inputs(0.5), "waveform"},
        {MenuBarIconStyle::tolvanIcon, inputs(0.0), "waveform"},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuBarIcon::symbolName(c.style, c.in), c.symbol) << c.in.outputVolume;
}

TEST(MenuBarIcon, TintAndDescriptionFollowTheFirstRuleThatApplies)
{
    struct Case {
        bool muted, stage, fresh, engaged;
        std::int64_t count;
        double volume;
        MenuBarIconTint tint;
        const char* text;
    };
    const Case cases[] = {
        {true, true, true, true, 2, 0.5, MenuBarIconTint::systemRed, "Tolvan, everything muted"},
        {false, true, true, true, 2, 0.5, MenuBarIconTint::meterGreen,
            "Tolvan, bypass all on, every app on the direct path, muted apps can be heard"},
        {false, false, true, true, 2, 0.5, MenuBarIconTint::meterAmber,
            "Tolvan, output volume 50 percent, an app just started making sound, 2 apps engaged"},
        {false, false, false, true, 2, 0.5, MenuBarIconTint::signal, "Tolvan, output volume 50 percent, 2 apps engaged"},
        {false, false, false, false, 0, 0.125, MenuBarIconTint::primaryLabel, "Tolvan, output volume 13 percent, all direct"},
        {false, false, false, false, 0, 0.005, MenuBarIconTint::primaryLabel, "Tolvan, output volume 1 percent, all direct"},
    };
    for (const auto& c : cases) {
        MenuBarIconInputs in;
        in.outputMuted = c.muted;
        in.stageMode = c.stage;
        in.hasFreshSound = c.fresh;
        in.anyEngaged = c.engaged;
        in.engagedCount = c.count;
        in.outputVolume = c.volume;
        EXPECT_EQ(MenuBarIcon::tint(in), c.tint) << c.text;
        EXPECT_EQ(MenuBarIcon::accessibilityText(in), c.text);
        EXPECT_EQ(MenuBarIcon::accessibilityText(in, true), std::string(c.text) + ", update available");
    }
}

} // namespace
} // namespace tolvan_test
