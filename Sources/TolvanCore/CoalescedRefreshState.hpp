#pragma once

// Turns any number of refresh requests for a key into serial passes for that
// key: a request that arrives while a pass for the same key is scheduled or
// running causes exactly one more pass, however many such requests arrive.
//
// Protocol for the owner, with every call made under the owner's lock and the
// work itself outside it:
//   if (state.request(key)) dispatch(pass);
//   pass: g = state.generationForNextPass(key); work(); if (state.finishPass(key, g)) dispatch(pass);
// The work for one key then never runs twice at once, and every request is
// followed by a pass that starts after it.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tolvan {

struct CoalescedRefreshState {
    // Per key, the number of requests so far; present only while the key is
    // pending or being worked on. Wraps around at 2^64.
    std::map<std::string, std::uint64_t> requestedGeneration;
    // The keys that have a pass scheduled or running.
    std::set<std::string> active;

    // Records a request; true when the caller must start a pass for the key.
    bool request(const std::string& key);
    // The request count that a starting pass covers (0 for an unknown key).
    std::uint64_t generationForNextPass(const std::string& key) const;
    // Ends a pass; true when requests arrived during it (or the key is
    // unknown) and the caller must run another pass.
    bool finishPass(const std::string& key, std::uint64_t generation);

    bool operator==(const CoalescedRefreshState&) const = default;
};

} // namespace tolvan
