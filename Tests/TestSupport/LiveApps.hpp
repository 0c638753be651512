#pragma once

// A running user application as the service lists it, for tests that build
// scripted statuses.

#include "TolvanCore/AppLiveStatus.hpp"

#include <string>

inline tolvan::AppLiveStatus runningApp(const std::string& id, const std::string& name, bool playing = false)
{
    tolvan::AppLiveStatus a;
    a.id = id;
    a.displayName = name;
    a.isRunning = true;
    a.isUserApp = true;
    a.audioCapable = true;
    a.isPlayingAudio = playing;
    return a;
}
