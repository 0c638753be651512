#pragma once

// Keeps one hosted plug-in alive for every plug-in slot of the effect
// chains it is given, so a render path can run a slot's plug-in by its id.
//
// `sync` compares the slots the chains want with the hosts that exist: it
// keeps what still matches, applies a changed preset to a live plug-in in
// place, detaches what is no longer wanted and starts loading what is
// missing in the background. A load that finishes after its slot was
// changed or removed is recognised by its token and thrown away. Failures
// are reported through `onFailure` and the service log; nothing throws.
//
// Owned through a shared pointer (loads and host callbacks hold it weakly).
// One owner context calls `sync` at a time; the render hooks may run on any
// thread and take no lock: the live hosts are published to them as a table
// that a change replaces whole (see RenderPublication).
//
// The render thread never logs, reports or frees here: a plug-in that stops
// rendering only raises its host's flag, which the registry's timer turns
// into the report, and a table (with the hosts it alone held) is freed by
// the control thread that replaced it, after the passes that read it. The
// timer runs only while a plug-in is hosted: a registry with none (every
// tap worker whose chain has no plug-in) never wakes its process.
//
// Every call into a plug-in's code (loading, preparing, rendering, a live
// preset, letting it go) marks its thread with the slot's crash line (see
// FaultReport), so a process that dies in a plug-in can name it.

#include "KelmarCore/AUComponentKey.hpp"
#include "Platform/Plugins/AUHostedEffect.hpp"
#include "KelmarCore/RenderPublication.hpp"

#include "Support/FaultReport.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar {
struct ChainSettings;
struct EffectSlot;
}

namespace tolvan {

class AUSlotRegistry : public std::enable_shared_from_this<AUSlotRegistry> {
public:
    // Creates a plug-in instance (blocking, up to its own time-out).
    using Instantiate = std::function<kelmar::AUHostedEffect::Instantiation(const kelmar::AUComponentKey& key)>;
    // Runs one load away from the caller of `sync`.
    using Background = std::function<void(std::function<void()> work)>;
    // Runs `work` once, `seconds` from now, away from the caller.
    using Schedule = std::function<void(double seconds, std::function<void()> work)>;

    static constexpr std::int64_t maximumFrames = 4096;
    static constexpr double instantiationTimeout = 30.0;
    // How often the timer looks for plug-ins that stopped rendering.
    static constexpr double failureCheckInterval = 0.1;

    // The components' codes, out of process, waiting at most 30 s.
    static Instantiate defaultInstantiate();
    // A new thread per load.
    static Background defaultBackground();
    // On the process's housekeeping thread.
    static Schedule defaultSchedule();

    static std::shared_ptr<AUSlotRegistry> make(Instantiate instantiate = defaultInstantiate(),
        Background background = defaultBackground(), Schedule schedule = defaultSchedule());

    AUSlotRegistry(const AUSlotRegistry&) = delete;
    AUSlotRegistry& operator=(const AUSlotRegistry&) = delete;

    // Told (slot id, message) when a slot's plug-in could not be loaded,
    // could not take a preset, or stopped rendering. Set before the first
    // sync; called with no registry lock held.
    std::function<void(const std::string& slotID, const std::string& message)> onFailure;
    // The line a process that dies in a slot's plug-in writes (see
    // FaultReport); unset: no line. Set before the first sync.
    std::function<std::string(const std::string& slotID, const kelmar::AUComponentKey& key)> crashLine;

    // Told each time the last load under way ends, loaded or not; called
    // with no registry lock held, on the thread that loaded. Set before the
    // first sync.
    std::function<void()> onSettled;
    // Whether a load is under way.
    bool loading() const;

    // Brings the hosts in line with the chains; returns at once.
    void sync(const std::vector<kelmar::ChainSettings>& chains, double sampleRate);

    // The live host of a slot, if any.
    std::shared_ptr<kelmar::AUHostedEffect> host(std::string_view slotID) const;
    // Renders a planar stereo block (left, right) through the slot's host in
    // place; a slot without a host leaves it unchanged. Takes no lock and
    // allocates nothing.
    void process(std::string_view slotID, std::span<float> left, std::span<float> right) const noexcept;
    // The slot host's latency in samples, 0 without a host.
    std::int64_t latencySamples(std::string_view slotID) const;

    // Reports every hosted plug-in that stopped rendering since the last
    // check (log line and onFailure, once per failure). The registry's timer
    // calls it while a plug-in is hosted; a call returns after any report
    // already under way.
    void reportRenderFailures();

private:
    struct Wanted {
        kelmar::AUComponentKey key;
        std::optional<std::vector<std::uint8_t>> preset;
        friend bool operator==(const Wanted&, const Wanted&) = default;
    };
    using Note = std::shared_ptr<const kelmar::FaultReport::Note>;
    struct Load {
        Wanted request;
        std::uint64_t token = 0;
        Note note;
    };
    struct Live {
        std::shared_ptr<kelmar::AUHostedEffect> host;
        Note note;
    };
    struct TableEntry {
        std::string slotID;
        std::shared_ptr<kelmar::AUHostedEffect> host;
        Note note;
    };

    // What render passes see: the live hosts, sorted by slot id.
    using HostTable = std::vector<TableEntry>;

    AUSlotRegistry(Instantiate instantiate, Background background, Schedule schedule);
    // Arms the timer's next check, unless one is armed. Called with lock_ held.
    void scheduleFailureCheckLocked();
    void failureCheck();
    // Publishes `hosts_` to the render passes; returns the table replaced,
    // for the caller to free outside the lock. Called with lock_ held.
    std::shared_ptr<HostTable> publishLocked();

    void completeLoad(const std::string& slotID, const Load& load, double sampleRate,
        kelmar::AUHostedEffect::Instantiation instance);
    void report(const std::string& slotID, const std::string& message) const;
    std::function<void(const std::string&)> hostFailureHandler(const std::string& slotID,
        const std::string& name) const;

    mutable std::mutex lock_;
    std::map<std::string, Live, std::less<>> hosts_;
    std::map<std::string, Wanted, std::less<>> active_;
    std::map<std::string, Load, std::less<>> loading_;
    std::uint64_t nextToken_ = 1;
    Instantiate instantiate_;
    Background background_;
    Schedule schedule_;
    bool checkArmed_ = false; // guarded by lock_
    std::mutex reportLock_; // one failure report at a time; never nested with lock_
    kelmar::RenderPublication<HostTable> table_;
};

} // namespace tolvan
