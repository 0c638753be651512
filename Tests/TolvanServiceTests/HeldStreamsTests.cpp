#include "TolvanService/HeldStreams.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "Platform/Audio/StreamHolding.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvan {
namespace {

namespace audio = platform::audio;

// A backend that holds the streams of the taps named, and records what it is told.
class HoldingHardware : public audio::StreamHolding {
public:
    explicit HoldingHardware(std::vector<std::string> held) : held_(std::move(held)) {}
    std::vector<std::string> heldTaps() override { return held_; }
    bool heldFromTheFirstLook(const std::string& tapName) override { return firstLook.contains(tapName); }
    void releaseHeldStreams(const std::string& tapName) override { released.insert(tapName); }
    void keepHolds(const std::vector<std::string>& tapNames) override { kept = tapNames; }

    std::set<std::string> released;
    std::vector<std::string> kept;
    std::set<std::string> firstLook;

private:
    std::vector<std::string> held_;
};

// A muted application's streams stay held and its hold is kept while none
// of its processes runs; an application whose worker runs, or that is still
// wanted, keeps its streams held for its worker; the streams of any other
// (released by the user, or held by a run that was killed) and of a tap of
// no application go back.
TEST(HeldStreams, MutedAndWantedApplicationsKeepTheirStreamsHeldAndTheOthersGoBack)
{
    const std::set<std::string> muted{"com.example.muted", "com.example.mutedAndRunning"};
    const std::set<std::string> kept{"com.example.running", "com.example.mutedAndRunning"};
    HoldingHardware hardware({TapWorkerLaunch::tapName("com.example.muted"),
        TapWorkerLaunch::tapName("com.example.running"), TapWorkerLaunch::tapName("com.example.mutedAndRunning"),
        TapWorkerLaunch::tapName("com.example.released"), "another tap"});
    HeldStreams::handOver(hardware, {[&](const std::string& id) { return muted.contains(id); },
                                        [&](const std::string& id) { return kept.contains(id); }, {}, {}});
    EXPECT_EQ(hardware.released,
        (std::set<std::string>{TapWorkerLaunch::tapName("com.example.released"), "another tap"}));
    EXPECT_EQ(hardware.kept, (std::vector<std::string>{TapWorkerLaunch::tapName("com.example.muted"),
                                 TapWorkerLaunch::tapName("com.example.mutedAndRunning")}));

    // Nothing held: nothing is kept any longer.
    HoldingHardware empty({});
    empty.kept = {"stale"};
    HeldStreams::handOver(empty, {[](const std::string&) { return true; }, [](const std::string&) { return true; }, {}, {}});
    EXPECT_TRUE(empty.released.empty());
    EXPECT_TRUE(empty.kept.empty());
}

// Held from the first look at a graph (a start, PipeWire back after a
// restart), an application neither kept nor muted (no worker yet, its
// processes not read yet, the engine not yet rebuilt) stays held while the
// settings still hold it from that look; it goes once they no longer do, or
// its tap could not be made. A tap's own hold of the same application goes.
TEST(HeldStreams, HoldsFromTheFirstLookGoOnlyOnceTheSettingsNoLongerHoldTheApplication)
{
    const auto tap = [](const char* id) { return TapWorkerLaunch::tapName(id); };
    HoldingHardware hardware({tap("com.example.turnedDown"), tap("com.example.released"), tap("com.example.failed"),
        tap("com.example.ownHold")});
    hardware.firstLook = {tap("com.example.turnedDown"), tap("com.example.released"), tap("com.example.failed")};
    const std::set<std::string> stillHeld{"com.example.turnedDown", "com.example.ownHold"};
    const auto nothing = [](const std::string&) { return false; };
    HeldStreams::handOver(hardware, {nothing, nothing, {}, [&](const std::string& id) { return stillHeld.contains(id); }});
    EXPECT_EQ(hardware.released,
        (std::set<std::string>{tap("com.example.released"), tap("com.example.failed"), tap("com.example.ownHold")}));
    EXPECT_TRUE(hardware.kept.empty());
}

} // namespace
} // namespace tolvan
