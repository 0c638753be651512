#include "Simulated/AudioHost/WorldAudioCycle.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::audio {

void WorldAudioCycle::run(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    const Handout handout = handOut();
    awaitAnswers(handout, deadline);
    finish(handout);
}

void WorldAudioCycle::runPipelined(std::chrono::steady_clock::duration answerTime)
{
    Handout current = handOut();
    current.due = std::chrono::steady_clock::now() + answerTime;
    const Handout previous = std::exchange(inFlight_, std::move(current));
    awaitAnswers(previous, previous.due);
    finish(previous);
}

void WorldAudioCycle::advance(double seconds)
{
    if (!(seconds > 0)) return;
    const auto cycles = static_cast<std::uint64_t>(std::ceil(seconds * sampleRate_ / bufferFrames_ - 1e-9));
    for (std::uint64_t i = 0; i < cycles; ++i) run(std::nullopt);
}

WorldAudioCycle::Handout WorldAudioCycle::handOut()
{
    const std::uint32_t frames = bufferFrames_;
    Handout handout;
    {
        const auto lock = port_.lock();
        WorldClock& clock = port_.clock();
        clock.advance(static_cast<double>(frames) / sampleRate_);
        port_.devices().applyPendingDefaults(clock.now());
        ++cycleNumber_;
        ++statistics_.cycles;
        renderProcesses(frames);
        if (!port_.asleep()) {
            AudioTimeStamp stamp;
            stamp.mHostTime = clock.hostTime();
            stamp.mSampleTime = sampleTime_;
            stamp.mFlags = kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid;
            for (const auto& [id, proc] : port_.ioProcs().all()) {
                if (!proc.running || port_.devices().find(proc.device) == nullptr) continue;
                auto sink = port_.sink(proc.owner);
                if (!sink) continue;
                handout.jobs.push_back(buildCycle(proc, frames, stamp));
                handout.sinks.push_back(std::move(sink));
            }
        }
        sampleTime_ += frames;
    }
    if (handout.jobs.empty()) return handout;
    handout.batch = std::make_shared<IOCycleBatch>(handout.jobs.size());
    for (auto& job : handout.jobs) job->batch = handout.batch;
    for (std::size_t i = 0; i < handout.jobs.size(); ++i) handout.sinks[i]->ioCycle(handout.jobs[i]);
    return handout;
}

void WorldAudioCycle::awaitAnswers(const Handout& handout, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (!handout.batch || handout.batch->wait(deadline)) return;
    for (std::size_t i = 0; i < handout.jobs.size(); ++i)
        if (!handout.jobs[i]->isComplete()) handout.sinks[i]->collectAnswers();
}

void WorldAudioCycle::finish(const Handout& handout)
{
    std::vector<WorldProbes::Recording> finished;
    {
        const auto lock = port_.lock();
        statistics_.ioCycles += handout.jobs.size();
        mix(bufferFrames_, handout.jobs, finished);
    }
    if (!finished.empty()) port_.probes().writeFinished(std::move(finished));
}

void WorldAudioCycle::renderProcesses(std::uint32_t frames)
{
    const WorldDevices& devices = port_.devices();
    WorldProcesses& processes = port_.processes();
    for (auto& [id, p] : processes.all()) {
        p.audio.resize(2 * static_cast<std::size_t>(frames));
        p.audible = p.spec.runningOutput && p.spec.signal.kind != ProcessSignal::Kind::silence;
        if (!p.audible) {
            std::fill(p.audio.begin(), p.audio.end(), 0.0f);
            p.muted = false;
            continue;
        }
        p.targets = devices.devicesOf(p.spec);
        double rate = 48000;
        p.mixdownGain = 1;
        if (!p.targets.empty()) {
            rate = devices.rate(*devices.find(p.targets.front()));
            WorldDevices::Layout layout;
            devices.outputLayout(p.targets.front(), layout);
            p.mixdownGain = 2.0f / static_cast<float>(std::max<std::uint32_t>(WorldDevices::totalChannels(layout), 2));
        }
        p.generator->render(p.audio.data(), frames, rate);
        p.muted = false;
    }
    // The taps running IOProcs read, found once for every tap.
    port_.taps().muteTappedProcesses(processes, port_.ioProcs().readTapUUIDs());
}

std::shared_ptr<IOCycle> WorldAudioCycle::buildCycle(const WorldIOProcs::IOProc& proc, std::uint32_t frames,
    const AudioTimeStamp& stamp)
{
    const WorldDevices& devices = port_.devices();
    const WorldTaps& taps = port_.taps();
    const WorldProcesses& processes = port_.processes();
    const WorldDevices::Device& d = *devices.find(proc.device);
    auto cycle = std::make_shared<IOCycle>();
    cycle->client = proc.owner;
    cycle->procID = proc.id;
    cycle->device = proc.device;
    cycle->number = cycleNumber_;
    cycle->now = stamp;
    cycle->frames = frames;
    cycle->chunkFrames = std::max<std::uint32_t>(1, d.bufferFrames);

    std::vector<const CATapDescription*> streamTaps;
    devices.inputLayout(
        d,
        [&](const std::string& uuid) {
            const auto* t = taps.byUUID(uuid);
            return t == nullptr ? nullptr : &t->description;
        },
        cycle->inputChannels, streamTaps);
    const bool usageFits = proc.inputUsage.size() == cycle->inputChannels.size();
    std::size_t total = 0;
    cycle->inputOn.resize(cycle->inputChannels.size());
    for (std::size_t i = 0; i < cycle->inputChannels.size(); ++i) {
        cycle->inputOn[i] = !usageFits || proc.inputUsage[i] != 0 ? 1 : 0;
        if (cycle->inputOn[i] != 0) total += static_cast<std::size_t>(frames) * cycle->inputChannels[i];
    }
    cycle->inputData.assign(total, 0.0f);
    std::size_t position = 0;
    for (std::size_t i = 0; i < cycle->inputChannels.size(); ++i) {
        if (cycle->inputOn[i] == 0) continue;
        const std::uint32_t ch = cycle->inputChannels[i];
        float* out = cycle->inputData.data() + position;
        position += static_cast<std::size_t>(frames) * ch;
        const CATapDescription* t = streamTaps[i];
        if (t == nullptr || ch == 0) continue; // a microphone: silence
        const WorldDevices::Device* streamDevice = t->isMixdown() ? nullptr : devices.byUID(t->deviceUID());
        processes.forEachTapped(*t, [&](AudioObjectID, const WorldProcesses::Process& p) {
            if (!p.audible) return;
            const auto& targets = p.targets;
            float gain = 1;
            if (t->isMixdown()) {
                if (targets.empty()) return;
                gain = p.mixdownGain;
            } else if (streamDevice == nullptr
                || std::find(targets.begin(), targets.end(), streamDevice->id) == targets.end()) {
                return;
            }
            for (std::uint32_t f = 0; f < frames; ++f) {
                const float l = p.audio[2 * f] * gain;
                const float r = p.audio[2 * f + 1] * gain;
                if (ch == 1) {
                    out[f] += 0.5f * (l + r);
                } else {
                    out[f * ch] += l;
                    out[f * ch + 1] += r;
                }
            }
        });
    }

    WorldDevices::Layout layout;
    devices.outputLayout(d.id, layout);
    std::size_t outTotal = 0;
    for (const auto& s : layout) {
        cycle->outputChannels.push_back(s.second);
        outTotal += static_cast<std::size_t>(frames) * s.second;
    }
    cycle->outputData.assign(outTotal, 0.0f);
    return cycle;
}

void WorldAudioCycle::mix(std::uint32_t frames, const std::vector<std::shared_ptr<IOCycle>>& jobs,
    std::vector<WorldProbes::Recording>& finished)
{
    WorldDevices& devices = port_.devices();
    auto& all = devices.all();
    for (auto& [id, d] : all) {
        if (d.aggregate) continue;
        d.mix.assign(static_cast<std::size_t>(frames) * d.spec.outputChannels, 0.0f);
    }
    // Adds stereo audio to global channels 0 and 1 of a device's layout
    // (which may span two streams); a mono layout gets (L + R) / 2.
    auto addStereo = [&](AudioObjectID target, const float* stereo) {
        WorldDevices::Layout layout;
        devices.outputLayout(target, layout);
        const std::uint32_t total = WorldDevices::totalChannels(layout);
        if (total == 0) return;
        struct Destination {
            float* data = nullptr;
            std::uint32_t stride = 0;
        };
        auto resolve = [&](std::uint32_t globalChannel) {
            std::uint32_t offset = 0;
            for (const auto& [dev, ch] : layout) {
                if (globalChannel < offset + ch) {
                    WorldDevices::Device& d = all.at(dev);
                    if (!d.alive) return Destination{};
                    return Destination{d.mix.data() + (globalChannel - offset), ch};
                }
                offset += ch;
            }
            return Destination{};
        };
        if (total == 1) {
            const Destination mono = resolve(0);
            if (mono.data == nullptr) return;
            for (std::uint32_t f = 0; f < frames; ++f) mono.data[f * mono.stride] += 0.5f * (stereo[2 * f] + stereo[2 * f + 1]);
            return;
        }
        const Destination left = resolve(0), right = resolve(1);
        for (std::uint32_t f = 0; f < frames; ++f) {
            if (left.data != nullptr) left.data[f * left.stride] += stereo[2 * f];
            if (right.data != nullptr) right.data[f * right.stride] += stereo[2 * f + 1];
        }
    };
    if (!port_.asleep()) {
        for (const auto& [pid, p] : port_.processes().all()) {
            if (!p.audible || p.muted) continue;
            for (AudioObjectID target : p.targets) addStereo(target, p.audio.data());
        }
    }
    const auto& ioProcs = port_.ioProcs().all();
    for (const auto& job : jobs) {
        auto proc = ioProcs.find(job->procID.value);
        if (!job->isComplete()) {
            ++statistics_.missedDeadlines;
            continue;
        }
        if (proc == ioProcs.end() || !proc->second.running || all.count(job->device) == 0) continue;
        WorldDevices::Layout layout;
        devices.outputLayout(job->device, layout);
        std::size_t position = 0;
        for (std::size_t i = 0; i < layout.size() && i < job->outputChannels.size(); ++i) {
            const std::uint32_t ch = job->outputChannels[i];
            WorldDevices::Device& d = all.at(layout[i].first);
            if (ch == layout[i].second && d.alive) {
                const float* src = job->outputData.data() + position;
                for (std::size_t n = 0; n < static_cast<std::size_t>(frames) * ch; ++n) d.mix[n] += src[n];
            }
            position += static_cast<std::size_t>(frames) * ch;
        }
    }
    WorldProbes& probes = port_.probes();
    for (auto& [id, d] : all) {
        if (d.aggregate) continue;
        const std::uint32_t ch = d.spec.outputChannels;
        for (std::uint32_t c = 0; c < ch; ++c) {
            const float gain = devices.channelGain(d, c);
            if (gain == 1.0f) continue;
            for (std::uint32_t f = 0; f < frames; ++f) d.mix[static_cast<std::size_t>(f) * ch + c] *= gain;
        }
        probes.capture(d, frames, finished);
    }
}

} // namespace platform::audio
