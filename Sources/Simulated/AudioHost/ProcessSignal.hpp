#pragma once

// What a simulated process plays: silence, a sine of a given frequency and
// level, white noise of a given level, or an audio file (looped).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

struct ProcessSignal {
    enum class Kind { silence, sine, noise, file };

    Kind kind = Kind::silence;
    double frequency = 0; // Hz, sine only
    double level = 0;     // peak amplitude (sine), amplitude (noise), gain (file)
    std::string path;     // file only

    static ProcessSignal silence() { return {}; }
    static ProcessSignal sine(double frequency, double level) { return {Kind::sine, frequency, level, {}}; }
    static ProcessSignal noise(double level) { return {Kind::noise, 0, level, {}}; }
    static ProcessSignal file(std::string path, double level = 1.0) { return {Kind::file, 0, level, std::move(path)}; }

    friend bool operator==(const ProcessSignal&, const ProcessSignal&) = default;

    nlohmann::json toJSON() const;
    // Throws kelmar::json::DecodingError; "kind" is "silence", "sine", "noise" or "file".
    static ProcessSignal fromJSON(const nlohmann::json& json);
};

// Renders one process's signal, keeping its phase between cycles.
class SignalGenerator {
public:
    // Reads a file signal whole (at most ten minutes); throws WorldError when
    // it cannot be read. Levels must be finite and frequencies within 0..Nyquist.
    explicit SignalGenerator(const ProcessSignal& signal, std::uint64_t seed = 1);

    const ProcessSignal& signal() const { return signal_; }
    // Writes `frames` interleaved stereo frames.
    void render(float* stereo, std::uint32_t frames, double sampleRate) noexcept;

private:
    ProcessSignal signal_;
    double phase_ = 0;
    std::uint64_t noiseState_;
    std::shared_ptr<const std::vector<float>> file_; // interleaved stereo
    std::size_t filePosition_ = 0;
};

// Level measurements over a window of interleaved audio.
struct LevelReading {
    double level = 0; // amplitude of the probed frequency (the loudest channel)
    double rms = 0;   // the loudest channel's RMS
    double peak = 0;  // largest absolute sample
};

// Hann-windowed Goertzel at `frequency` on each channel.
LevelReading measureLevel(const float* interleaved, std::size_t frames, std::uint32_t channels, double sampleRate,
    double frequency);

} // namespace platform::audio
