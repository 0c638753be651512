#pragma once

// The effect plug-ins installed on the machine, the source of the
// application's plug-in browser. `rescan` asks the component registry for
// every listed effect and music-effect component (never instruments,
// generators, mixers or the components that exist for tests), makes one
// record per component and sorts them by maker, then by
// name, in plain code-point order. Nothing rescans by itself and nothing is
// kept between runs; marking favourites is not the catalogue's work.
//
// Used on the service's serial queue only; it keeps no lock.

#include "TolvanCore/AudioUnitInfo.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace platform::plugins {
class ComponentRegistry;
}

namespace tolvan {

class AUCatalogue {
public:
    // Seconds since 1970.
    using Clock = std::function<double()>;

    // Registers what was installed since the registry was filled.
    using Discover = std::function<void()>;

    // The process's component registry (every rescan after the first also
    // looks for newly installed LV2 plug-ins) and the wall clock by default.
    AUCatalogue();
    AUCatalogue(platform::plugins::ComponentRegistry& registry, Clock now, Discover discover = {});

    // Scans, keeps and logs the result ("tolvan: plug-in rescan found N effects").
    std::vector<AudioUnitInfo> rescan();

    // The last scan's records and when it finished (none before the first).
    const std::vector<AudioUnitInfo>& units() const { return units_; }
    std::optional<double> lastScan() const { return lastScan_; }

private:
    platform::plugins::ComponentRegistry* registry_ = nullptr; // none: the process's
    Clock now_;
    Discover discover_;
    std::vector<AudioUnitInfo> units_;
    std::optional<double> lastScan_;
};

} // namespace tolvan
