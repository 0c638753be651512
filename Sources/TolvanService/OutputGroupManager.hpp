#pragma once

// Makes each saved output group real as a public aggregate device named
// "Tolvan Group — " plus the group's name, which every program can pick like
// any output. It creates, re-creates, destroys and reconciles those devices,
// gives each member device its stored volume and mute, and removes aggregates
// that no saved group claims any more.
//
// Every call arrives on the runtime's serial queue; the manager has no lock
// of its own and starts nothing by itself. Which aggregates it created is
// remembered only for the life of this object, so the first reconcile after
// a start re-creates every valid group's device.

#include "Support/Error.hpp"
#include "TolvanCore/OutputGroup.hpp"

#include "Platform/Audio/Handles.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvan {

class TolvanDeviceManager;

class OutputGroupManager {
public:
    using DeviceID = platform::audio::DeviceID;

    // Why a group's aggregate device could not be made or removed; what() is
    // the text shown to the user.
    class GroupError : public kelmar::Error {
    public:
        enum class Case { memberUnavailable, memberHasNoOutput, memberIsNotPhysical, createFailed, destroyFailed };

        // "output device " + name + " is not connected"
        static GroupError memberUnavailable(const std::string& name);
        // name + " is not an output device"
        static GroupError memberHasNoOutput(const std::string& name);
        // name + " is an aggregate or virtual device and cannot be grouped"
        static GroupError memberIsNotPhysical(const std::string& name);
        // "The audio system could not create the output group (" + describe(status) + ")"
        static GroupError createFailed(std::int32_t status);
        // "The audio system could not remove the output group (" + describe(status) + ")"
        static GroupError destroyFailed(std::int32_t status);

        // A status as its four characters between apostrophes when all four
        // bytes are printable, else in signed decimal.
        static std::string describe(std::int32_t status);

        Case which() const { return which_; }
        // The device name or UID of the member cases; empty otherwise.
        const std::string& device() const { return device_; }
        // The hardware status of the create and destroy cases; 0 otherwise.
        std::int32_t status() const { return status_; }

    private:
        GroupError(Case which, std::string text, std::string device, std::int32_t status);

        Case which_;
        std::string device_;
        std::int32_t status_ = 0;
    };

    explicit OutputGroupManager(std::shared_ptr<TolvanDeviceManager> devices);

    // (Re)creates the group's aggregate from its connected members and gives
    // them their levels. Throws OutputGroupValidationError or GroupError;
    // a validation failure changes nothing.
    void save(const OutputGroup& group);
    // Removes the group's aggregate if it exists (a missing one is fine).
    // Throws GroupError when the hardware refuses.
    void deleteGroup(const std::string& groupID);
    // Removes aggregates no group claims, then makes every valid group's
    // aggregate exist (re-creating it when `forceRecreate` is set or this
    // manager did not make it) and applies member levels. Never throws;
    // each failing group is logged and left without an aggregate.
    void reconcile(const std::vector<OutputGroup>& groups, bool forceRecreate);

    // Group id → the aggregate this instance created for it.
    const std::map<std::string, DeviceID>& installed() const { return installed_; }

private:
    std::vector<std::string> validateLiveMembers(const OutputGroup& group) const;
    DeviceID create(const OutputGroup& group, const std::vector<std::string>& memberUIDs);
    void destroy(const std::string& groupID, bool missingIsSuccess);
    void applyMemberLevels(const OutputGroup& group);

    std::shared_ptr<TolvanDeviceManager> devices_;
    std::map<std::string, DeviceID> installed_;
};

} // namespace tolvan
