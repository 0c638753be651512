#pragma once

// What the service knows of the plug-ins in its effect chains, learnt
// without running any of them in the service: each plug-in slot the
// chains want (see wantedPluginSlots) is tried out in the program's
// check process (see PluginCheckMain), whose crash costs nothing but that
// check. A slot that loads, takes its saved state and renders is known to
// work (the log says so, with its latency); one that fails, or whose plug-in crashes the
// check, is reported through `onFailure` and the log with the plug-in's
// name, in the texts the tap workers' registries use. The plug-ins that play
// live in the tap workers alone.
//
// A slot is checked again only when what it wants changes (another
// plug-in, other saved state); a check under way for a slot that changed
// meanwhile is discarded. `sync` returns at once: checks run one at a time
// off the caller's thread. Owned through a shared pointer (the checks hold
// it weakly); one owner context calls `sync` at a time.

#include "TolvanService/PluginCheck.hpp"

#include "KelmarCore/AUComponentKey.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar {
struct ChainSettings;
}

namespace tolvan {

class PluginSlotInspector : public std::enable_shared_from_this<PluginSlotInspector> {
public:
    // Tries one slot out, blocking until its result is known.
    using Check = std::function<PluginCheckResult(const PluginCheckRequest& request)>;
    // Told when the checks asked for so far are done (no check runs then).
    using Idle = std::function<void()>;
    // Runs the checks away from the caller of `sync`.
    using Background = std::function<void(std::function<void()> work)>;

    // Checks in this program's check process.
    static std::shared_ptr<PluginSlotInspector> make();
    static std::shared_ptr<PluginSlotInspector> make(Check check, Idle idle, Background background);

    PluginSlotInspector(const PluginSlotInspector&) = delete;
    PluginSlotInspector& operator=(const PluginSlotInspector&) = delete;

    // Told (slot id, message) when a slot's plug-in could not be loaded,
    // prepared, given new saved state, or made to render. Set before the
    // first sync; called with no lock held.
    std::function<void(const std::string& slotID, const std::string& message)> onFailure;

    // Brings what is known in line with the chains; returns at once.
    void sync(const std::vector<kelmar::ChainSettings>& chains, double sampleRate);

private:
    struct Wanted {
        kelmar::AUComponentKey key;
        std::optional<std::vector<std::uint8_t>> preset;
        friend bool operator==(const Wanted&, const Wanted&) = default;
    };
    struct Pending {
        Wanted wanted;
        double sampleRate = 48000;
        std::uint64_t token = 0;
    };

    // What a check's result says, for the log (and, failed, for onFailure).
    struct Outcome {
        bool failed = false;
        std::string message;
    };

    PluginSlotInspector(Check check, Idle idle, Background background);
    // Runs the pending checks until none is left.
    void drain();
    // Takes a check's result in; nothing for a check that no longer counts.
    std::optional<Outcome> takeResult(const std::string& slotID, const Pending& job, const PluginCheckResult& result);

    mutable std::mutex lock_;
    std::map<std::string, Wanted, std::less<>> checked_;
    std::map<std::string, Pending, std::less<>> pending_;
    std::uint64_t nextToken_ = 1;
    bool draining_ = false;
    Check check_;
    Idle idle_;
    Background background_;
};

} // namespace tolvan
