// Update archives unpacked into a fresh folder each time.

#include "Platform/Updates/Appcast.hpp"
#include "Platform/Updates/UpdateArchive.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace platform::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path base = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "archive-fuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    const auto destination = base / "out";
    try {
        extractArchive({data, size}, destination);
    } catch (const UpdateError&) {
    }
    std::error_code ignored;
    std::filesystem::remove_all(destination, ignored);
    return 0;
}
