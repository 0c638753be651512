#pragma once

// What the files of the engagement engine (EngagementEngine*.cpp) share.
// Private to them; nothing else includes it.

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::engagement {

inline bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether a state silences its application: a direct-locked one only through
// its mute hold, any other through its mute or a timed mute still running.
inline bool holdsMute(const AppAudioState& state, double now)
{
    if (state.directLocked) return state.muteWhileBypassed;
    return state.muted || (state.timedMuteUntil && *state.timedMuteUntil > now);
}

// An application that nothing else engages still needs a tap to be ducked
// by a rule whose trigger is active.
inline bool duckedByActiveTrigger(const TolvanConfig& config, const std::set<std::string>& activeTriggers,
    const std::string& bundleID)
{
    return std::any_of(config.duckRules.begin(), config.duckRules.end(), [&](const AutoDuckRule& rule) {
        return rule.enabled && activeTriggers.contains(rule.triggerBundleID)
            && std::find(rule.duckedBundleIDs.begin(), rule.duckedBundleIDs.end(), bundleID)
                   != rule.duckedBundleIDs.end();
    });
}

// A state with every control at rest: what the engine assumes for an
// application it knows only by name.
inline AppAudioState restingState(const std::string& bundleID, const std::string& displayName)
{
    AppAudioState state;
    state.id = bundleID;
    state.displayName = displayName;
    return state;
}

// Tells `movingStreams` that the engine moves the application's streams,
// and that it is done once this goes.
class StreamMove {
public:
    StreamMove(const std::function<void(const std::string&, bool)>& told, std::string bundleID)
        : told_(told), bundleID_(std::move(bundleID))
    {
        if (told_) told_(bundleID_, true);
    }
    ~StreamMove()
    {
        if (told_) told_(bundleID_, false);
    }
    StreamMove(const StreamMove&) = delete;
    StreamMove& operator=(const StreamMove&) = delete;

private:
    const std::function<void(const std::string&, bool)>& told_;
    std::string bundleID_;
};

} // namespace tolvan::engagement
