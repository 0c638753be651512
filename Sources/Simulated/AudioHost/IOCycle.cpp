#include "Simulated/AudioHost/IOCycle.hpp"

#include <algorithm>
#include <span>

namespace platform::audio {

void IOCycleBatch::completeOne()
{
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        if (pending_ > 0) --pending_;
        last = pending_ == 0;
    }
    // Only the last completion wakes the waiting cycle.
    if (last) condition_.notify_all();
}

bool IOCycleBatch::wait(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    std::unique_lock lock(mutex_);
    const auto done = [&] { return pending_ == 0; };
    if (!deadline) {
        condition_.wait(lock, done);
        return true;
    }
    return condition_.wait_until(lock, *deadline, done);
}

void IOCycle::complete()
{
    if (completed_.exchange(true, std::memory_order_acq_rel)) return;
    if (batch) batch->completeOne();
}

void IOCycle::run(const AudioDeviceIOBlock& block)
{
    const std::uint32_t chunk = chunkFrames == 0 ? frames : std::min(chunkFrames, frames);
    // This runs on the IOProc's real-time thread: the buffer lists of the
    // usual few streams live on the stack; only an unusually wide device
    // needs the heap.
    constexpr std::size_t inlineStreams = 8;
    AudioBuffer inlineInputs[inlineStreams], inlineOutputs[inlineStreams];
    std::vector<AudioBuffer> wideInputs, wideOutputs;
    if (inputChannels.size() > inlineStreams) wideInputs.resize(inputChannels.size());
    if (outputChannels.size() > inlineStreams) wideOutputs.resize(outputChannels.size());
    const std::span<AudioBuffer> inputs(wideInputs.empty() ? inlineInputs : wideInputs.data(), inputChannels.size());
    const std::span<AudioBuffer> outputs(wideOutputs.empty() ? inlineOutputs : wideOutputs.data(), outputChannels.size());
    AudioBufferList inputList{static_cast<std::uint32_t>(inputs.size()), inputs.data()};
    AudioBufferList outputList{static_cast<std::uint32_t>(outputs.size()), outputs.data()};
    AudioTimeStamp stamp = now;
    for (std::uint32_t offset = 0; offset < frames && chunk > 0; offset += chunk) {
        const std::uint32_t n = std::min(chunk, frames - offset);
        std::size_t position = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::uint32_t ch = inputChannels[i];
            inputs[i].mNumberChannels = ch;
            if (inputOn[i] != 0) {
                inputs[i].mData = inputData.data() + position + static_cast<std::size_t>(offset) * ch;
                inputs[i].mDataByteSize = n * ch * static_cast<std::uint32_t>(sizeof(float));
                position += static_cast<std::size_t>(frames) * ch;
            } else {
                inputs[i].mData = nullptr;
                inputs[i].mDataByteSize = 0;
            }
        }
        position = 0;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            const std::uint32_t ch = outputChannels[i];
            outputs[i].mNumberChannels = ch;
            outputs[i].mData = outputData.data() + position + static_cast<std::size_t>(offset) * ch;
            outputs[i].mDataByteSize = n * ch * static_cast<std::uint32_t>(sizeof(float));
            position += static_cast<std::size_t>(frames) * ch;
        }
        stamp.mSampleTime = now.mSampleTime + offset;
        block(stamp, inputList, outputList);
    }
}

} // namespace platform::audio
