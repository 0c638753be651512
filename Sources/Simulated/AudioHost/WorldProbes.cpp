#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldState.hpp"

#include <algorithm>
#include <cmath>

namespace platform::audio {

namespace {

constexpr double maximumRecordingSeconds = 600.0;

} // namespace

// Keeps the last seconds of a device's output for probes and appends the cycle
// to its recording; a recording that is complete moves to `finished`.
void World::State::captureOutput(Device& d, std::uint32_t frames, std::vector<Recording>& finished)
{
    const std::uint32_t ch = d.spec.outputChannels;
    if (ch > 0) {
        const double rate = d.spec.nominalSampleRate;
        if (d.historyChannels != ch || d.historyRate != rate) {
            d.historyChannels = ch;
            d.historyRate = rate;
            d.historyFrames = static_cast<std::size_t>(historySeconds * rate);
            d.history.assign(d.historyFrames * ch, 0.0f);
            d.historyWrite = 0;
            d.historyFilled = 0;
        }
        for (std::size_t copied = 0; copied < frames;) {
            const std::size_t n = std::min<std::size_t>(frames - copied, d.historyFrames - d.historyWrite);
            std::copy_n(d.mix.data() + copied * ch, n * ch, d.history.data() + d.historyWrite * ch);
            d.historyWrite = (d.historyWrite + n) % d.historyFrames;
            copied += n;
        }
        d.historyFilled = std::min(d.historyFilled + frames, d.historyFrames);
    }
    if (d.recording) {
        Recording& r = *d.recording;
        const std::size_t n = std::min<std::size_t>(frames, r.framesWanted - r.framesWritten);
        if (r.channels == ch && ch > 0) {
            r.data.insert(r.data.end(), d.mix.begin(), d.mix.begin() + static_cast<std::ptrdiff_t>(n * ch));
        } else {
            r.data.insert(r.data.end(), n * r.channels, 0.0f);
        }
        r.framesWritten += n;
        if (r.framesWritten >= r.framesWanted) {
            recordingsBeingWritten.insert(r.deviceUID);
            finished.push_back(std::move(r));
            d.recording.reset();
        }
    }
}

// Files are written outside the world's lock. In real time they are written
// on a queue of their own: a long recording is many megabytes, and the cycle
// clock must not wait for the disk.
void World::State::writeFinishedRecordings(std::vector<Recording> finished)
{
    auto batch = std::make_shared<std::vector<Recording>>(std::move(finished));
    auto write = [this, batch] {
        for (auto& r : *batch) {
            if (r.file == nullptr) continue;
            sf_writef_float(r.file, r.data.data(), static_cast<sf_count_t>(r.framesWritten));
            sf_close(r.file);
        }
        std::lock_guard lock(mutex);
        for (const auto& r : *batch) {
            auto it = recordingsBeingWritten.find(r.deviceUID);
            if (it != recordingsBeingWritten.end()) recordingsBeingWritten.erase(it);
        }
    };
    if (clock.mode() == WorldClock::Mode::manual) {
        write();
        return;
    }
    if (!recordingWriter) recordingWriter = std::make_unique<platform::dispatch::SerialQueue>("platform.coreaudio.recordings");
    recordingWriter->async(std::move(write));
}

LevelReading World::probe(const std::string& uid, double frequency, double windowSeconds) const
{
    if (!(frequency > 0 && frequency < 192000)) throw WorldError("probe frequency must be above 0 Hz");
    if (!(windowSeconds > 0)) throw WorldError("probe window must be longer than 0 s");
    std::lock_guard lock(state_->mutex);
    const State::Device* d = state_->deviceByUID(uid);
    if (d == nullptr || d->aggregate) throw WorldError("no device with UID " + uid);
    if (d->historyChannels == 0 || d->historyFilled == 0) return {};
    const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(std::min(windowSeconds, historySeconds) * d->historyRate), d->historyFilled);
    const std::uint32_t ch = d->historyChannels;
    std::vector<float> window(wanted * ch);
    std::size_t start = (d->historyWrite + d->historyFrames - wanted) % d->historyFrames;
    for (std::size_t f = 0; f < wanted; ++f)
        std::copy_n(d->history.data() + ((start + f) % d->historyFrames) * ch, ch, window.data() + f * ch);
    return measureLevel(window.data(), wanted, ch, d->historyRate, frequency);
}

void World::startRecording(const std::string& uid, const std::filesystem::path& path, double seconds)
{
    if (!(seconds > 0 && seconds <= maximumRecordingSeconds)) throw WorldError("a recording lasts from 0 to 600 s");
    State::Recording r;
    r.path = path;
    r.deviceUID = uid;
    double rate = 0;
    {
        std::lock_guard lock(state_->mutex);
        State::Device& d = state_->requireDevice(uid);
        if (d.recording) throw WorldError("device " + uid + " is already being recorded");
        if (d.spec.outputChannels == 0) throw WorldError("device " + uid + " has no output to record");
        r.channels = d.spec.outputChannels;
        rate = d.spec.nominalSampleRate;
    }
    // The file and the room for the whole recording are made without the
    // lock: the cycle clock takes it every cycle, and a disk can be slow.
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = static_cast<int>(r.channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw WorldError("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    r.file = file;
    r.framesWanted = static_cast<std::size_t>(std::ceil(seconds * rate));
    r.data.reserve(r.framesWanted * r.channels);

    std::lock_guard lock(state_->mutex);
    State::Device* d = state_->deviceByUID(uid);
    std::string refusal;
    if (d == nullptr || d->aggregate) refusal = "no device with UID " + uid;
    else if (d->recording) refusal = "device " + uid + " is already being recorded";
    else if (d->spec.outputChannels != r.channels || d->spec.nominalSampleRate != rate)
        refusal = "device " + uid + " changed while its recording started";
    if (!refusal.empty()) {
        sf_close(file);
        throw WorldError(refusal);
    }
    d->recording = std::move(r);
}

bool World::isRecording(const std::string& uid) const
{
    std::lock_guard lock(state_->mutex);
    const State::Device* d = state_->deviceByUID(uid);
    return (d != nullptr && d->recording.has_value()) || state_->recordingsBeingWritten.count(uid) != 0;
}

WorldStatistics World::statistics() const
{
    std::lock_guard lock(state_->mutex);
    return state_->statistics;
}

} // namespace platform::audio
