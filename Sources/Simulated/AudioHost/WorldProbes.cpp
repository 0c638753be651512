#include "Simulated/AudioHost/WorldProbes.hpp"

#include "Simulated/AudioHost/WorldError.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::audio {

namespace {

constexpr double historySeconds = 2.0;
constexpr double maximumRecordingSeconds = 600.0;

} // namespace

WorldProbes::WorldProbes(Port& port, bool writeAtOnce) : port_(port), writeAtOnce_(writeAtOnce) {}

WorldProbes::~WorldProbes()
{
    recordingWriter_.reset(); // writes what is pending while the probes still live
    for (auto& [id, o] : outputs_)
        if (o.recording && o.recording->file != nullptr) sf_close(o.recording->file);
}

LevelReading WorldProbes::probe(const std::string& uid, double frequency, double windowSeconds) const
{
    if (!(frequency > 0 && frequency < 192000)) throw WorldError("probe frequency must be above 0 Hz");
    if (!(windowSeconds > 0)) throw WorldError("probe window must be longer than 0 s");
    const WorldDevices::Device& d = port_.devices().require(uid);
    const auto found = outputs_.find(d.id);
    if (found == outputs_.end()) return {};
    const Output& o = found->second;
    if (o.channels == 0 || o.filled == 0) return {};
    const std::size_t wanted =
        std::min<std::size_t>(static_cast<std::size_t>(std::min(windowSeconds, historySeconds) * o.rate), o.filled);
    const std::uint32_t ch = o.channels;
    std::vector<float> window(wanted * ch);
    std::size_t start = (o.write + o.frames - wanted) % o.frames;
    for (std::size_t f = 0; f < wanted; ++f)
        std::copy_n(o.history.data() + ((start + f) % o.frames) * ch, ch, window.data() + f * ch);
    return measureLevel(window.data(), wanted, ch, o.rate, frequency);
}

void WorldProbes::startRecording(const std::string& uid, const std::filesystem::path& path, double seconds)
{
    if (!(seconds > 0 && seconds <= maximumRecordingSeconds)) throw WorldError("a recording lasts from 0 to 600 s");
    Recording r;
    r.path = path;
    r.deviceUID = uid;
    double rate = 0;
    {
        const auto lock = port_.lock();
        const WorldDevices::Device& d = port_.devices().require(uid);
        if (isRecording(d.id)) throw WorldError("device " + uid + " is already being recorded");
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

    const auto lock = port_.lock();
    const WorldDevices::Device* d = port_.devices().byUID(uid);
    std::string refusal;
    if (d == nullptr || d->aggregate) refusal = "no device with UID " + uid;
    else if (isRecording(d->id)) refusal = "device " + uid + " is already being recorded";
    else if (d->spec.outputChannels != r.channels || d->spec.nominalSampleRate != rate)
        refusal = "device " + uid + " changed while its recording started";
    if (!refusal.empty()) {
        sf_close(file);
        throw WorldError(refusal);
    }
    outputs_[d->id].recording = std::move(r);
}

bool WorldProbes::isRecording(const std::string& uid) const
{
    const WorldDevices::Device* d = port_.devices().byUID(uid);
    return (d != nullptr && isRecording(d->id)) || recordingsBeingWritten_.count(uid) != 0;
}

bool WorldProbes::isRecording(AudioObjectID device) const
{
    const auto found = outputs_.find(device);
    return found != outputs_.end() && found->second.recording.has_value();
}

void WorldProbes::capture(const WorldDevices::Device& d, std::uint32_t frames, std::vector<Recording>& finished)
{
    Output& o = outputs_[d.id];
    const std::uint32_t ch = d.spec.outputChannels;
    if (ch > 0) {
        const double rate = d.spec.nominalSampleRate;
        if (o.channels != ch || o.rate != rate) {
            o.channels = ch;
            o.rate = rate;
            o.frames = static_cast<std::size_t>(historySeconds * rate);
            o.history.assign(o.frames * ch, 0.0f);
            o.write = 0;
            o.filled = 0;
        }
        for (std::size_t copied = 0; copied < frames;) {
            const std::size_t n = std::min<std::size_t>(frames - copied, o.frames - o.write);
            std::copy_n(d.mix.data() + copied * ch, n * ch, o.history.data() + o.write * ch);
            o.write = (o.write + n) % o.frames;
            copied += n;
        }
        o.filled = std::min(o.filled + frames, o.frames);
    }
    if (o.recording) {
        Recording& r = *o.recording;
        const std::size_t n = std::min<std::size_t>(frames, r.framesWanted - r.framesWritten);
        if (r.channels == ch && ch > 0) {
            r.data.insert(r.data.end(), d.mix.begin(), d.mix.begin() + static_cast<std::ptrdiff_t>(n * ch));
        } else {
            r.data.insert(r.data.end(), n * r.channels, 0.0f);
        }
        r.framesWritten += n;
        if (r.framesWritten >= r.framesWanted) {
            recordingsBeingWritten_.insert(r.deviceUID);
            finished.push_back(std::move(r));
            o.recording.reset();
        }
    }
}

// In real time files are written on a queue of their own: a long recording
// is many megabytes, and the cycle clock must not wait for the disk.
void WorldProbes::writeFinished(std::vector<Recording> finished)
{
    auto batch = std::make_shared<std::vector<Recording>>(std::move(finished));
    auto write = [this, batch] {
        for (auto& r : *batch) {
            if (r.file == nullptr) continue;
            sf_writef_float(r.file, r.data.data(), static_cast<sf_count_t>(r.framesWritten));
            sf_close(r.file);
        }
        const auto lock = port_.lock();
        for (const auto& r : *batch) {
            auto it = recordingsBeingWritten_.find(r.deviceUID);
            if (it != recordingsBeingWritten_.end()) recordingsBeingWritten_.erase(it);
        }
    };
    if (writeAtOnce_) {
        write();
        return;
    }
    if (!recordingWriter_) recordingWriter_ = std::make_unique<platform::dispatch::SerialQueue>("platform.coreaudio.recordings");
    recordingWriter_->async(std::move(write));
}

void WorldProbes::deviceGone(AudioObjectID device)
{
    const auto found = outputs_.find(device);
    if (found == outputs_.end()) return;
    if (found->second.recording && found->second.recording->file != nullptr) sf_close(found->second.recording->file);
    outputs_.erase(found);
}

} // namespace platform::audio
