#pragma once

// A sink's monitor recorded by `pw-record` in a process of its own, as a
// person checking a device would record it: raw 32-bit float stereo at
// 48 kHz into a file, read afterwards in windows of 10 ms. Two of them tell
// the device's own silence (heard by both at the same moment) from a
// recorder that missed its cycles or a test process that stalled (neither
// leaves silence in the other's file).

#include "TestSupport/SpawnedProcess.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

class MonitorRecording {
public:
    static constexpr int rate = 48000;
    static constexpr std::size_t window = rate / 100; // 10 ms

    MonitorRecording(const std::string& sink, const std::filesystem::path& file,
        const std::vector<std::string>& environment)
        : file_(file),
          process_({"/bin/sh", "-c",
                       "exec pw-record --target '" + sink
                           + "' -P '{ stream.capture.sink=true node.name=tolvan-test-recorder }' --rate 48000"
                             " --channels 2 --format f32 - 2>/dev/null"},
              environment, file)
    {
    }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    bool running() { return process_.running(); }
    void stop() { process_.stop(); }

    // The frames written so far.
    std::size_t frames() const
    {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(file_, error);
        return error ? 0 : static_cast<std::size_t>(bytes / (2 * sizeof(float)));
    }

    // The amplitude of each of `frequencies` (whole numbers of cycles in
    // 10 ms: multiples of 100 Hz) in the left channel of every whole window
    // of 10 ms recorded, by frequency.
    std::vector<std::vector<double>> windowLevels(const std::vector<double>& frequencies) const
    {
        std::vector<std::vector<double>> levels(frequencies.size()), cosines(frequencies.size()),
            sines(frequencies.size());
        for (std::size_t f = 0; f < frequencies.size(); ++f)
            for (std::size_t i = 0; i < window; ++i) {
                const double phase = 2 * std::numbers::pi * frequencies[f] * static_cast<double>(i) / rate;
                cosines[f].push_back(std::cos(phase));
                sines[f].push_back(std::sin(phase));
            }
        std::ifstream in(file_, std::ios::binary);
        std::vector<float> frames(2 * window);
        while (in.read(reinterpret_cast<char*>(frames.data()), static_cast<std::streamsize>(frames.size() * sizeof(float)))) {
            for (std::size_t f = 0; f < frequencies.size(); ++f) {
                double re = 0, im = 0;
                for (std::size_t i = 0; i < window; ++i) {
                    re += frames[2 * i] * cosines[f][i];
                    im -= frames[2 * i] * sines[f][i];
                }
                levels[f].push_back(2 * std::hypot(re, im) / static_cast<double>(window));
            }
        }
        return levels;
    }

private:
    std::filesystem::path file_;
    SpawnedProcess process_;
};
