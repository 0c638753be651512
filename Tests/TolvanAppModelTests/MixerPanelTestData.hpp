// What the mixer panel's model tests build their statuses from.
#pragma once

#include "TestSupport/LiveApps.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan::testdata {

inline AppLiveStatus panelApp(const std::string& id, const std::string& name, bool playing = false)
{
    return runningApp(id, name, playing);
}

inline DeviceLiveStatus panelDevice(const std::string& id, const std::string& name, bool output = true)
{
    DeviceLiveStatus d;
    d.id = id;
    d.name = name;
    d.isOutput = output;
    d.isInput = !output;
    d.hasVolume = true;
    d.sampleRate = 48000;
    return d;
}

inline AudioOnset onset(const std::string& id, double startedAt, std::optional<AudioOnset::Kind> kind = std::nullopt)
{
    AudioOnset o;
    o.id = id;
    o.startedAt = startedAt;
    o.kind = kind;
    return o;
}

inline AppAudioState record(const std::string& id, bool favorite, std::int64_t rank = 0)
{
    AppAudioState r;
    r.id = id;
    r.displayName = id;
    r.favorite = favorite;
    r.favoriteRank = rank;
    return r;
}

} // namespace tolvan::testdata
