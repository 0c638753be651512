#include "TolvanService/PluginSlotInspector.hpp"

#include "TolvanCore/Log.hpp"

#include "TolvanService/PluginChecker.hpp"

#include "KelmarCore/ChainSettings.hpp"
#include "KelmarCore/WantedPluginSlots.hpp"

#include "Support/BackgroundQueue.hpp"

#include <utility>

namespace tolvan {

std::shared_ptr<PluginSlotInspector> PluginSlotInspector::make()
{
    // One check process, shared by the checks (which run one at a time) and
    // let go whenever they are done.
    const auto checker = std::make_shared<PluginChecker>();
    return make([checker](const PluginCheckRequest& request) { return checker->check(request); },
        [checker] { checker->release(); },
        [](std::function<void()> work) { kelmar::BackgroundQueue::shared().async(std::move(work)); });
}

std::shared_ptr<PluginSlotInspector> PluginSlotInspector::make(Check check, Idle idle, Background background)
{
    return std::shared_ptr<PluginSlotInspector>(new PluginSlotInspector(std::move(check), std::move(idle), std::move(background)));
}

PluginSlotInspector::PluginSlotInspector(Check check, Idle idle, Background background)
    : check_(std::move(check)), idle_(std::move(idle)), background_(std::move(background))
{
}

void PluginSlotInspector::sync(const std::vector<kelmar::ChainSettings>& chains, double sampleRate)
{
    std::map<std::string, Wanted, std::less<>> wanted;
    for (const auto& [slotID, slot] : kelmar::wantedPluginSlots(chains))
        wanted.emplace(slotID, Wanted{*slot->auComponent, slot->audioUnitPreset});

    bool start = false;
    {
        std::lock_guard guard(lock_);
        // Known slots that want something else, or nothing, are forgotten;
        // one whose saved state alone changed stays known until its check.
        std::erase_if(checked_, [&](const auto& entry) {
            const auto want = wanted.find(entry.first);
            return want == wanted.end() || want->second.key != entry.second.key
                || (entry.second.preset && !want->second.preset);
        });
        std::erase_if(pending_, [&](const auto& entry) {
            const auto want = wanted.find(entry.first);
            return want == wanted.end() || !(want->second == entry.second.wanted);
        });
        for (auto& [slotID, want] : wanted) {
            const auto known = checked_.find(slotID);
            if ((known != checked_.end() && known->second == want) || pending_.contains(slotID)) continue;
            pending_.emplace(slotID, Pending{std::move(want), sampleRate, nextToken_++});
        }
        start = !pending_.empty() && !draining_;
        if (start) draining_ = true;
    }
    if (!start) return;
    background_([weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->drain();
    });
}

void PluginSlotInspector::drain()
{
    // Told idle before the run ends, so a run that a later sync starts never
    // overlaps it.
    bool idle = false;
    for (;;) {
        std::optional<std::pair<std::string, Pending>> next;
        {
            std::lock_guard guard(lock_);
            if (pending_.empty() && idle) {
                draining_ = false;
                return;
            }
            if (!pending_.empty()) next = *pending_.begin();
        }
        if (!next) {
            if (idle_) idle_();
            idle = true;
            continue;
        }
        idle = false;
        const auto& [slotID, job] = *next;
        const auto result = check_(PluginCheckRequest{slotID, job.wanted.key, job.wanted.preset, job.sampleRate});
        const auto outcome = takeResult(slotID, job, result);
        if (!outcome) continue;
        Log::info("tolvan: plug-in " + outcome->message);
        if (outcome->failed && onFailure) onFailure(slotID, outcome->message);
    }
}

std::optional<PluginSlotInspector::Outcome> PluginSlotInspector::takeResult(const std::string& slotID, const Pending& job,
    const PluginCheckResult& result)
{
    const auto& name = job.wanted.key.name;
    std::lock_guard guard(lock_);
    // A slot that changed (or went) while it was checked: the check that
    // counts is the next one, if any.
    const auto current = pending_.find(slotID);
    if (current == pending_.end() || current->second.token != job.token) return std::nullopt;
    pending_.erase(current);

    if (result.latencySamples) {
        checked_[slotID] = job.wanted;
        return Outcome{false, name + " (" + job.wanted.key.manufacturerName + ") checked for slot " + slotID
                + ", latency " + std::to_string(*result.latencySamples) + " samples"};
    }

    const std::string stage = result.stage.value_or(std::string(PluginCheckResult::loadStage));
    const std::string reason = result.reason.value_or("unknown error");
    const auto known = checked_.find(slotID);
    // New saved state that the working plug-in would not take.
    if (stage == PluginCheckResult::prepareStage && known != checked_.end() && known->second.key == job.wanted.key)
        return Outcome{true, "could not apply live preset to " + name + "; previous settings remain active"};
    if (known != checked_.end()) checked_.erase(known);
    if (stage == PluginCheckResult::prepareStage) return Outcome{true, "could not prepare " + name + ": " + reason};
    if (stage == PluginCheckResult::renderStage)
        return Outcome{true, name + " stopped rendering (" + reason + "); audio passing through"};
    return Outcome{true, "could not load " + name + ": " + reason};
}

} // namespace tolvan
