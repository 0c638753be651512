#include "TolvanCore/MicFollowPolicy.hpp"

#include "TolvanCore/BluetoothEndpointIdentity.hpp"

#include <initializer_list>

namespace tolvan {
namespace {

using Transport = DeviceLiveStatus::Transport;
using Candidate = MicFollowPolicy::InputCandidate;

bool excludedBy(const Candidate& candidate, const std::string& outputOnly)
{
    if (candidate.uid == outputOnly) return true;
    if (candidate.transport != Transport::bluetooth) return false;
    if (candidate.relatedUIDs.count(outputOnly) != 0) return true;
    return BluetoothEndpointIdentity::sameDevice(candidate.uid, outputOnly);
}

std::optional<std::string> firstOf(const std::vector<Candidate>& candidates, std::initializer_list<Transport> order)
{
    for (const auto transport : order)
        for (const auto& c : candidates)
            if (c.transport == transport) return c.uid;
    return std::nullopt;
}

} // namespace

std::vector<Candidate> MicFollowPolicy::filtered(const std::vector<Candidate>& inputs,
                                                 const std::set<std::string>& outputOnlyUIDs)
{
    std::vector<Candidate> kept;
    for (const auto& candidate : inputs) {
        bool excluded = false;
        for (const auto& outputOnly : outputOnlyUIDs)
            if (excludedBy(candidate, outputOnly)) {
                excluded = true;
                break;
            }
        if (!excluded) kept.push_back(candidate);
    }
    return kept;
}

std::optional<std::string> MicFollowPolicy::pick(const std::vector<Candidate>& inputs,
                                                 const std::set<std::string>& outputOnlyUIDs,
                                                 const std::vector<std::string>& preferred)
{
    const auto candidates = filtered(inputs, outputOnlyUIDs);
    for (const auto& uid : preferred)
        for (const auto& c : candidates)
            if (c.uid == uid) return uid;
    return firstOf(candidates, {Transport::bluetooth, Transport::builtin, Transport::usb});
}

std::optional<std::string> MicFollowPolicy::pick(const std::vector<Candidate>& inputs,
                                                 const std::set<std::string>& outputOnlyUIDs)
{
    const auto candidates = filtered(inputs, outputOnlyUIDs);
    if (auto chosen = firstOf(candidates, {Transport::bluetooth, Transport::usb, Transport::builtin})) return chosen;
    if (candidates.empty()) return std::nullopt;
    return candidates.front().uid;
}

} // namespace tolvan
