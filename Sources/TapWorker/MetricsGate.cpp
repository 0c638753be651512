#include "TapWorker/MetricsGate.hpp"

#include "TolvanCore/MixerPresentation.hpp"

namespace tolvan {

namespace {

bool audible(const std::optional<float>& level) { return level && *level > TapWorkerEvent::audibleLevel; }

int segments(const std::optional<float>& level) { return level ? MixerPresentation::meterSegments(*level) : -1; }

bool heard(const std::optional<double>& lastRawAudioAt) { return lastRawAudioAt && *lastRawAudioAt > 0; }

} // namespace

bool MetricsGate::pass(const TapWorkerEvent& tick, double now, bool watched)
{
    const bool news = !sent_ || tick.tapBufferFrames != sent_->tapBufferFrames
        || tick.outputBufferFrames != sent_->outputBufferFrames || tick.latencySamples != sent_->latencySamples
        || tick.targetDeviceUID != sent_->targetDeviceUID || audible(tick.level) != audible(sent_->level)
        || heard(tick.lastRawAudioAt) != heard(sent_->lastRawAudioAt) || tick.ioRunning != sent_->ioRunning
        || tick.rawAudioRunning != sent_->rawAudioRunning;
    const bool shown = watched && sent_
        && (segments(tick.level) != segments(sent_->level)
            || (now - sentAt_ >= refreshSeconds_ && tick.level != sent_->level));
    const bool alive = sent_ && now - sentAt_ >= keepAliveSeconds_;
    if (!news && !shown && !alive) return false;
    sent_ = tick;
    sentAt_ = now;
    return true;
}

} // namespace tolvan
