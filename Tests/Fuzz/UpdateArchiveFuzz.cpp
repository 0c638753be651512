// Update archives unpacked into a fresh folder each time.

#include "FuzzSupport.hpp"

#include "Updates/Appcast.hpp"
#include "Updates/UpdateArchive.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>

using namespace simulated::selfupdater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto destination = fuzz::scratchFolder() / "out";
    try {
        extractArchive({data, size}, destination);
    } catch (const UpdateError&) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(destination, ignored);
    return 0;
}
