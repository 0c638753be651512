// The update feed and the archive locations it names.

#include "Updates/Appcast.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace simulated::selfupdater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    localPathOfURL(std::string(text));
    try {
        for (const auto& item : parseAppcast(text)) archivePath(item, "/srv/updates/feed.json");
    } catch (const UpdateError&) {
    }
    return 0;
}
