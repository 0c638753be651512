// One param of a graph object as any PipeWire client may publish it (a
// node's Props, Format or EnumFormat, a device's Route), read as the backend reads each:
// the input is the pod, which the protocol has already checked to fit in the
// message that carried it.

#include "Platform/PipeWire/VolumeParams.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < sizeof(spa_pod)) return 0;
    // Aligned, as pods in a message are.
    std::vector<std::uint64_t> storage((size + 7) / 8);
    std::memcpy(storage.data(), data, size);
    const auto* pod = reinterpret_cast<const spa_pod*>(storage.data());
    if (SPA_POD_SIZE(pod) > size) return 0;

    platform::pipewire::parseVolumeProps(pod);
    platform::pipewire::parseRoute(pod);
    platform::pipewire::parseRawAudioFormat(pod);
    platform::pipewire::parseOfferedRates(pod);
    return 0;
}
