#include "WorkerProtocol/TapWorkerStateFollower.hpp"

#include "Support/JSONCoding.hpp"

#include <exception>
#include <utility>

namespace tolvan {

namespace {

// The member of a state that says whether the metrics are watched.
constexpr const char* watchKey = "metricsWatched";

std::optional<nlohmann::json> encoded(const TapWorkerState& state)
{
    try {
        return state.toJSON();
    } catch (const kelmar::json::EncodingError&) {
        return std::nullopt;
    }
}

} // namespace

TapWorkerStateFollower::TapWorkerStateFollower(std::string bundleID, const TapWorkerState& initial)
    : bundleID_(std::move(bundleID)), current_(encoded(initial))
{
}

TapWorkerStateFollower::Outcome TapWorkerStateFollower::take(const TapWorkerEnvelope& envelope)
{
    if (envelope.action == TapWorkerEnvelope::stateAction) {
        current_.reset();
        if (!envelope.state || envelope.state->app.id != bundleID_) return {};
        current_ = encoded(*envelope.state);
        if (!current_) return {};
        return {envelope.state, false, true};
    }
    if (envelope.action != TapWorkerEnvelope::changeAction || !envelope.change || !current_) return {};
    nlohmann::json patched = *current_;
    patched.merge_patch(*envelope.change);
    std::optional<TapWorkerState> state;
    try {
        state = TapWorkerState::fromJSON(patched);
    } catch (const std::exception&) {
        // Read as not applicable below.
    }
    if (!state || state->app.id != bundleID_) {
        current_.reset();
        return {std::nullopt, true};
    }
    current_ = std::move(patched);
    bool render = false;
    for (const auto& member : envelope.change->items()) render = render || member.key() != watchKey;
    return {std::move(state), false, render};
}

} // namespace tolvan
