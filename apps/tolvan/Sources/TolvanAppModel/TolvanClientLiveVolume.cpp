#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/TolvanClientParts.hpp"

#include "TolvanCore/MixerCommandDispatcher.hpp"

#include <algorithm>

namespace tolvan {

using namespace clientparts;

namespace {

constexpr double dragHold = 3.0;

} // namespace

// ---- Live volume

void TolvanClient::liveVolume(const std::string& key, double value, bool final,
                              const std::function<TolvanRequest(double)>& make)
{
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    const std::uint64_t generation = nextGeneration();
    ++controlRevision_;
    pendingVolumes_[key] = {clamped, now() + (final ? settleHold : dragHold), generation};
    if (final || !startsWith(key, "app:")) applyPendingToStatus(key, clamped);
    const TolvanRequest request = make(clamped);
    mixerCommands_->submit(key, [send = environment_.send, back = hop(), request, key, generation] {
        auto answer = exchange(send, request, commandTimeout);
        back([=](TolvanClient& client) { client.finishVolumeCommand(answer.reply, answer.timedOut, key, generation); });
    });
}

void TolvanClient::finishVolumeCommand(const std::optional<TolvanReply>& reply, bool timedOut, const std::string& key,
                                       std::uint64_t generation)
{
    if (!reply && timedOut) {
        rollbackVolume(key, generation);
        reportTimedOut();
        return;
    }
    if (!reply) {
        setConnected(false);
        RollbackOutcome::restored = true;
        rollbackVolume(key, generation);
        reportControlFailure(std::nullopt, RollbackOutcome::restored);
        return;
    }
    ++controlRevision_;
    setConnected(true);
    auto latest = latestVolumeReplyGeneration_.find(key);
    if (latest != latestVolumeReplyGeneration_.end() && latest->second > generation) return;
    latestVolumeReplyGeneration_[key] = generation;
    if (reply->status) {
        confirmedStatus_ = *reply->status;
        followConfigRevision(confirmedStatus_.configRevision);
        if (!gestureInFlight()) publish(confirmedStatus_);
    }
    if (reply->ok) {
        acceptReply(*reply);
        return;
    }
    RollbackOutcome::restored = true;
    rollbackVolume(key, generation);
    reportControlFailure(refusalDetail(*reply), RollbackOutcome::restored);
}

void TolvanClient::rollbackVolume(const std::string& key, std::uint64_t generation)
{
    auto it = pendingVolumes_.find(key);
    if (it == pendingVolumes_.end() || it->second.generation != generation) {
        RollbackOutcome::restored = false;
        return;
    }
    pendingVolumes_.erase(it);
    publish(confirmedStatus_);
}

} // namespace tolvan
