#include "TolvanService/SmartFeatures.hpp"

#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"
#include "TolvanService/TolvanRuntime.hpp"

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

namespace ca = platform::audio;

} // namespace

SmartFeatures::SmartFeatures(TolvanRuntime& runtime) : runtime_(runtime) {}

SmartFeatures::~SmartFeatures() = default;

void SmartFeatures::stopSmartTimer() { smartTimer_.reset(); }

void SmartFeatures::startSmartTimer()
{
    const std::weak_ptr<TolvanRuntime> weak = runtime_.weak_from_this();
    smartTimer_ = std::make_unique<platform::dispatch::Timer>(runtime_.serialQueue(), tickInterval, [weak] {
        if (auto self = weak.lock()) self->smartFeatures().smartTick();
    });
    smartTimer_->start(firstTickDelay);
}

void SmartFeatures::nudgeSmart()
{
    const std::weak_ptr<TolvanRuntime> weak = runtime_.weak_from_this();
    runtime_.serialQueue().async([weak] {
        const auto self = weak.lock();
        if (!self) return;
        SmartFeatures& smart = self->smartFeatures();
        if (smart.smartNudgeScheduled_) return;
        smart.smartNudgeScheduled_ = true;
        self->environment().after(nudgeDelay, [weak] {
            const auto runtime = weak.lock();
            if (!runtime) return;
            runtime->smartFeatures().smartNudgeScheduled_ = false;
            runtime->smartFeatures().smartTick();
        });
    });
}

SmartFeatures::BundleIDs SmartFeatures::audibleAppsNow()
{
    runtime_.refreshAudioSnapshotsIfNeeded(false);
    BundleIDs audible;
    for (const auto& [id, activity] : runtime_.resolvedAudioSnapshot())
        if (activity.playing && runtime_.isSmartCandidate(id)) audible.insert(id);
    return audible;
}

void SmartFeatures::smartTick()
{
    assertOnQueue(runtime_.serialQueue());
    if (!runtime_.coreAudioReady()) return;
    runtime_.refreshAudioSnapshotsIfNeeded(false);
    const auto configHeld = runtime_.engine().config();
    const TolvanConfig& config = *configHeld;
    const SmartSettings smart = config.smart;

    BundleIDs playing, capturing;
    for (const auto& [id, activity] : runtime_.resolvedAudioSnapshot()) {
        if (!runtime_.isSmartCandidate(id)) continue;
        if (activity.playing) playing.insert(id);
        if (activity.capturing) capturing.insert(id);
    }
    const BundleIDs audible = runtime_.stableAudible(playing);
    lastCapturingIDs_ = capturing;

    BundleIDs forced = applyLoudnessGuard(smart, audible);
    forced.merge(applyFollowMe(smart, audible));
    forced.merge(applySoftMaster(audible));
    if (runtime_.engine().manualDuckDB() < 0) forced.insert(audible.begin(), audible.end());
    forced.merge(applyAutoDuck(smart, audible, capturing));
    if (config.globalListening.changesAudio()) {
        for (const auto& id : audible)
            if (GlobalListeningPolicy::mayProcess(id, config.app(id), config.hiddenAppIDs, smart)) forced.insert(id);
    }
    forced.merge(runtime_.soloSilenced());
    runtime_.engine().setForceEngaged(forced, {});
    applyMicFollow(smart);
    runtime_.taps().syncStates();
}

SmartFeatures::BundleIDs SmartFeatures::applyLoudnessGuard(const SmartSettings& smart, const BundleIDs& audible)
{
    const auto& devices = runtime_.hardwareSnapshot().devices;
    const auto output = std::find_if(devices.begin(), devices.end(), [&](const DeviceLiveStatus& d) {
        return d.id == runtime_.hardwareSnapshot().defaultOutputUID;
    });
    const bool protectedOutput = output != devices.end()
                                     ? LoudnessGuardPolicy::isProtectedOutput(output->transport, output->name)
                                     : LoudnessGuardPolicy::isProtectedOutput(DeviceLiveStatus::Transport::other, "");
    if (smart.loudnessGuard && protectedOutput) {
        runtime_.engine().setLoudnessGuard(true, smart.loudnessGuardCeilingDBFS);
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
        runtime_.engine().setLoudnessGuard(false, 0);
        loudnessGuardWasOn_ = false;
    }
    return {};
}

SmartFeatures::BundleIDs SmartFeatures::applyFollowMe(const SmartSettings& smart, const BundleIDs& audible)
{
    if (!smart.followMe) {
        if (followMeHeroLast_) {
            runtime_.engine().setFollowMe(std::nullopt, 1.0);
            followMeHeroLast_.reset();
        }
        runtime_.engine().setSmartProtected({});
        return {};
    }
    const std::optional<std::string> front = runtime_.environment().frontmostBundleID();
    if (front != followMeFrontLast_) {
        Log::info("tolvan: follow-me sees frontmost " + front.value_or("nil"));
        followMeFrontLast_ = front;
    }
    BundleIDs protectedApps;
    for (const auto& id : audible)
        if (smart.leavesAlone(id)) protectedApps.insert(id);
    protectedApps.insert(lastCapturingIDs_.begin(), lastCapturingIDs_.end());
    runtime_.engine().setSmartProtected(protectedApps);
    BundleIDs others;
    for (const auto& id : audible)
        if (!protectedApps.contains(id)) others.insert(id);
    const auto hero = FollowMePolicy::hero(front, others, followMeHeroLast_,
                                           [](const std::string& id) { return TolvanTapSafety::mayCapture(id); });
    if (hero != followMeHeroLast_) Log::info("tolvan: follow-me hero -> " + hero.value_or("none"));
    const double background = std::fmin(std::fmax(smart.followMeBackgroundPercent / 100.0, 0.0), 1.0);
    runtime_.engine().setFollowMe(hero, background);
    followMeHeroLast_ = hero;
    if (hero && background < 0.999) return others;
    return {};
}

SmartFeatures::BundleIDs SmartFeatures::applySoftMaster(const BundleIDs& audible)
{
    const auto configHeld = runtime_.engine().config();
    const TolvanConfig& config = *configHeld;
    const bool soft = !runtime_.hardwareSnapshot().outputHardwareVolume.has_value();
    const double gain = config.softMasterMuted ? 0.0 : config.softMasterFraction();
    runtime_.engine().setSoftMasterGain(soft ? gain : 1.0);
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
    if (!forced.empty()) runtime_.engine().setForceEngaged(forced, {});
}

SmartFeatures::BundleIDs SmartFeatures::applyAutoDuck(const SmartSettings& smart, const BundleIDs& audible,
                                                      const BundleIDs& capturing)
{
    if (!smart.autoDuck) {
        if (autoDuckWasOn_) Log::info("tolvan: auto-duck released (feature off)");
        autoDuckWasOn_ = false;
        lastAutoDuckCount_ = 0;
        runtime_.engine().setAutoDuck({}, 0);
        runtime_.engine().setActiveTriggers({});
        return {};
    }
    const auto configHeld = runtime_.engine().config();
    const TolvanConfig& config = *configHeld;
    BundleIDs triggers;
    for (const auto& rule : config.duckRules)
        if (rule.enabled && audible.contains(rule.triggerBundleID)) triggers.insert(rule.triggerBundleID);
    runtime_.engine().setActiveTriggers(triggers);
    BundleIDs ruleDucked;
    for (const auto& rule : config.duckRules) {
        if (!rule.enabled || !triggers.contains(rule.triggerBundleID)) continue;
        for (const auto& id : rule.duckedBundleIDs)
            if (audible.contains(id)) ruleDucked.insert(id);
    }
    const BundleIDs ducked =
        AutoDuckPolicy::ducked(audible, capturing, [&](const std::string& id) { return smart.leavesAlone(id); });
    lastAutoDuckCount_ = static_cast<std::int64_t>(ducked.size());
    runtime_.engine().setAutoDuck(ducked, ducked.empty() ? 0.0 : smart.autoDuckDepthDB);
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
    if (!smart.micFollow || runtime_.engine().stageMode()) return;
    const auto configHeld = runtime_.engine().config();
    const TolvanConfig& config = *configHeld;
    std::set<std::string> outputOnly;
    for (const auto& memory : config.bluetooth)
        if (memory.outputOnlyMode) outputOnly.insert(memory.id);
    const auto& preferred = smart.preferredMicUIDs;

    std::vector<MicFollowPolicy::InputCandidate> candidates;
    for (const auto id : runtime_.devices().readDeviceIDs().value_or(std::vector<ca::DeviceID>{})) {
        if (runtime_.devices().channelCount(id, true) <= 0) continue;
        const auto uid = runtime_.devices().readUID(id);
        if (!uid || config.hidesDevice(*uid)) continue;
        const auto transport = runtime_.devices().transport(id);
        const bool isPreferred = std::find(preferred.begin(), preferred.end(), *uid) != preferred.end();
        if ((transport == DeviceLiveStatus::Transport::virtual_ || transport == DeviceLiveStatus::Transport::aggregate)
            && !isPreferred)
            continue;
        candidates.push_back({*uid, transport, runtime_.devices().relatedUIDs(id)});
    }
    const auto pick = MicFollowPolicy::pick(candidates, outputOnly, preferred);
    if (!pick) return;
    const auto device = runtime_.devices().deviceID(*pick);
    if (!device) return;
    const auto current = runtime_.devices().defaultDevice(true);
    if (!current || *current == 0
        || runtime_.devices().readUID(*current) == *pick) {
        micFollowLastPick_ = pick;
        return;
    }
    if (!runtime_.devices().setDefaultDevice(*device, true)) return;
    micFollowLastPick_ = pick;
    Log::info("tolvan: mic auto-follow selected "
              + runtime_.devices().name(*device).value_or(*pick));
}

} // namespace tolvan
