#include "TapWorker/AUSlotRegistry.hpp"

#include "TolvanCore/Housekeeping.hpp"
#include "TolvanCore/Log.hpp"

#include "KelmarCore/ChainSettings.hpp"
#include "KelmarCore/WantedPluginSlots.hpp"
#include "Support/BackgroundQueue.hpp"
#include "Support/FaultReport.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <utility>

namespace tolvan {

AUSlotRegistry::Instantiate AUSlotRegistry::defaultInstantiate()
{
    return [](const kelmar::AUComponentKey& key) {
        return kelmar::AUHostedEffect::instantiate(key.type, key.subtype, key.manufacturer, true,
            instantiationTimeout);
    };
}

AUSlotRegistry::Background AUSlotRegistry::defaultBackground()
{
    return [](std::function<void()> work) { kelmar::BackgroundQueue::shared().async(std::move(work)); };
}

AUSlotRegistry::Schedule AUSlotRegistry::defaultSchedule()
{
    return [](double seconds, std::function<void()> work) { housekeepingQueue().after(seconds, std::move(work)); };
}

std::shared_ptr<AUSlotRegistry> AUSlotRegistry::make(Instantiate instantiate, Background background, Schedule schedule)
{
    return std::shared_ptr<AUSlotRegistry>(
        new AUSlotRegistry(std::move(instantiate), std::move(background), std::move(schedule)));
}

// The timer holds the registry weakly and stops once it is gone.
void AUSlotRegistry::scheduleFailureCheckLocked()
{
    if (checkArmed_) return;
    checkArmed_ = true;
    schedule_(failureCheckInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->failureCheck();
    });
}

// A host dropped since the last check was looked at as it went (see sync),
// so a registry left with none has nothing to look for until a plug-in goes
// live again.
void AUSlotRegistry::failureCheck()
{
    reportRenderFailures();
    std::lock_guard guard(lock_);
    checkArmed_ = false;
    if (!hosts_.empty()) scheduleFailureCheckLocked();
}

void AUSlotRegistry::reportRenderFailures()
{
    std::lock_guard reporting(reportLock_);
    std::vector<std::shared_ptr<kelmar::AUHostedEffect>> hosts;
    {
        std::lock_guard guard(lock_);
        hosts.reserve(hosts_.size());
        for (const auto& entry : hosts_) hosts.push_back(entry.second.host);
    }
    // Each host calls the failure handler made for it at load time.
    for (const auto& host : hosts) host->reportPendingFailure();
}

AUSlotRegistry::AUSlotRegistry(Instantiate instantiate, Background background, Schedule schedule)
    : instantiate_(instantiate ? std::move(instantiate) : defaultInstantiate()),
      background_(background ? std::move(background) : defaultBackground()),
      schedule_(schedule ? std::move(schedule) : defaultSchedule())
{
}

void AUSlotRegistry::report(const std::string& slotID, const std::string& message) const
{
    Log::info("tolvan: plug-in " + message);
    if (onFailure) onFailure(slotID, message);
}

void AUSlotRegistry::sync(const std::vector<kelmar::ChainSettings>& chains, double sampleRate)
{
    std::map<std::string, Wanted, std::less<>> wanted;
    for (const auto& [slotID, slot] : kelmar::wantedPluginSlots(chains))
        wanted.emplace(slotID, Wanted{*slot->auComponent, slot->audioUnitPreset});

    // A crash line for each slot that may be loaded, made before the lock.
    std::map<std::string, Note, std::less<>> notes;
    if (crashLine)
        for (const auto& [slotID, want] : wanted)
            notes.emplace(slotID, std::make_shared<const kelmar::FaultReport::Note>(
                kelmar::FaultReport::Note{crashLine(slotID, want.key)}));

    std::vector<Live> toDetach;
    std::shared_ptr<HostTable> replaced;
    // Points into `wanted`, which outlives every use: nothing is copied
    // while the lock is held.
    struct LiveUpdate {
        const std::string* slotID;
        Live live;
        const Wanted* wanted;
    };
    std::vector<LiveUpdate> liveUpdates;
    std::vector<std::pair<std::string, Load>> loads;
    {
        std::lock_guard guard(lock_);

        // Hosts that no longer match what their slot wants.
        for (auto it = hosts_.begin(); it != hosts_.end();) {
            const auto want = wanted.find(it->first);
            const auto active = active_.find(it->first);
            const bool stale = want == wanted.end() || active == active_.end()
                || active->second.key != want->second.key
                || (active->second.preset.has_value() && !want->second.preset.has_value());
            if (!stale) {
                ++it;
                continue;
            }
            toDetach.push_back(std::move(it->second));
            active_.erase(it->first);
            it = hosts_.erase(it);
        }
        if (!toDetach.empty()) replaced = publishLocked();

        // Live hosts whose saved state changed take it in place.
        for (const auto& [slotID, want] : wanted) {
            const auto host = hosts_.find(slotID);
            const auto active = active_.find(slotID);
            if (host == hosts_.end() || active == active_.end() || active->second.key != want.key) continue;
            if (want.preset && active->second.preset != want.preset)
                liveUpdates.push_back({&slotID, host->second, &want});
        }

        // Loads still count only while they load what their slot wants.
        for (auto it = loading_.begin(); it != loading_.end();) {
            const auto want = wanted.find(it->first);
            if (want == wanted.end() || !(it->second.request == want->second)) it = loading_.erase(it);
            else ++it;
        }

        for (const auto& [slotID, want] : wanted) {
            if (hosts_.count(slotID) != 0 || loading_.count(slotID) != 0) continue;
            const auto note = notes.find(slotID);
            Load load{want, nextToken_++, note == notes.end() ? nullptr : note->second};
            loading_.emplace(slotID, load);
            loads.emplace_back(slotID, std::move(load));
        }
    }

    // No render pass reaches the dropped hosts any more.
    replaced.reset();
    for (auto& live : toDetach) {
        {
            const kelmar::FaultReport::Scope marked(live.note.get());
            live.host->detach();
        }
        live.host->reportPendingFailure(); // a failure the timer has not seen yet
    }
    toDetach.clear();

    for (auto& update : liveUpdates) {
        bool applied = false;
        {
            const kelmar::FaultReport::Scope marked(update.live.note.get());
            applied = update.live.host->applyPresetData(*update.wanted->preset);
        }
        if (applied) {
            std::lock_guard guard(lock_);
            const auto host = hosts_.find(*update.slotID);
            if (host != hosts_.end() && host->second.host == update.live.host) active_[*update.slotID] = *update.wanted;
            continue;
        }
        report(*update.slotID,
            "could not apply live preset to " + update.wanted->key.name + "; previous settings remain active");
    }

    // A load holds the registry weakly: it may be released while a plug-in
    // takes its time to instantiate.
    const std::weak_ptr<AUSlotRegistry> weak = weak_from_this();
    for (auto& [slotID, load] : loads) {
        background_([weak, instantiate = instantiate_, slotID = std::move(slotID), load = std::move(load),
                        sampleRate] {
            if (weak.expired()) return;
            kelmar::AUHostedEffect::Instantiation instance;
            {
                const kelmar::FaultReport::Scope marked(load.note.get());
                instance = instantiate(load.request.key);
            }
            if (auto registry = weak.lock()) registry->completeLoad(slotID, load, sampleRate, std::move(instance));
        });
    }
}

std::function<void(const std::string&)> AUSlotRegistry::hostFailureHandler(const std::string& slotID,
    const std::string& name) const
{
    const std::weak_ptr<const AUSlotRegistry> weak = weak_from_this();
    return [weak, slotID, name](const std::string& reason) {
        const std::string message = name + " stopped rendering (" + reason + "); audio passing through";
        Log::info("tolvan: plug-in " + message);
        if (auto registry = weak.lock(); registry && registry->onFailure) registry->onFailure(slotID, message);
    };
}

bool AUSlotRegistry::loading() const
{
    std::lock_guard guard(lock_);
    return !loading_.empty();
}

void AUSlotRegistry::completeLoad(const std::string& slotID, const Load& load, double sampleRate,
    kelmar::AUHostedEffect::Instantiation instance)
{
    struct Settled {
        AUSlotRegistry& registry;
        ~Settled()
        {
            if (registry.onSettled && !registry.loading()) registry.onSettled();
        }
    } settled{*this};
    const auto& key = load.request.key;

    if (!instance.unit) {
        {
            std::lock_guard guard(lock_);
            const auto current = loading_.find(slotID);
            if (current == loading_.end() || current->second.token != load.token) return;
            loading_.erase(current);
        }
        report(slotID, "could not load " + key.name + ": " + instance.error.value_or("unknown error"));
        return;
    }

    auto host = std::make_shared<kelmar::AUHostedEffect>();
    host->onFailure = hostFailureHandler(slotID, key.name);
    std::shared_ptr<HostTable> replaced;
    bool attached = false;
    {
        const kelmar::FaultReport::Scope marked(load.note.get());
        attached = host->attach(instance.unit, sampleRate, maximumFrames, load.request.preset);
    }

    {
        std::unique_lock guard(lock_);
        const auto current = loading_.find(slotID);
        if (current == loading_.end() || current->second.token != load.token) {
            guard.unlock();
            const kelmar::FaultReport::Scope marked(load.note.get());
            host->detach();
            return;
        }
        loading_.erase(current);
        if (attached) {
            hosts_[slotID] = Live{host, load.note};
            active_[slotID] = load.request;
            replaced = publishLocked();
            scheduleFailureCheckLocked();
        }
    }
    replaced.reset();

    if (attached) {
        Log::info("tolvan: plug-in " + key.name + " (" + key.manufacturerName + ") live on slot " + slotID + ", latency "
            + std::to_string(host->latencySamples()) + " samples");
        return;
    }
    report(slotID, "could not prepare " + key.name + ": " + kelmar::AUHostedEffect::text(host->state()));
}

std::shared_ptr<kelmar::AUHostedEffect> AUSlotRegistry::host(std::string_view slotID) const
{
    std::lock_guard guard(lock_);
    const auto it = hosts_.find(slotID);
    return it == hosts_.end() ? nullptr : it->second.host;
}

std::shared_ptr<AUSlotRegistry::HostTable> AUSlotRegistry::publishLocked()
{
    auto table = std::make_shared<HostTable>();
    table->reserve(hosts_.size());
    for (const auto& [slotID, live] : hosts_) table->push_back({slotID, live.host, live.note}); // sorted, as the map is
    return table_.exchange(std::move(table));
}

namespace {

template <class Table>
auto findEntry(const Table* table, std::string_view slotID) noexcept -> decltype(&*table->begin())
{
    if (table == nullptr) return nullptr;
    const auto it = std::lower_bound(table->begin(), table->end(), slotID,
        [](const auto& entry, std::string_view id) { return std::string_view(entry.slotID) < id; });
    return it != table->end() && it->slotID == slotID ? &*it : nullptr;
}

} // namespace

void AUSlotRegistry::process(std::string_view slotID, std::span<float> left, std::span<float> right) const noexcept
{
    const auto reading = table_.read();
    const auto* found = findEntry(reading.get(), slotID);
    if (found == nullptr) return;
    const kelmar::FaultReport::Scope marked(found->note.get());
    found->host->process(left, right);
}

std::int64_t AUSlotRegistry::latencySamples(std::string_view slotID) const
{
    const auto reading = table_.read();
    const auto* found = findEntry(reading.get(), slotID);
    return found ? found->host->latencySamples() : 0;
}

} // namespace tolvan
