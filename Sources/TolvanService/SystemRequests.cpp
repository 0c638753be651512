// Requests that act on the whole mixer: the system row's chain and Magic
// Boost, global listening, the locks, Bypass All, the manual duck, and the
// service's own ping, status and shutdown.

#include "TolvanService/RequestDispatcher.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Desktop/Workspace.hpp"

#include <limits>

namespace tolvan {

namespace {

constexpr double manualDuckDB = -15.0;
constexpr const char* stageOnMessage =
    "Bypass All on: every tap released; muted apps are audible until you turn it off";
constexpr const char* stageOffMessage = "Bypass All off: every setting restored, mutes included";

} // namespace

TolvanReply RequestDispatcher::on(const R::Ping&) { return acknowledgement("tolvan " + version_.value_or("development")); }

TolvanReply RequestDispatcher::on(const R::Status&)
{
    // Its levels are the ones the workers last told; they tell them as they
    // change from now on, while statuses keep being asked for.
    metricsWatch_.asked();
    return done();
}

TolvanReply RequestDispatcher::on(const R::Shutdown&)
{
    runtime_.engine().releaseAllTapsForShutdown();
    return acknowledgement("audio returned to the OS");
}

TolvanReply RequestDispatcher::on(const R::ReportFrontmost& r) { return reportFrontmost(r.pid); }

TolvanReply RequestDispatcher::reportFrontmost(std::int64_t pid)
{
    namespace audio = platform::audio;
    if (pid <= 0 || pid > std::numeric_limits<std::int32_t>::max())
        return refused("the frontmost application's process id " + std::to_string(pid) + " is not a process id");
    switch (runtime_.workspace().reportFrontmost(static_cast<std::int32_t>(pid))) {
    case platform::desktop::FrontmostReport::taken:
        return acknowledgement("");
    case platform::desktop::FrontmostReport::notWanted:
        return refused("the service does not take the frontmost application from reports now");
    case platform::desktop::FrontmostReport::notOwnProcess:
        return refused("process " + std::to_string(pid) + " is no live process of this user");
    }
    return refused("the report was not taken");
}

TolvanReply RequestDispatcher::on(const R::SetSystemChain& r)
{
    if (auto problem = kelmar::EffectSlot::firstPresetProblem(r.chain.slots)) return refused(*problem);
    applyChange([&](TolvanConfig& c) { c.systemRows.systemChain = r.chain; });
    save();
    return done();
}

TolvanReply RequestDispatcher::on(const R::SetSystemMagicBoost& r)
{
    applyChange([&](TolvanConfig& c) { c.systemRows.systemMagicBoost = r.settings; });
    save();
    return done();
}

TolvanReply RequestDispatcher::on(const R::SetGlobalListening& r)
{
    const auto& s = r.value;
    if (auto problem = kelmar::EffectSlot::firstPresetProblem(s.audioUnitSlots)) return refused(*problem);
    // The initialiser keeps only the valid plug-in slots.
    kelmar::GlobalListeningSettings stored(s.enabled, s.equalizer, s.balancer, s.audioUnitSlots);
    applyChange([&](TolvanConfig& c) { c.globalListening = stored; });
    if (runtime_.audioSystemReady()) runtime_.smartTick();
    save();
    return done();
}

TolvanReply RequestDispatcher::on(const R::SetLocks& r)
{
    applyChange([&](TolvanConfig& c) { c.locks = r.value; });
    runtime_.applyDevicePolicies();
    save();
    return done();
}

TolvanReply RequestDispatcher::on(const R::StageMode& r)
{
    EngagementEngine& engine = runtime_.engine();
    engine.setStageMode(r.on);
    if (runtime_.audioSystemReady()) {
        runtime_.smartTick();
    } else if (r.on) {
        engine.setForceEngaged({}, {});
    }
    save();
    return done(r.on ? stageOnMessage : stageOffMessage);
}

TolvanReply RequestDispatcher::on(const R::SetManualDuck& r)
{
    EngagementEngine& engine = runtime_.engine();
    engine.setManualDuckDB(r.on ? manualDuckDB : 0.0);
    if (runtime_.audioSystemReady()) {
        runtime_.smartTick();
    } else {
        const auto audible = r.on ? runtime_.audibleAppsNow() : RequestHost::BundleIDs{};
        engine.setForceEngaged(EngagementEngine::BundleIDs(audible.begin(), audible.end()), {});
    }
    Log::info(std::string("tolvan: manual duck ") + (r.on ? "ON" : "off"));
    return done();
}

} // namespace tolvan
