#include "TolvanAppModel/TolvanClientLiveVolume.hpp"

#include "TolvanAppModel/TolvanClientPending.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolvan {

namespace {

constexpr double dragHold = 3.0;

} // namespace

void TolvanClientLiveVolume::set(const std::string& key, double value, bool final,
                                 const std::function<TolvanRequest(double)>& make)
{
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    const std::uint64_t generation = port_.nextGeneration();
    port_.advanceControlRevision();
    auto& pending = port_.pending();
    pending.volumes()[key] = {clamped, port_.now() + (final ? TolvanClientPending::settleHold : dragHold), generation};
    if (final || !key.starts_with("app:")) pending.showVolume(key, clamped);
    const TolvanRequest request = make(clamped);
    port_.submit(key, [this, send = port_.sender(), back = port_.back(), request, key, generation] {
        auto answer = TolvanClientCommands::exchange(send, request, TolvanClientCommands::timeout);
        back([=, this] { finish(answer.reply, answer.timedOut, key, generation); });
    });
}

void TolvanClientLiveVolume::finish(const std::optional<TolvanReply>& reply, bool timedOut, const std::string& key,
                                    std::uint64_t generation)
{
    if (!reply && timedOut) {
        rollback(key, generation);
        port_.reportTimedOut();
        return;
    }
    if (!reply) {
        port_.setConnected(false);
        const bool reverted = rollback(key, generation);
        port_.reportControlFailure(std::nullopt, reverted);
        return;
    }
    port_.advanceControlRevision();
    port_.setConnected(true);
    auto latest = latestReplyGeneration_.find(key);
    if (latest != latestReplyGeneration_.end() && latest->second > generation) return;
    latestReplyGeneration_[key] = generation;
    if (reply->status) {
        port_.takeConfirmed(*reply->status);
        auto& pending = port_.pending();
        if (!pending.gestureInFlight()) pending.publish(port_.confirmedStatus());
    }
    if (reply->ok) {
        port_.acceptReply(*reply);
        if (!reply->status && takesUnderControl(key, generation)) port_.refreshAfterChange();
        return;
    }
    const bool reverted = rollback(key, generation);
    port_.reportControlFailure(TolvanClientCommands::refusalDetail(*reply), reverted);
}

// An application's step is acknowledged without a status. The first one
// changes more than its level (its row is now under control and keeps the
// output it plays to), which the row shows once a status tells it: asked for
// at once, after the last step sent of a gesture, until a status confirms it.
bool TolvanClientLiveVolume::takesUnderControl(const std::string& key, std::uint64_t generation) const
{
    if (!key.starts_with("app:")) return false;
    const auto& volumes = std::as_const(port_.pending()).volumes();
    if (const auto pending = volumes.find(key); pending != volumes.end() && pending->second.generation != generation)
        return false; // a newer step is on its way, and its answer asks
    const std::string id = key.substr(4);
    const auto& apps = port_.confirmedStatus().apps;
    const auto row = std::find_if(apps.begin(), apps.end(), [&](const AppLiveStatus& a) { return a.id == id; });
    return row == apps.end() || row->userControlled != true;
}

bool TolvanClientLiveVolume::rollback(const std::string& key, std::uint64_t generation)
{
    auto& pending = port_.pending();
    auto& volumes = pending.volumes();
    auto it = volumes.find(key);
    if (it == volumes.end() || it->second.generation != generation) return false;
    volumes.erase(it);
    pending.publish(port_.confirmedStatus());
    return true;
}

} // namespace tolvan
