#pragma once

// Instantiating and rendering units the way a host does, for the suite's
// tests.

#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/PCMBuffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::plugins {

struct Instantiated {
    std::shared_ptr<PluginInstance> unit;
    std::optional<std::string> error;
    std::thread::id thread;
};

// Waits (generously, for liveness only) for an instantiation to complete.
inline Instantiated instantiateAndWait(ComponentRegistry& registry, const ComponentDescription& description,
    InstantiationOptions options = InstantiationOptions::none)
{
    std::mutex m;
    std::condition_variable cv;
    std::optional<Instantiated> result;
    registry.instantiate(description, options, [&](std::shared_ptr<PluginInstance> unit, std::optional<std::string> error) {
        std::lock_guard g(m);
        result = Instantiated{std::move(unit), std::move(error), std::this_thread::get_id()};
        cv.notify_all();
    });
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return result.has_value(); }))
        ADD_FAILURE() << "instantiation did not complete";
    return result.value_or(Instantiated{});
}

inline std::shared_ptr<PluginInstance> makeTestUnit(const ComponentDescription& description)
{
    auto result = instantiateAndWait(ComponentRegistry::shared(), description);
    EXPECT_TRUE(result.unit) << result.error.value_or("");
    return result.unit;
}

inline void prepare(PluginInstance& unit, double rate, std::uint32_t maxFrames)
{
    auto format = AudioFormat::standard(rate, 2).value();
    unit.inputBus().setFormat(format);
    unit.outputBus().setFormat(format);
    unit.setMaximumFramesToRender(maxFrames);
    unit.allocateRenderResources();
}

// Renders `left`/`right` through the unit with one render call.
inline RenderStatus renderOnce(PluginInstance& unit, std::vector<float>& left, std::vector<float>& right,
    double sampleTime = 0)
{
    const auto frames = static_cast<std::uint32_t>(left.size());
    auto format = AudioFormat::standard(unit.outputBus().format().sampleRate(), 2).value();
    auto out = PCMBuffer::make(format, std::max<std::uint32_t>(frames, 1));
    out->setFrameLength(frames);
    RenderActionFlags flags = 0;
    RenderTime ts{sampleTime, 0, RenderTime::sampleTimeValid};
    auto pull = [&](RenderActionFlags&, const RenderTime&, std::uint32_t n, std::int64_t, PlanarBuffers& in) {
        std::memcpy(in.buffers[0].data, left.data(), n * sizeof(float));
        std::memcpy(in.buffers[1].data, right.data(), n * sizeof(float));
        return renderOK;
    };
    const RenderStatus status = unit.renderBlock()(flags, ts, frames, 0, out->mutablePlanarBuffers(), pull);
    if (status == renderOK) {
        std::memcpy(left.data(), out->floatChannelData()[0], frames * sizeof(float));
        std::memcpy(right.data(), out->floatChannelData()[1], frames * sizeof(float));
    }
    return status;
}

} // namespace platform::plugins
