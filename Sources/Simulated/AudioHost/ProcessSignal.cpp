#include "Simulated/AudioHost/ProcessSignal.hpp"

#include "Simulated/AudioHost/WorldError.hpp"

#include "Support/JSONCoding.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::audio {

namespace json = kelmar::json;

namespace {

struct KindName {
    ProcessSignal::Kind kind;
    const char* name;
};
constexpr KindName kindNames[] = {
    {ProcessSignal::Kind::silence, "silence"},
    {ProcessSignal::Kind::sine, "sine"},
    {ProcessSignal::Kind::noise, "noise"},
    {ProcessSignal::Kind::file, "file"},
};

constexpr std::size_t maximumFileFrames = 192000 * 600;

std::shared_ptr<const std::vector<float>> readStereoFile(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw WorldError("cannot read audio file " + path + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.frames < 0 || static_cast<std::uint64_t>(info.frames) > maximumFileFrames) {
        sf_close(file);
        throw WorldError("audio file " + path + " is empty or longer than ten minutes");
    }
    std::vector<float> raw(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, raw.data(), info.frames);
    sf_close(file);
    auto stereo = std::make_shared<std::vector<float>>(static_cast<std::size_t>(std::max<sf_count_t>(read, 0)) * 2);
    for (sf_count_t f = 0; f < read; ++f) {
        const float* frame = raw.data() + f * info.channels;
        (*stereo)[2 * f] = frame[0];
        (*stereo)[2 * f + 1] = info.channels > 1 ? frame[1] : frame[0];
    }
    if (stereo->empty()) throw WorldError("audio file " + path + " holds no audio");
    return stereo;
}

} // namespace

nlohmann::json ProcessSignal::toJSON() const
{
    json::Json out = json::Json::object();
    for (const auto& k : kindNames)
        if (k.kind == kind) out["kind"] = k.name;
    switch (kind) {
    case Kind::silence: break;
    case Kind::sine:
        out["frequency"] = json::encode(frequency);
        out["level"] = json::encode(level);
        break;
    case Kind::noise: out["level"] = json::encode(level); break;
    case Kind::file:
        out["path"] = path;
        out["level"] = json::encode(level);
        break;
    }
    return out;
}

ProcessSignal ProcessSignal::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "signal");
    const auto name = json::required<std::string>(in, "kind");
    ProcessSignal s;
    bool known = false;
    for (const auto& k : kindNames) {
        if (name == k.name) {
            s.kind = k.kind;
            known = true;
        }
    }
    if (!known) throw json::DecodingError("kind: unknown signal kind " + name);
    switch (s.kind) {
    case Kind::silence: break;
    case Kind::sine:
        s.frequency = json::required<double>(in, "frequency");
        s.level = json::required<double>(in, "level");
        break;
    case Kind::noise: s.level = json::required<double>(in, "level"); break;
    case Kind::file:
        s.path = json::required<std::string>(in, "path");
        s.level = json::optional<double>(in, "level").value_or(1.0);
        break;
    }
    return s;
}

SignalGenerator::SignalGenerator(const ProcessSignal& signal, std::uint64_t seed)
    : signal_(signal), noiseState_(seed == 0 ? 0x9E3779B97F4A7C15ull : seed)
{
    if (!std::isfinite(signal.level) || signal.level < 0 || signal.level > 16)
        throw WorldError("signal level must be a number from 0 to 16");
    if (signal.kind == ProcessSignal::Kind::sine && (!std::isfinite(signal.frequency) || signal.frequency <= 0 || signal.frequency > 96000))
        throw WorldError("sine frequency must be above 0 Hz and at most 96000 Hz");
    if (signal.kind == ProcessSignal::Kind::file) file_ = readStereoFile(signal.path);
}

void SignalGenerator::render(float* stereo, std::uint32_t frames, double sampleRate) noexcept
{
    const float level = static_cast<float>(signal_.level);
    switch (signal_.kind) {
    case ProcessSignal::Kind::silence: std::fill(stereo, stereo + 2 * static_cast<std::size_t>(frames), 0.0f); return;
    case ProcessSignal::Kind::sine: {
        // A rotating phasor per sample; the phase itself is advanced exactly
        // once per buffer so that rounding never accumulates.
        const double step = 2 * std::numbers::pi * signal_.frequency / (sampleRate > 0 ? sampleRate : 48000.0);
        const double c = std::cos(step), s = std::sin(step);
        double re = std::cos(phase_), im = std::sin(phase_);
        for (std::uint32_t f = 0; f < frames; ++f) {
            const float v = level * static_cast<float>(im);
            stereo[2 * f] = v;
            stereo[2 * f + 1] = v;
            const double nextRe = re * c - im * s;
            im = re * s + im * c;
            re = nextRe;
        }
        phase_ = std::fmod(phase_ + step * frames, 2 * std::numbers::pi);
        return;
    }
    case ProcessSignal::Kind::noise:
        for (std::uint32_t f = 0; f < frames; ++f) {
            // xorshift64*: deterministic, cheap white noise in [-1, 1).
            noiseState_ ^= noiseState_ >> 12;
            noiseState_ ^= noiseState_ << 25;
            noiseState_ ^= noiseState_ >> 27;
            const std::uint64_t r = noiseState_ * 0x2545F4914F6CDD1Dull;
            const float v = level * (static_cast<float>(r >> 40) / static_cast<float>(1u << 23) - 1.0f);
            stereo[2 * f] = v;
            stereo[2 * f + 1] = v;
        }
        return;
    case ProcessSignal::Kind::file: {
        const auto& data = *file_;
        const std::size_t total = data.size() / 2;
        for (std::uint32_t f = 0; f < frames; ++f) {
            stereo[2 * f] = level * data[2 * filePosition_];
            stereo[2 * f + 1] = level * data[2 * filePosition_ + 1];
            if (++filePosition_ >= total) filePosition_ = 0;
        }
        return;
    }
    }
}

LevelReading measureLevel(const float* interleaved, std::size_t frames, std::uint32_t channels, double sampleRate,
    double frequency)
{
    LevelReading reading;
    if (frames == 0 || channels == 0 || !(sampleRate > 0)) return reading;
    const double omega = 2 * std::numbers::pi * frequency / sampleRate;
    const double coefficient = 2 * std::cos(omega);
    double windowSum = 0;
    for (std::size_t n = 0; n < frames; ++n)
        windowSum += 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(frames));
    for (std::uint32_t c = 0; c < channels; ++c) {
        double s1 = 0, s2 = 0, sumSquares = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            const double x = interleaved[n * channels + c];
            sumSquares += x * x;
            reading.peak = std::max(reading.peak, std::abs(x));
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(frames));
            const double s0 = x * w + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double real = s1 - s2 * std::cos(omega);
        const double imaginary = s2 * std::sin(omega);
        const double amplitude = windowSum > 0 ? 2 * std::sqrt(real * real + imaginary * imaginary) / windowSum : 0;
        reading.level = std::max(reading.level, amplitude);
        reading.rms = std::max(reading.rms, std::sqrt(sumSquares / static_cast<double>(frames)));
    }
    return reading;
}

} // namespace platform::audio
