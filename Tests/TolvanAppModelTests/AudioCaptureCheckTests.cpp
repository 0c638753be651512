// The permission probe against the in-process simulated audio host.

#include "TolvanAppModel/AudioCaptureCheck.hpp"

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Platform/Audio/UnavailableHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"

#include "TestSupport/Eventually.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace tolvan_test {
namespace {

using namespace platform::audio;

// Passes every call to the world's own backend and records the ones that
// create, run and destroy.
class RecordingHardware : public PropertyHardware {
public:
    explicit RecordingHardware(std::shared_ptr<PropertyHardware> inner) : inner_(std::move(inner)) {}

    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    AudioCapabilities capabilities() const override { return inner_->capabilities(); }
    std::optional<std::string> sampleRateRefusal(AudioObjectID d, double r) override { return inner_->sampleRateRefusal(d, r); }
    std::optional<BluetoothEndpoint> bluetoothEndpoint(const std::string& uid) override { return inner_->bluetoothEndpoint(uid); }
    bool hasProperty(AudioObjectID o, const AudioObjectPropertyAddress& a) override { return inner_->hasProperty(o, a); }
    OSStatus isPropertySettable(AudioObjectID o, const AudioObjectPropertyAddress& a, bool& s) override
    {
        return inner_->isPropertySettable(o, a, s);
    }
    OSStatus getProperty(AudioObjectID o, const AudioObjectPropertyAddress& a, const std::string* q, PropertyValue& v) override
    {
        return inner_->getProperty(o, a, q, v);
    }
    OSStatus setProperty(AudioObjectID o, const AudioObjectPropertyAddress& a, const PropertyValue& v) override
    {
        return inner_->setProperty(o, a, v);
    }
    OSStatus addPropertyListener(AudioObjectID o, const AudioObjectPropertyAddress& a, DispatchQueue q,
        const AudioObjectPropertyListenerBlock& b) override
    {
        return inner_->addPropertyListener(o, a, std::move(q), b);
    }
    OSStatus removePropertyListener(AudioObjectID o, const AudioObjectPropertyAddress& a, const DispatchQueue& q,
        const AudioObjectPropertyListenerBlock& b) override
    {
        return inner_->removePropertyListener(o, a, q, b);
    }
    OSStatus createProcessTap(const CATapDescription& d, AudioObjectID& tap) override
    {
        record("create tap" + std::string(d.isPrivate() ? " private" : ""));
        return inner_->createProcessTap(d, tap);
    }
    OSStatus destroyProcessTap(AudioObjectID tap) override
    {
        record("destroy tap");
        return inner_->destroyProcessTap(tap);
    }
    OSStatus createAggregateDevice(const AggregateDeviceDescription& d, AudioObjectID& device) override
    {
        record("create aggregate" + std::string(d.isPrivate ? " private" : "") + (d.taps.size() == 1 ? " with tap" : ""));
        return inner_->createAggregateDevice(d, device);
    }
    OSStatus destroyAggregateDevice(AudioObjectID device) override
    {
        record("destroy aggregate");
        return inner_->destroyAggregateDevice(device);
    }
    OSStatus createIOProcIDWithBlock(AudioDeviceIOProcID& p, AudioObjectID d, DispatchQueue q, AudioDeviceIOBlock b) override
    {
        record("create proc");
        return inner_->createIOProcIDWithBlock(p, d, std::move(q), std::move(b));
    }
    OSStatus destroyIOProcID(AudioObjectID d, AudioDeviceIOProcID p) override
    {
        record("destroy proc");
        return inner_->destroyIOProcID(d, p);
    }
    OSStatus start(AudioObjectID d, AudioDeviceIOProcID p) override
    {
        record("start");
        return inner_->start(d, p);
    }
    OSStatus stop(AudioObjectID d, AudioDeviceIOProcID p) override
    {
        record("stop");
        return inner_->stop(d, p);
    }
    std::uint64_t currentHostTime() override { return inner_->currentHostTime(); }
    std::vector<RunningApplication> runningApplications() override { return inner_->runningApplications(); }
    std::optional<RunningApplication> frontmostApplication() override { return inner_->frontmostApplication(); }
    std::optional<std::vector<WindowInfo>> windowList() override { return inner_->windowList(); }
    std::int32_t responsiblePID(std::int32_t pid) override { return inner_->responsiblePID(pid); }
    std::uint64_t addObserver(WorkspaceNotification n, DispatchQueue q, WorkspaceObserverBlock b) override
    {
        return inner_->addObserver(n, std::move(q), std::move(b));
    }
    void removeObserver(std::uint64_t token) override { inner_->removeObserver(token); }

private:
    void record(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::shared_ptr<PropertyHardware> inner_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class AudioCaptureCheckTest : public ::testing::Test {
protected:
    AudioCaptureCheckTest()
    {
        world = std::make_shared<World>(World::ClockMode::manual, 48000, 512);
        world->addDefaultHardware();
        hardware = std::make_shared<RecordingHardware>(std::make_shared<LocalHardware>(world));
        tolvan::AudioCaptureCheck::useAudioSystem(hardware);
    }
    ~AudioCaptureCheckTest() override { tolvan::AudioCaptureCheck::useAudioSystem(nullptr); }

    // Runs the probe and waits (on the main loop) for its completion.
    bool primeAndWait()
    {
        bool completed = false;
        std::thread::id completionThread;
        tolvan::AudioCaptureCheck::prime(
            [&] {
                completed = true;
                completionThread = std::this_thread::get_id();
            },
            0.05);
        eventually([&] {
            QCoreApplication::processEvents();
            return completed;
        });
        EXPECT_EQ(completionThread, std::this_thread::get_id()) << "the completion runs on the main thread";
        return completed;
    }

    std::shared_ptr<World> world;
    std::shared_ptr<RecordingHardware> hardware;
};

TEST_F(AudioCaptureCheckTest, GrantedRunsTheProbeAndTearsItDownInReverse)
{
    EXPECT_TRUE(tolvan::AudioCaptureCheck::isGranted());
    ASSERT_TRUE(primeAndWait());
    const std::vector<std::string> expected = {"create tap private", "destroy tap", "create tap private",
        "create aggregate private with tap", "create proc", "start", "stop", "destroy proc", "destroy aggregate",
        "destroy tap"};
    EXPECT_EQ(hardware->calls(), expected);
}

TEST_F(AudioCaptureCheckTest, AnAudioSystemThatAnswersLaterIsFoundByTheNextCheck)
{
    // Started before the audio system answered: every call fails until the
    // check looks for it again and finds it.
    tolvan::AudioCaptureCheck::useAudioSystem(std::make_shared<UnavailableHardware>());
    int looks = 0;
    bool answers = false;
    tolvan::AudioCaptureCheck::lookAgainWhenUnreachable([&]() -> std::shared_ptr<AudioHardware> {
        ++looks;
        return answers ? hardware : nullptr;
    });
    EXPECT_FALSE(tolvan::AudioCaptureCheck::isGranted());
    answers = true;
    EXPECT_TRUE(tolvan::AudioCaptureCheck::isGranted());
    EXPECT_EQ(looks, 2);
    // Found, it is not looked for again.
    EXPECT_TRUE(tolvan::AudioCaptureCheck::isGranted());
    EXPECT_EQ(looks, 2);
    tolvan::AudioCaptureCheck::lookAgainWhenUnreachable({});
}

TEST_F(AudioCaptureCheckTest, DeniedAnswersFalseAndStillCompletes)
{
    world->setCapturePermission(CapturePermission::denied);
    EXPECT_FALSE(tolvan::AudioCaptureCheck::isGranted());
    ASSERT_TRUE(primeAndWait());
    EXPECT_EQ(hardware->calls(), (std::vector<std::string>{"create tap private", "create tap private"}));
}

TEST_F(AudioCaptureCheckTest, UndeterminedRunsTheDeviceAndTakesTheUsersAnswer)
{
    world->setCapturePermission(CapturePermission::notDetermined, CapturePermission::granted);
    EXPECT_FALSE(tolvan::AudioCaptureCheck::isGranted());
    ASSERT_TRUE(primeAndWait());
    EXPECT_TRUE(tolvan::AudioCaptureCheck::isGranted());

    world->setCapturePermission(CapturePermission::notDetermined, CapturePermission::denied);
    ASSERT_TRUE(primeAndWait());
    EXPECT_FALSE(tolvan::AudioCaptureCheck::isGranted());
    EXPECT_EQ(world->capturePermission(), CapturePermission::denied);
}

TEST_F(AudioCaptureCheckTest, ARefusedAggregateDestroysTheTapAndCompletes)
{
    auto faults = world->faults();
    faults.refusedOperations.insert(WorldFaults::Operation::createAggregate);
    world->setFaults(faults);
    ASSERT_TRUE(primeAndWait());
    EXPECT_EQ(hardware->calls(),
        (std::vector<std::string>{"create tap private", "create aggregate private with tap", "destroy tap"}));
}

} // namespace
} // namespace tolvan_test
