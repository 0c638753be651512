#pragma once

// Effect chains of plug-in slots for the tests of the registry and the
// inspector: keys of the built-in components and of the tests' own crashing
// LV2 plug-ins, saved state with one parameter value, slots and chains.

#include "KelmarCore/AUComponentKey.hpp"
#include "KelmarCore/ChainSettings.hpp"
#include "Platform/Plugins/TestUnits.hpp"
#include "Platform/Plugins/FourCharCode.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::test {

inline kelmar::AUComponentKey keyFor(const platform::plugins::ComponentDescription& d, std::string name)
{
    return {d.componentType, d.componentSubType, d.componentManufacturer, std::move(name), "Tolvan"};
}

inline const kelmar::AUComponentKey gainKey = keyFor(platform::plugins::testunits::gain, "Gain");
inline const kelmar::AUComponentKey delayKey = keyFor(platform::plugins::testunits::latencyDelay, "Latency Delay");
inline const kelmar::AUComponentKey failingLoaderKey = keyFor(platform::plugins::testunits::failingLoader, "Failing Loader");
inline const kelmar::AUComponentKey failingRendererKey
    = keyFor(platform::plugins::testunits::failingRenderer, "Failing Renderer");

// Saved state that sets parameter 0 to `value`.
inline std::vector<std::uint8_t> parameterPreset(double value)
{
    namespace plugins = platform::plugins;
    kelmar::PropertyListDictionary params{{"0", kelmar::PropertyListValue(value)}};
    return kelmar::PropertyListSerialization::writeBinary(
        kelmar::PropertyListValue(kelmar::PropertyListDictionary{{"parameters", kelmar::PropertyListValue(params)}}));
}

inline kelmar::EffectSlot auSlot(std::string id, kelmar::AUComponentKey key,
    std::optional<std::vector<std::uint8_t>> preset = std::nullopt, bool bypassed = false)
{
    return kelmar::EffectSlot(
        std::move(id), kelmar::EffectKind::audioUnit, "", bypassed, {}, std::move(key), std::move(preset));
}

inline kelmar::ChainSettings chain(std::vector<kelmar::EffectSlot> slots, bool bypassed = false)
{
    kelmar::ChainSettings c;
    c.slots = std::move(slots);
    c.bypassed = bypassed;
    return c;
}

// A plug-in of the tests' own bundle, whose plug-ins crash their host:
// "crash-in-run" (Tolvan Crash In Run) as it renders, "crash-in-instantiate"
// (Tolvan Crash In Instantiate) as it is made.
inline kelmar::AUComponentKey crashingPlugIn(const std::string& which, std::string name)
{
    const std::string uri = "https://example.org/tolvan-test/" + which;
    return {platform::plugins::componentTypeEffect, platform::plugins::lv2::subtypeCode(uri),
        platform::plugins::lv2::manufacturerCode(uri), std::move(name), "Tolvan Tests"};
}

// LV2_PATH names that bundle's folder (for the processes started meanwhile)
// for the value's lifetime.
class CrashingPlugInsInstalled {
public:
    CrashingPlugInsInstalled()
    {
        if (const char* path = std::getenv("LV2_PATH")) previous_ = path;
        ::setenv("LV2_PATH", TOLVAN_CRASH_LV2_PATH, 1);
    }
    ~CrashingPlugInsInstalled()
    {
        if (previous_) ::setenv("LV2_PATH", previous_->c_str(), 1);
        else ::unsetenv("LV2_PATH");
    }
    CrashingPlugInsInstalled(const CrashingPlugInsInstalled&) = delete;
    CrashingPlugInsInstalled& operator=(const CrashingPlugInsInstalled&) = delete;

private:
    std::optional<std::string> previous_;
};

} // namespace tolvan::test
