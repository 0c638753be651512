#include "TolvanService/HeldStreams.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "Platform/Audio/StreamHolding.hpp"

#include <vector>

namespace tolvan::HeldStreams {

void handOver(platform::audio::StreamHolding& holding, const Facts& facts)
{
    std::vector<std::string> muted;
    for (const auto& tap : holding.heldTaps()) {
        const auto bundleID = TapWorkerLaunch::bundleIDOfTap(tap);
        if (bundleID && facts.muted(*bundleID)) {
            muted.push_back(tap);
            continue;
        }
        if (bundleID && facts.kept(*bundleID)) continue;
        if (bundleID && facts.heldFromTheFirstLook && holding.heldFromTheFirstLook(tap)
            && facts.heldFromTheFirstLook(*bundleID))
            continue;
        if (bundleID && facts.lettingGo) facts.lettingGo(*bundleID, true);
        holding.releaseHeldStreams(tap);
        if (bundleID && facts.lettingGo) facts.lettingGo(*bundleID, false);
    }
    holding.keepHolds(muted);
}

} // namespace tolvan::HeldStreams
