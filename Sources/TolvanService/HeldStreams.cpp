#include "TolvanService/HeldStreams.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <vector>

namespace tolvan::HeldStreams {

void handOver(platform::audio::AudioHardware& hardware, const Facts& facts)
{
    std::vector<std::string> muted;
    for (const auto& tap : hardware.heldTaps()) {
        const auto bundleID = TapWorkerLaunch::bundleIDOfTap(tap);
        if (bundleID && facts.muted(*bundleID)) {
            muted.push_back(tap);
            continue;
        }
        if (bundleID && facts.kept(*bundleID)) continue;
        if (bundleID && facts.lettingGo) facts.lettingGo(*bundleID, true);
        hardware.releaseHeldStreams(tap);
        if (bundleID && facts.lettingGo) facts.lettingGo(*bundleID, false);
    }
    hardware.keepHolds(muted);
}

} // namespace tolvan::HeldStreams
