#pragma once

// Installed LV2 plug-ins as effect components.
//
// Every plug-in with one or two audio inputs and as many audio outputs
// becomes an effect component: its name, its author as the manufacturer,
// its version (minor << 8 | micro), a subtype code from its URI and a
// manufacturer code from the URI's authority (host name, or what precedes
// the last ':' of a URN). The codes are hashes of those texts, the same on
// every machine; the rare plug-in whose codes collide with a component
// registered before it (plug-ins are registered in URI order) takes the
// hash of its URI with a counter appended.
//
// Instantiating one checks `lv2:requiredFeature` against what the host
// provides (URID map and unmap, options with the block lengths and the
// sample rate, bounded block length, log), loads the library and makes an
// instance at 48 kHz; allocating render resources at another rate makes the
// instance again, keeping its state. A mono plug-in bound to stereo runs
// as two instances, one per channel. Control input ports are the
// parameters (address = port index); a port flagged `lv2:reportsLatency`
// gives the latency. The full state holds the port values and, for a
// plug-in with the state extension, its LV2 state as Turtle text; the
// plug-in's LV2 presets are its factory presets.
//
// The render thread never waits: a state or preset being restored, which
// LV2 forbids during `run`, makes that one buffer pass through unchanged.
//
// A plug-in that ships a UI gets a plug-in window in its view controller
// (see LV2PluginWindow.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::plugins {
class ComponentRegistry;
}

namespace platform::plugins::lv2 {

// The codes a plug-in URI gets when nothing collides (`attempt` 0).
std::uint32_t subtypeCode(std::string_view uri, std::uint32_t attempt = 0);
std::uint32_t manufacturerCode(std::string_view uri);

// Registers the installed plug-ins that fit an effect slot in `registry`
// (their URI as the component's identifier), leaving out those registered
// already, so a later call adds what was installed meanwhile; returns how
// many it added. `searchPath` replaces the folders searched (a list
// separated by ':', as LV2_PATH); by default LV2_PATH, or the standard
// folders (~/.lv2, /usr/lib/<multiarch>/lv2, /usr/lib/lv2,
// /usr/local/lib/lv2). With a `cacheFile` (see LV2ScanCache.hpp) the
// listing is read from it while the bundles are unchanged, and written to
// it otherwise; the plug-ins' descriptions are then read only when one of
// them is instantiated.
std::size_t registerComponents(ComponentRegistry& registry, const std::optional<std::string>& searchPath = std::nullopt,
    const std::optional<std::filesystem::path>& cacheFile = std::nullopt);

// The text of an instantiation refused for a missing feature.
std::string missingFeatureText(std::string_view featureURI);

} // namespace platform::plugins::lv2
