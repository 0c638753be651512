#include "TolvanService/SmartFeatures.hpp"

#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"
#include "TolvanService/RuntimeEnvironment.hpp"

#include "TolvanCore/AutoDuckPolicy.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/FollowMePolicy.hpp"
#include "TolvanCore/GlobalListeningPolicy.hpp"
#include "TolvanCore/LatencySensitiveAppPolicy.hpp"
#include "TolvanCore/LoudnessGuardPolicy.hpp"
#include "TolvanCore/MicFollowPolicy.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

namespace audio = platform::audio;

} // namespace

SmartFeatures::SmartFeatures(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices) : host_(host), engine_(engine), devices_(devices) {}

SmartFeatures::~SmartFeatures() = default;

void SmartFeatures::stopSmartTimer() { smartTimer_.reset(); }

void SmartFeatures::startSmartTimer()
{
    const auto alive = host_.lifetime();
    smartTimer_ = std::make_unique<platform::dispatch::Timer>(host_.stateQueue(), tickInterval, [this, alive] {
        if (const auto kept = alive.lock()) smartTick();
    });
    smartTimer_->start(firstTickDelay);
}

void SmartFeatures::nudgeSmart()
{
    const auto alive = host_.lifetime();
    host_.stateQueue().async([this, alive] {
        const auto kept = alive.lock();
        if (!kept) return;
        if (smartNudgeScheduled_) return;
        smartNudgeScheduled_ = true;
        host_.environment().after(nudgeDelay, [this, alive] {
            const auto kept = alive.lock();
            if (!kept) return;
            smartNudgeScheduled_ = false;
            smartTick();
        });
    });
}

SmartFeatures::BundleIDs SmartFeatures::audibleAppsNow()
{
    host_.refreshAudioSnapshotsIfNeeded(false);
    BundleIDs audible;
    for (const auto& [id, activity] : host_.resolvedAudioSnapshot())
        if (activity.playing && host_.isSmartCandidate(id)) audible.insert(id);
    return audible;
}

void SmartFeatures::smartTick()
{
    assertOnQueue(host_.stateQueue());
    if (!host_.audioSystemReady()) return;
    host_.refreshAudioSnapshotsIfNeeded(false);
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    const SmartSettings smart = config.smart;

    BundleIDs playing, capturing;
    for (const auto& [id, activity] : host_.resolvedAudioSnapshot()) {
        if (!host_.isSmartCandidate(id)) continue;
        if (activity.playing) playing.insert(id);
        if (activity.capturing) capturing.insert(id);
    }
    const BundleIDs audible = host_.stableAudible(playing);
    lastCapturingIDs_ = capturing;

    BundleIDs forced = applyLoudnessGuard(smart, audible);
    forced.merge(applyFollowMe(smart, audible));
    forced.merge(applySoftMaster(audible));
    if (engine_.snapshot().smart.manualDuckDB < 0) forced.insert(audible.begin(), audible.end());
    forced.merge(applyAutoDuck(smart, audible, capturing));
    if (config.globalListening.changesAudio()) {
        for (const auto& id : audible)
            if (GlobalListeningPolicy::mayProcess(id, config.app(id), config.hiddenAppIDs, smart)) forced.insert(id);
    }
    forced.merge(host_.soloSilenced());
    engine_.setForceEngaged(forced, {});
    applyMicFollow(smart);
    host_.syncWorkerStates();
}

SmartFeatures::BundleIDs SmartFeatures::applyLoudnessGuard(const SmartSettings& smart, const BundleIDs& audible)
{
    const auto& devices = host_.hardwareSnapshot().devices;
    const auto output = std::find_if(devices.begin(), devices.end(), [&](const DeviceLiveStatus& d) {
        return d.id == host_.hardwareSnapshot().defaultOutputUID;
    });
    const bool protectedOutput = output != devices.end()
                                     ? LoudnessGuardPolicy::isProtectedOutput(output->transport, output->name)
                                     : LoudnessGuardPolicy::isProtectedOutput(DeviceLiveStatus::Transport::other, "");
    if (smart.loudnessGuard && protectedOutput) {
        engine_.setLoudnessGuard(true, smart.loudnessGuardCeilingDBFS);
        if (!loudnessGuardWasOn_) {
            const double ceiling = smart.loudnessGuardCeilingDBFS;
            const std::string whole = std::isfinite(ceiling)
                                          ? std::to_string(static_cast<long long>(std::trunc(ceiling)))
                                          : std::string("?");
            Log::info("tolvan: loudness guard ON, ceiling " + whole + " dBFS on headphones");
            loudnessGuardWasOn_ = true;
        }
        return audible;
    }
    if (loudnessGuardWasOn_) {
        engine_.setLoudnessGuard(false, 0);
        loudnessGuardWasOn_ = false;
    }
    return {};
}

SmartFeatures::BundleIDs SmartFeatures::applyFollowMe(const SmartSettings& smart, const BundleIDs& audible)
{
    if (!smart.followMe) {
        if (followMeHeroLast_) {
            engine_.setFollowMe(std::nullopt, 1.0);
            followMeHeroLast_.reset();
        }
        engine_.setSmartProtected({});
        return {};
    }
    const std::optional<std::string> front = host_.environment().frontmostBundleID();
    if (front != followMeFrontLast_) {
        Log::info("tolvan: follow-me sees frontmost " + front.value_or("nil"));
        followMeFrontLast_ = front;
    }
    BundleIDs protectedApps;
    for (const auto& id : audible)
        if (smart.leavesAlone(id)) protectedApps.insert(id);
    protectedApps.insert(lastCapturingIDs_.begin(), lastCapturingIDs_.end());
    engine_.setSmartProtected(protectedApps);
    BundleIDs others;
    for (const auto& id : audible)
        if (!protectedApps.contains(id)) others.insert(id);
    const auto hero = FollowMePolicy::hero(front, others, followMeHeroLast_,
                                           [](const std::string& id) { return TolvanTapSafety::mayCapture(id); });
    if (hero != followMeHeroLast_) Log::info("tolvan: follow-me hero -> " + hero.value_or("none"));
    const double background = std::fmin(std::fmax(smart.followMeBackgroundPercent / 100.0, 0.0), 1.0);
    engine_.setFollowMe(hero, background);
    followMeHeroLast_ = hero;
    if (hero && background < 0.999) return others;
    return {};
}

SmartFeatures::BundleIDs SmartFeatures::applySoftMaster(const BundleIDs& audible)
{
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    const bool soft = !host_.hardwareSnapshot().outputHardwareVolume.has_value();
    const double gain = config.softMasterMuted ? 0.0 : config.softMasterFraction();
    engine_.setSoftMasterGain(soft ? gain : 1.0);
    BundleIDs forced;
    if (soft && std::fabs(gain - 1.0) > 0.0005) {
        for (const auto& id : audible)
            if (!LatencySensitiveAppPolicy::prefersDirectSoftMaster(id)) forced.insert(id);
    }
    return forced;
}

void SmartFeatures::applySoftMasterNow()
{
    const BundleIDs forced = applySoftMaster(audibleAppsNow());
    if (!forced.empty()) engine_.setForceEngaged(forced, {});
}

SmartFeatures::BundleIDs SmartFeatures::applyAutoDuck(const SmartSettings& smart, const BundleIDs& audible,
                                                      const BundleIDs& capturing)
{
    if (!smart.autoDuck) {
        if (autoDuckWasOn_) Log::info("tolvan: auto-duck released (feature off)");
        autoDuckWasOn_ = false;
        lastAutoDuckCount_ = 0;
        engine_.setAutoDuck({}, 0);
        engine_.setActiveTriggers({});
        return {};
    }
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    BundleIDs triggers;
    for (const auto& rule : config.duckRules)
        if (rule.enabled && audible.contains(rule.triggerBundleID)) triggers.insert(rule.triggerBundleID);
    engine_.setActiveTriggers(triggers);
    BundleIDs ruleDucked;
    for (const auto& rule : config.duckRules) {
        if (!rule.enabled || !triggers.contains(rule.triggerBundleID)) continue;
        for (const auto& id : rule.duckedBundleIDs)
            if (audible.contains(id)) ruleDucked.insert(id);
    }
    const BundleIDs ducked =
        AutoDuckPolicy::ducked(audible, capturing, [&](const std::string& id) { return smart.leavesAlone(id); });
    lastAutoDuckCount_ = static_cast<std::int64_t>(ducked.size());
    engine_.setAutoDuck(ducked, ducked.empty() ? 0.0 : smart.autoDuckDepthDB);
    const bool live = !capturing.empty();
    if (live != autoDuckWasOn_) {
        if (!live) {
            Log::info("tolvan: auto-duck released, mic quiet");
        } else {
            std::string ids;
            for (const auto& id : capturing) ids += (ids.empty() ? "" : ", ") + id;
            Log::info("tolvan: auto-duck ON, mic live in " + ids + "; easing " + std::to_string(ducked.size())
                      + " app(s)");
        }
        autoDuckWasOn_ = live;
    }
    BundleIDs result = ducked;
    result.merge(ruleDucked);
    return result;
}

void SmartFeatures::applyMicFollow(const SmartSettings& smart)
{
    if (!smart.micFollow || engine_.stageMode()) return;
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    std::set<std::string> outputOnly;
    for (const auto& memory : config.bluetooth)
        if (memory.outputOnlyMode) outputOnly.insert(memory.id);
    const auto& preferred = smart.preferredMicUIDs;

    std::vector<MicFollowPolicy::InputCandidate> candidates;
    for (const auto id : devices_.readDeviceIDs().value_or(std::vector<audio::DeviceID>{})) {
        if (devices_.channelCount(id, true) <= 0) continue;
        const auto uid = devices_.readUID(id);
        if (!uid || config.hidesDevice(*uid)) continue;
        const auto transport = devices_.transport(id);
        const bool isPreferred = std::find(preferred.begin(), preferred.end(), *uid) != preferred.end();
        if ((transport == DeviceLiveStatus::Transport::virtual_ || transport == DeviceLiveStatus::Transport::aggregate)
            && !isPreferred)
            continue;
        candidates.push_back({*uid, transport, devices_.relatedUIDs(id)});
    }
    const auto pick = MicFollowPolicy::pick(candidates, outputOnly, preferred);
    if (!pick) return;
    const auto device = devices_.deviceID(*pick);
    if (!device) return;
    const auto current = devices_.defaultDevice(true);
    if (!current || *current == 0 || devices_.readUID(*current) == *pick) return;
    if (!devices_.setDefaultDevice(*device, true)) return;
    Log::info("tolvan: mic auto-follow selected "
              + devices_.name(*device).value_or(*pick));
}

} // namespace tolvan
