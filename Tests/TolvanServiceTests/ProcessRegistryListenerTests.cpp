#include "TolvanService/ProcessRegistryListener.hpp"

#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tolvan {
namespace {

namespace audio = platform::audio;
using platform::dispatch::SerialQueue;

class ProcessRegistryListenerTest : public ::testing::Test {
protected:
    ~ProcessRegistryListenerTest() override { drain(); }

    std::unique_ptr<ProcessRegistryListener> install()
    {
        ProcessRegistryListener::Actions actions;
        actions.audioSystemReady = [this] { return ready.load(); };
        actions.armOutputRunningListeners = [this] { record("arm"); };
        actions.refreshAudioSnapshotsIfNeeded = [this](bool force) { record(force ? "refresh(force)" : "refresh"); };
        actions.nudgeSmart = [this] { record("nudge"); };
        auto listener = std::make_unique<ProcessRegistryListener>(std::move(actions));
        EXPECT_TRUE(listener->install(*hardware, serialQueue));
        return listener;
    }

    void record(const std::string& step)
    {
        EXPECT_TRUE(serialQueue->isCurrent()) << step;
        steps.push_back(step);
    }

    audio::AudioObjectID addProcess()
    {
        audio::ProcessSpec spec;
        spec.bundleID = "com.example.player";
        return world->addProcess(spec);
    }

    void drain() { serialQueue->sync([] {}); }

    std::shared_ptr<audio::World> world = std::make_shared<audio::World>();
    std::shared_ptr<audio::AudioHardware> hardware = std::make_shared<audio::LocalHardware>(world);
    std::shared_ptr<SerialQueue> serialQueue = std::make_shared<SerialQueue>("test.runtime");
    std::atomic<bool> ready{true};
    std::vector<std::string> steps; // touched on the serial queue only

private:
};

TEST_F(ProcessRegistryListenerTest, AChangedProcessListArmsRefreshesAndNudgesInThatOrder)
{
    auto listener = install();
    const auto process = addProcess();
    drain();
    EXPECT_EQ(steps, (std::vector<std::string>{"arm", "refresh(force)", "nudge"}));

    world->removeProcess(process);
    drain();
    EXPECT_EQ(steps.size(), 6u);
}

TEST_F(ProcessRegistryListenerTest, ChangesBeforeTheAudioSystemIsReadyAreIgnored)
{
    ready = false;
    auto listener = install();
    addProcess();
    drain();
    EXPECT_TRUE(steps.empty());

    ready = true;
    addProcess();
    drain();
    EXPECT_EQ(steps, (std::vector<std::string>{"arm", "refresh(force)", "nudge"}));
}

TEST_F(ProcessRegistryListenerTest, NothingRunsOnceTheListenerIsGone)
{
    install();
    addProcess();
    drain();
    EXPECT_TRUE(steps.empty());
}

} // namespace
} // namespace tolvan
