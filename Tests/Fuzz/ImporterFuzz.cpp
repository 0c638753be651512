// The other mixer's saved state, imported over an empty configuration.

#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/SoundSourceImporter.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include "Support/Error.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tolvan::TolvanConfig base = tolvan::TolvanConfig::firstRunDefaults();
    try {
        // Every plug-in counts as installed, so plug-in slots are read too.
        tolvan::SoundSourceImporter::importData({data, size}, std::nullopt, base, tolvan::AutoDirectList{},
            [](std::uint32_t, std::uint32_t, std::uint32_t) { return true; });
    } catch (const kelmar::Error&) {
    }
    return 0;
}
