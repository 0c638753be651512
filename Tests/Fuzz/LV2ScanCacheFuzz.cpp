// The LV2 scan cache as any program of the user may write it
// (~/.cache/tolvan/lv2-plugins.json), read and registered as the service's
// plug-in scan does. "FINGERPRINT" in the input stands for the fingerprint
// of the (empty) bundle folders, so the cache is taken as theirs.

#include "FuzzSupport.hpp"

#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "Platform/Plugins/LV2ScanCache.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace platform::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto bundles = [] {
        const auto folder = fuzz::scratchFolder() / "lv2";
        fuzz::writeFile(folder / "placeholder", "");
        return folder;
    }();
    static const auto cacheFile = fuzz::scratchFolder() / "cache" / "lv2-plugins.json";
    static const std::string fingerprint = lv2::bundleFingerprint({bundles});
    std::string text(fuzz::text(data, size));
    for (auto at = text.find("FINGERPRINT"); at != std::string::npos; at = text.find("FINGERPRINT", at))
        text.replace(at, 11, fingerprint);
    fuzz::writeFile(cacheFile, text);

    const auto cached = lv2::readScanCache(cacheFile, fingerprint);
    if (cached) {
        if (cached->size() > lv2::maximumListedPlugins) std::abort();
        for (const auto& plugin : *cached)
            if (!lv2::fitsListing(plugin)) std::abort();
    }
    ComponentRegistry registry;
    if (lv2::registerComponents(registry, bundles.string(), cacheFile) > lv2::maximumListedPlugins) std::abort();
    return 0;
}
