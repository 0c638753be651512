// Requests that act on the whole mixer: the system row's chain and Magic
// Boost, global listening, the locks, Bypass All, the manual duck, and the
// service's own ping, status and shutdown.

#include "TolvanService/SystemRequests.hpp"

#include "TolvanService/RuntimeTapHost.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/Log.hpp"

#include "Support/Clock.hpp"

#include "Platform/Desktop/Workspace.hpp"

#include <limits>
#include <utility>

namespace tolvan {

namespace {

constexpr double manualDuckDB = -15.0;
constexpr const char* stageOnMessage =
    "Bypass All on: every tap released; muted apps are audible until you turn it off";
constexpr const char* stageOffMessage = "Bypass All off: every setting restored, mutes included";

} // namespace

SystemRequests::SystemRequests(Host& host, std::optional<std::string> version, EngagementEngine& engine)
    : host_(host), engine_(engine), version_(std::move(version)),
      metricsWatch_(host.stateQueue(), kelmar::Clock::uptime, [this](bool watched) { host_.taps().watchMetrics(watched); })
{
}

TolvanReply SystemRequests::on(const R::Ping&) { return acknowledgement("tolvan " + version_.value_or("development")); }

TolvanReply SystemRequests::on(const R::Status&)
{
    // Its levels are the ones the workers last told; they tell them as they
    // change from now on, while statuses keep being asked for.
    metricsWatch_.asked();
    return host_.done();
}

TolvanReply SystemRequests::on(const R::Shutdown&)
{
    engine_.releaseAllTapsForShutdown();
    return acknowledgement("audio returned to the OS");
}

TolvanReply SystemRequests::on(const R::ReportFrontmost& r) { return reportFrontmost(r.pid); }

TolvanReply SystemRequests::reportFrontmost(std::int64_t pid)
{
    if (pid <= 0 || pid > std::numeric_limits<std::int32_t>::max())
        return refused("the frontmost application's process id " + std::to_string(pid) + " is not a process id");
    switch (host_.workspace().reportFrontmost(static_cast<std::int32_t>(pid))) {
    case platform::desktop::FrontmostReport::taken:
        return acknowledgement("");
    case platform::desktop::FrontmostReport::notWanted:
        return refused("the service does not take the frontmost application from reports now");
    case platform::desktop::FrontmostReport::notOwnProcess:
        return refused("process " + std::to_string(pid) + " is no live process of this user");
    }
    return refused("the report was not taken");
}

TolvanReply SystemRequests::on(const R::SetSystemChain& r)
{
    if (auto problem = kelmar::EffectSlot::firstPresetProblem(r.chain.slots)) return refused(*problem);
    host_.applyChange([&](TolvanConfig& c) { c.systemRows.systemChain = r.chain; });
    host_.save();
    return host_.done();
}

TolvanReply SystemRequests::on(const R::SetSystemMagicBoost& r)
{
    host_.applyChange([&](TolvanConfig& c) { c.systemRows.systemMagicBoost = r.settings; });
    host_.save();
    return host_.done();
}

TolvanReply SystemRequests::on(const R::SetGlobalListening& r)
{
    const auto& s = r.value;
    if (auto problem = kelmar::EffectSlot::firstPresetProblem(s.audioUnitSlots)) return refused(*problem);
    // The initialiser keeps only the valid plug-in slots.
    kelmar::GlobalListeningSettings stored(s.enabled, s.equalizer, s.balancer, s.audioUnitSlots);
    host_.applyChange([&](TolvanConfig& c) { c.globalListening = stored; });
    if (host_.audioSystemReady()) host_.smartTick();
    host_.save();
    return host_.done();
}

TolvanReply SystemRequests::on(const R::SetLocks& r)
{
    host_.applyChange([&](TolvanConfig& c) { c.locks = r.value; });
    host_.applyDevicePolicies();
    host_.save();
    return host_.done();
}

TolvanReply SystemRequests::on(const R::StageMode& r)
{
    EngagementEngine& engine = engine_;
    engine.setStageMode(r.on);
    if (host_.audioSystemReady()) {
        host_.smartTick();
    } else if (r.on) {
        engine.setForceEngaged({}, {});
    }
    host_.save();
    return host_.done(r.on ? stageOnMessage : stageOffMessage);
}

TolvanReply SystemRequests::on(const R::SetManualDuck& r)
{
    EngagementEngine& engine = engine_;
    engine.setManualDuckDB(r.on ? manualDuckDB : 0.0);
    if (host_.audioSystemReady()) {
        host_.smartTick();
    } else {
        const auto audible = r.on ? host_.audibleAppsNow() : Host::BundleIDs{};
        engine.setForceEngaged(EngagementEngine::BundleIDs(audible.begin(), audible.end()), {});
    }
    Log::info(std::string("tolvan: manual duck ") + (r.on ? "ON" : "off"));
    return host_.done();
}

} // namespace tolvan
