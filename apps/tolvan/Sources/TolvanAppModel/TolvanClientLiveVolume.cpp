#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/TolvanClientParts.hpp"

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
    commands_.submit(key, [send = environment_.send, back = hop(), request, key, generation] {
        auto answer = TolvanClientCommands::exchange(send, request, TolvanClientCommands::timeout);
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
        const bool reverted = rollbackVolume(key, generation);
        reportControlFailure(std::nullopt, reverted);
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
        if (!reply->status && takesUnderControl(key, generation)) refreshAfterChange();
        return;
    }
    const bool reverted = rollbackVolume(key, generation);
    reportControlFailure(TolvanClientCommands::refusalDetail(*reply), reverted);
}

// An application's step is acknowledged without a status. The first one
// changes more than its level (its row is now under control and keeps the
// output it plays to), which the row shows once a status tells it: asked for
// at once, after the last step sent of a gesture, until a status confirms it.
bool TolvanClient::takesUnderControl(const std::string& key, std::uint64_t generation) const
{
    if (!startsWith(key, "app:")) return false;
    if (const auto pending = pendingVolumes_.find(key);
        pending != pendingVolumes_.end() && pending->second.generation != generation)
        return false; // a newer step is on its way, and its answer asks
    const std::string id = key.substr(4);
    const auto& apps = confirmedStatus_.apps;
    const auto row = std::find_if(apps.begin(), apps.end(), [&](const AppLiveStatus& a) { return a.id == id; });
    return row == apps.end() || row->userControlled != true;
}

bool TolvanClient::rollbackVolume(const std::string& key, std::uint64_t generation)
{
    auto it = pendingVolumes_.find(key);
    if (it == pendingVolumes_.end() || it->second.generation != generation) return false;
    pendingVolumes_.erase(it);
    publish(confirmedStatus_);
    return true;
}

} // namespace tolvan
