#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldState.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

namespace platform::audio {

void World::State::applyPendingDefaults()
{
    const double t = clock.now();
    for (auto it = pendingDefaults.begin(); it != pendingDefaults.end();) {
        if (it->at <= t) {
            if (devices.count(it->device) != 0) setDefault(defaultOutput, it->device, kAudioHardwarePropertyDefaultOutputDevice);
            it = pendingDefaults.erase(it);
        } else {
            ++it;
        }
    }
}

void World::processTimedEvents()
{
    std::lock_guard lock(state_->mutex);
    state_->applyPendingDefaults();
}

void World::State::renderProcesses(std::uint32_t frames)
{
    for (auto& [id, p] : processes) {
        p.audio.resize(2 * static_cast<std::size_t>(frames));
        p.audible = p.spec.runningOutput && p.spec.signal.kind != ProcessSignal::Kind::silence;
        if (!p.audible) {
            std::fill(p.audio.begin(), p.audio.end(), 0.0f);
            p.muted = false;
            continue;
        }
        p.targets = processDevices(p);
        double rate = 48000;
        p.mixdownGain = 1;
        if (!p.targets.empty()) {
            rate = deviceRate(devices.at(p.targets.front()));
            Layout layout;
            outputLayout(p.targets.front(), layout);
            p.mixdownGain = 2.0f / static_cast<float>(std::max<std::uint32_t>(totalChannels(layout), 2));
        }
        p.generator->render(p.audio.data(), frames, rate);
        p.muted = false;
    }
    // The taps running IOProcs read, found once for every tap.
    tapObjects.muteTappedProcesses(processObjects, readTapUUIDs());
}

std::shared_ptr<IOCycle> World::State::buildCycle(const IOProc& proc, std::uint32_t frames, const AudioTimeStamp& stamp)
{
    const Device& d = devices.at(proc.device);
    auto cycle = std::make_shared<IOCycle>();
    cycle->client = proc.owner;
    cycle->procID = proc.id;
    cycle->device = proc.device;
    cycle->number = cycleNumber;
    cycle->now = stamp;
    cycle->frames = frames;
    cycle->chunkFrames = std::max<std::uint32_t>(1, d.bufferFrames);

    std::vector<const Tap*> streamTaps;
    inputLayout(d, cycle->inputChannels, streamTaps);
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
        const Tap* t = streamTaps[i];
        if (t == nullptr || ch == 0) continue; // a microphone: silence
        const Device* streamDevice = t->description.isMixdown() ? nullptr : deviceByUID(t->description.deviceUID());
        forEachTappedProcess(*t, [&](AudioObjectID, const Process& p) {
            if (!p.audible) return;
            const auto& targets = p.targets;
            float gain = 1;
            if (t->description.isMixdown()) {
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

    Layout layout;
    outputLayout(d.id, layout);
    std::size_t outTotal = 0;
    for (const auto& s : layout) {
        cycle->outputChannels.push_back(s.second);
        outTotal += static_cast<std::size_t>(frames) * s.second;
    }
    cycle->outputData.assign(outTotal, 0.0f);
    return cycle;
}

void World::State::mixCycle(std::uint32_t frames, bool asleep, const std::vector<std::shared_ptr<IOCycle>>& jobs,
    std::vector<Recording>& finished)
{
    for (auto& [id, d] : devices) {
        if (d.aggregate) continue;
        d.mix.assign(static_cast<std::size_t>(frames) * d.spec.outputChannels, 0.0f);
    }
    // Adds stereo audio to global channels 0 and 1 of a device's layout
    // (which may span two streams); a mono layout gets (L + R) / 2.
    auto addStereo = [&](AudioObjectID target, const float* stereo) {
        Layout layout;
        outputLayout(target, layout);
        const std::uint32_t total = totalChannels(layout);
        if (total == 0) return;
        struct Destination {
            float* data = nullptr;
            std::uint32_t stride = 0;
        };
        auto resolve = [&](std::uint32_t globalChannel) {
            std::uint32_t offset = 0;
            for (const auto& [dev, ch] : layout) {
                if (globalChannel < offset + ch) {
                    Device& d = devices.at(dev);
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
    if (!asleep) {
        for (const auto& [pid, p] : processes) {
            if (!p.audible || p.muted) continue;
            for (AudioObjectID target : p.targets) addStereo(target, p.audio.data());
        }
    }
    for (const auto& job : jobs) {
        auto proc = ioProcs.find(job->procID.value);
        if (!job->isComplete()) {
            ++statistics.missedDeadlines;
            continue;
        }
        if (proc == ioProcs.end() || !proc->second.running || devices.count(job->device) == 0) continue;
        Layout layout;
        outputLayout(job->device, layout);
        std::size_t position = 0;
        for (std::size_t i = 0; i < layout.size() && i < job->outputChannels.size(); ++i) {
            const std::uint32_t ch = job->outputChannels[i];
            Device& d = devices.at(layout[i].first);
            if (ch == layout[i].second && d.alive) {
                const float* src = job->outputData.data() + position;
                for (std::size_t n = 0; n < static_cast<std::size_t>(frames) * ch; ++n) d.mix[n] += src[n];
            }
            position += static_cast<std::size_t>(frames) * ch;
        }
    }
    for (auto& [id, d] : devices) {
        if (d.aggregate) continue;
        const std::uint32_t ch = d.spec.outputChannels;
        for (std::uint32_t c = 0; c < ch; ++c) {
            const float gain = channelGain(d, c);
            if (gain == 1.0f) continue;
            for (std::uint32_t f = 0; f < frames; ++f) d.mix[static_cast<std::size_t>(f) * ch + c] *= gain;
        }
        captureOutput(d, frames, finished);
    }
}

World::Handout World::handOutCycle()
{
    const std::uint32_t frames = bufferFrames_;
    Handout handout;
    {
        std::lock_guard lock(state_->mutex);
        auto& s = *state_;
        s.clock.advance(static_cast<double>(frames) / sampleRate_);
        s.applyPendingDefaults();
        ++s.cycleNumber;
        ++s.statistics.cycles;
        s.renderProcesses(frames);
        if (!workspace_.isAsleep()) {
            AudioTimeStamp stamp;
            stamp.mHostTime = s.clock.hostTime();
            stamp.mSampleTime = s.sampleTime;
            stamp.mFlags = kAudioTimeStampHostTimeValid | kAudioTimeStampSampleTimeValid;
            for (const auto& [id, proc] : s.ioProcs) {
                if (!proc.running || s.devices.count(proc.device) == 0) continue;
                auto sink = s.clients.find(proc.owner);
                if (sink == s.clients.end()) continue;
                handout.jobs.push_back(s.buildCycle(proc, frames, stamp));
                handout.sinks.push_back(sink->second);
            }
        }
        s.sampleTime += frames;
    }
    if (handout.jobs.empty()) return handout;
    handout.batch = std::make_shared<IOCycleBatch>(handout.jobs.size());
    for (auto& job : handout.jobs) job->batch = handout.batch;
    for (std::size_t i = 0; i < handout.jobs.size(); ++i) handout.sinks[i]->ioCycle(handout.jobs[i]);
    return handout;
}

void World::awaitAnswers(const Handout& handout, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (!handout.batch || handout.batch->wait(deadline)) return;
    for (std::size_t i = 0; i < handout.jobs.size(); ++i)
        if (!handout.jobs[i]->isComplete()) handout.sinks[i]->collectAnswers();
}

void World::finishCycle(const Handout& handout)
{
    std::vector<State::Recording> finished;
    {
        std::lock_guard lock(state_->mutex);
        state_->statistics.ioCycles += handout.jobs.size();
        state_->mixCycle(bufferFrames_, workspace_.isAsleep(), handout.jobs, finished);
    }
    if (!finished.empty()) state_->writeFinishedRecordings(std::move(finished));
}

void World::runCycle(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    const Handout handout = handOutCycle();
    awaitAnswers(handout, deadline);
    finishCycle(handout);
}

void World::runPipelinedCycle(std::chrono::steady_clock::duration answerTime)
{
    Handout current = handOutCycle();
    current.due = std::chrono::steady_clock::now() + answerTime;
    const Handout previous = std::exchange(inFlight_, std::move(current));
    awaitAnswers(previous, previous.due);
    finishCycle(previous);
}

void World::advance(double seconds)
{
    if (!(seconds > 0)) return;
    const auto cycles = static_cast<std::uint64_t>(std::ceil(seconds * sampleRate_ / bufferFrames_ - 1e-9));
    for (std::uint64_t i = 0; i < cycles; ++i) runCycle();
}

} // namespace platform::audio
