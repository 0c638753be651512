#pragma once

// The test units: plug-in units of our own that every registry of the
// process starts with, beside the installed LV2 plug-ins. They are not the
// mixer's built-in effects (those are the effect kinds, rendered by the
// engine's own processors); each exists to make one path of a host
// observable:
//   Gain              multiplies by its one parameter (address 0, 0 ... 4)
//   Latency Delay     delays by its one parameter in milliseconds and reports
//                     that delay as its latency; it offers an editor of its
//                     own (`latencyDelayViewSize`), the others none
//   Failing Loader    never instantiates; completes with an error text
//   Failing Renderer  inverts the polarity of what it renders until it has
//                     rendered its parameter's number of frames (default
//                     4096) since allocation, then fails every render call
//   Slow Loader       a pass-through that takes `slowLoaderDelaySeconds` to
//                     instantiate, longer than a host waits
// The last three exist for tests: they are registered unlisted.

#include "Platform/Plugins/PluginView.hpp"
#include "Platform/Plugins/AudioTypes.hpp"
#include "Platform/Plugins/ComponentDescription.hpp"
#include "Platform/Plugins/FourCharCode.hpp"

namespace platform::plugins {
class ComponentRegistry;
}

namespace platform::plugins::testunits {

inline constexpr std::uint32_t manufacturer = fourCharCode("Tlvn");
inline constexpr const char* manufacturerName = "Tolvan";

inline constexpr ComponentDescription gain{componentTypeEffect, fourCharCode("gain"), manufacturer, 0, 0};
inline constexpr ComponentDescription latencyDelay{componentTypeEffect, fourCharCode("dlay"), manufacturer, 0, 0};
inline constexpr ComponentDescription failingLoader{componentTypeEffect, fourCharCode("fldr"), manufacturer, 0, 0};
inline constexpr ComponentDescription failingRenderer{
    componentTypeMusicEffect, fourCharCode("frnd"), manufacturer, 0, 0};
inline constexpr ComponentDescription slowLoader{componentTypeEffect, fourCharCode("slow"), manufacturer, 0, 0};

inline constexpr std::uint64_t gainParameter = 0;
inline constexpr std::uint64_t delayMillisecondsParameter = 0;
inline constexpr std::uint64_t framesBeforeFailureParameter = 0;

inline constexpr float maximumDelayMilliseconds = 50.0f;
inline constexpr float defaultDelayMilliseconds = 1.5f;
inline constexpr RenderStatus failingRendererStatus = -1810;
inline constexpr double slowLoaderDelaySeconds = 45.0;
inline constexpr ViewSize latencyDelayViewSize{460, 280};
inline constexpr const char* failingLoaderError = "The component could not be loaded (it reported error -1811).";

void registerTestUnits(ComponentRegistry& registry);

} // namespace platform::plugins::testunits
