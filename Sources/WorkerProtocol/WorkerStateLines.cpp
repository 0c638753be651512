#include "WorkerProtocol/WorkerStateLines.hpp"

#include "WorkerProtocol/TapWorkerEnvelope.hpp"

#include "Support/JSONCoding.hpp"

namespace tolvan {

WorkerStateLines::WorkerStateLines(const std::optional<TapWorkerState>& given)
{
    if (!given) return;
    try {
        given_ = given->toJSON();
    } catch (const kelmar::json::EncodingError&) {
        // It could not have been sent either: the first line goes whole.
    }
}

std::optional<std::string> WorkerStateLines::next(const TapWorkerState& state, std::int64_t sequence)
{
    nlohmann::json encoded;
    try {
        encoded = state.toJSON();
    } catch (const kelmar::json::EncodingError&) {
        return std::nullopt;
    }
    std::optional<nlohmann::json> change;
    if (given_) change = TapWorkerEnvelope::changeBetween(*given_, encoded);
    TapWorkerEnvelope envelope = change ? TapWorkerEnvelope::makeChange(std::move(*change))
                                        : TapWorkerEnvelope::makeState(state);
    envelope.sequence = sequence;
    auto line = envelope.encodedLine();
    if (line) given_ = std::move(encoded);
    return line;
}

} // namespace tolvan
