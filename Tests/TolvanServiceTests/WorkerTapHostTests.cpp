#include "TolvanService/IsolatedTolvanTapProvider.hpp"
#include "TolvanService/WorkerTapHost.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"
#include "Platform/Desktop/Workspace.hpp"

#include <gtest/gtest.h>

namespace tolvan::test {
namespace {

TEST(WorkerTapHost, passesTheProvidersCallbacksOnAndAnswersNeutrallyOnceGone)
{
    const auto provider = IsolatedTolvanTapProvider::make(
        AudioQueries(std::make_shared<platform::audio::UnavailableHardware>(), std::make_shared<platform::desktop::NoWorkspace>()));
    auto host = WorkerTapHost::make(provider);
    std::string failedID, failedSlot, heard;
    host->routeFor = [](const std::string& id) { return "usb:" + id; };
    host->onTapFailure = [&](const std::string& id, const std::string&, const TapHandle&) { failedID = id; };
    host->onAUSlotFailure = [&](const std::string& slot, const std::string&) { failedSlot = slot; };
    host->onAudioActivity = [&](const std::string& id) { heard = id; };

    EXPECT_EQ(provider->routeFor("com.example.a"), "usb:com.example.a");
    provider->onTapFailure("com.example.a", "worker exited", nullptr);
    provider->onAUSlotFailure("slot-1", "render error");
    provider->onAudioActivity("com.example.b");
    EXPECT_EQ(failedID, "com.example.a");
    EXPECT_EQ(failedSlot, "slot-1");
    EXPECT_EQ(heard, "com.example.b");
    EXPECT_FALSE(provider->workerStateFor("com.example.a").has_value()); // the runtime set none
    EXPECT_FALSE(host->workerFacts("com.example.a").has_value());       // no live worker

    host.reset();
    EXPECT_EQ(provider->routeFor("com.example.a"), "");
    provider->onTapFailure("com.example.a", "late", nullptr);
}

} // namespace
} // namespace tolvan::test
