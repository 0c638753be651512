#pragma once

// Switching the system's default output on request and verifying it: a
// newer selection supersedes one still in progress, a verified switch is
// followed like any other change of the default output, and the reply
// carries a fresh status. Also the naming of the system routes that use a
// device (which keep it from being removed) and making an output the only
// preferred one.
//
// Lives on the runtime's state queue.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanCore/OutputSelectionOrder.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
} // namespace platform::dispatch

namespace tolvan {

class EngagementEngine;
class HardwareSnapshotCache;
class TolvanDeviceManager;
struct TolvanReply;
struct TolvanStatus;

class OutputSelection {
public:
    using ReplyHandler = std::function<void(const TolvanReply& reply)>;

    // What a selection touches of the runtime.
    class Host : public RuntimeAccess {
    public:
        virtual HardwareSnapshotCache& hardwareCache() const = 0;
        // The runtime follows a verified switch as any new default output.
        virtual void handleConfirmedDefaultOutput(const std::string& uid) = 0;
        virtual void applyDevicePolicies() = 0;
        // Saves; answers the failure's text, none when saved.
        virtual std::optional<std::string> persist() = 0;
        // The status a completed selection answers with; none: none is built.
        virtual std::optional<TolvanStatus> status() = 0;
    };

    OutputSelection(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices);
    OutputSelection(const OutputSelection&) = delete;
    OutputSelection& operator=(const OutputSelection&) = delete;

    // How a selection names its device: as a request may (a UID, a name or a
    // nickname), or by its UID alone (the service's own switches, which must
    // land on that very device or nowhere).
    enum class Reference { anyName, uidOnly };

    // The completion runs once, on the state queue, unless the runtime goes first.
    void selectOutputAsync(const std::string& uid, bool rememberPreference, ReplyHandler completion,
        Reference reference = Reference::anyName);
    // Makes the output the only preferred one and saves; answers the save's
    // failure, none when saved.
    std::optional<std::string> promotePreferredOutput(const std::string& uid);
    std::vector<std::string> currentSystemRouteNames(const std::string& uid) const;
    std::string removalBlockedMessage(const std::string& uid) const;

    bool manualOutputIntentPending() const { return manualOutputIntentPending_; }
    // The newest ordered selection accepted per client; not saved.
    OutputSelectionOrder& outputSelectionOrder() { return outputSelectionOrder_; }

private:
    // `unsaved`: why the switch's preference could not be saved, for the reply's warning.
    void completeOutputSelection(std::uint64_t generation, const std::string& name, bool succeeded,
                                 std::optional<std::string> unsaved, ReplyHandler completion);

    Host& host_;
    EngagementEngine& engine_;
    TolvanDeviceManager& devices_;
    // State queue only.
    std::uint64_t outputSelectionGeneration_ = 0;
    bool manualOutputIntentPending_ = false;
    OutputSelectionOrder outputSelectionOrder_;
};

} // namespace tolvan
