#pragma once

// A worker's renderer for one application and the buffers and states the
// renderer's tests feed it. The suite's sources are compiled together in
// combined translation units, where two private copies of one name would
// collide, so each is defined once here.

#include "TapWorker/AppRenderer.hpp"

#include "TolvanCoreTests/EngineFixtures.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::testing {

inline const std::string other = "com.example.other";
inline constexpr double renderRate = 48000.0;
inline constexpr std::size_t frames = 512;

inline double fromDB(double db) { return std::pow(10.0, db / 20.0); }

inline TapWorkerState stateOf(AppAudioState record, std::function<void(TapWorkerState&)> change = {})
{
    TapWorkerState state;
    state.app = std::move(record);
    state.sampleRate = renderRate;
    if (change) change(state);
    return state;
}

// A worker's renderer for one application, its cycles one after the other
// on the host's clock, and the plug-in slots it asked to render.
struct Worker {
    TapWorkerState state;
    std::vector<std::string> hooks;
    // Set: the slots change audio.
    std::function<void(const std::string&, std::span<float> left, std::span<float> right)> plugin;
    AppRenderer renderer;
    double hostTime = 1000.0;
    // The channels of the buffer rendered, one each, as the graph's ports.
    std::vector<std::vector<float>> ports;
    std::vector<float*> pointers;

    explicit Worker(TapWorkerState initial)
        : state(std::move(initial)),
          renderer(state, AppRenderer::PluginHooks{[this](const std::string& slot, std::span<float> left,
                                                       std::span<float> right) {
                                                       hooks.push_back(slot);
                                                       if (plugin) plugin(slot, left, right);
                                                   },
                                                   {}})
    {
        hooks.reserve(64);
    }
    void update(const std::function<void(TapWorkerState&)>& change)
    {
        change(state);
        renderer.apply(state);
    }
    // Renders the frames of `channels` channels written one after another
    // in `buffer`, each channel handed over apart (and written back).
    void render(std::vector<float>& buffer, std::size_t channels = 2)
    {
        const std::size_t n = buffer.size() / channels;
        ports.resize(channels);
        pointers.resize(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            ports[c].resize(n);
            for (std::size_t f = 0; f < n; ++f) ports[c][f] = buffer[f * channels + c];
            pointers[c] = ports[c].data();
        }
        renderer.render(pointers, static_cast<std::int64_t>(n), hostTime += double(n) / renderRate);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t f = 0; f < n; ++f) buffer[f * channels + c] = ports[c][f];
    }
};

inline std::vector<float> constant(float value, std::size_t samples = 2 * frames)
{
    return std::vector<float>(samples, value);
}

// Values that make a bit-for-bit comparison meaningful.
inline std::vector<float> programme()
{
    std::vector<float> buffer(2 * frames);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(0.4 * std::sin(0.37 * double(i)));
    return buffer;
}

inline bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline AutoDuckRule duckRule(double db, double recoveryMS = 300)
{
    return AutoDuckRule("rule", call, {player}, db, recoveryMS, true);
}

} // namespace tolvan::testing
