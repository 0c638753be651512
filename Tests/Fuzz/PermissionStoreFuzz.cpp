// The permission store's file: read, then one answer changed and written
// back. What is written holds the store's two answers and nothing else, and
// the answer not changed survives the write.

#include "FuzzSupport.hpp"

#include "TolvanAppModel/PermissionStore.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto file = fuzz::scratchFolder() / "permissions.json";
    fuzz::writeFile(file, fuzz::text(data, size));
    tolvan::PermissionStore store(file, false);
    const bool trusted = store.accessibilityTrusted();
    const int status = store.microphoneStatus();
    if (store.setMicrophoneStatus(status == 3 ? 2 : 3)) std::abort();
    if (store.accessibilityTrusted() != trusted) std::abort();
    if (store.microphoneStatus() != (status == 3 ? 2 : 3)) std::abort();
    // Two short fields: the write never carries the rest of the input along.
    if (std::filesystem::file_size(file) > 64) std::abort();
    return 0;
}
