#pragma once

// What scripts read and change: the application's stage mode, its list of
// application sources and its output devices, and three commands. Every
// read and write is one request straight to the service on its own
// connection (no client, nothing optimistic); elements are snapshots of the
// status they were read from, so a script sees a write only by reading the
// list again.
//
// Reads that fail give an empty list or false. A write or command that the
// service refuses, or that cannot reach it, fails with a message instead of
// passing as done; a command whose receiver or argument is not of its kind
// answers false and sends nothing.

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvan {

struct TolvanReply;
struct TolvanRequest;

// One exchange with the service; throws when none happened.
using ScriptSender = std::function<TolvanReply(const TolvanRequest&, double timeout)>;

// How a script names an application source: by bundle identifier under the
// application's "scriptAppSources", whatever the list's order.
struct ScriptObjectSpecifier {
    std::string key;
    std::string uniqueIdentifier;
    bool operator==(const ScriptObjectSpecifier&) const = default;
};

class TolvanScriptAppSource {
public:
    static TolvanScriptAppSource fromStatus(const AppLiveStatus& row) { return TolvanScriptAppSource(row); }

    const std::string& bundleID() const { return bundleID_; }
    const std::string& displayName() const { return displayName_; }
    const AppLiveStatus& snapshot() const { return snapshot_; }

    std::int64_t scriptVolume() const;
    bool scriptMuted() const { return snapshot_.muted; }
    std::int64_t scriptBoost() const;
    bool scriptEngaged() const { return snapshot_.engaged; }
    double scriptLatencyMS() const { return snapshot_.addedLatencyMS; }

    ScriptObjectSpecifier objectSpecifier() const { return {"scriptAppSources", bundleID_}; }

private:
    explicit TolvanScriptAppSource(const AppLiveStatus& row)
        : bundleID_(row.id), displayName_(row.displayName), snapshot_(row)
    {
    }
    std::string bundleID_;
    std::string displayName_;
    AppLiveStatus snapshot_;
};

class TolvanScriptDevice {
public:
    static TolvanScriptDevice fromStatus(const DeviceLiveStatus& row) { return TolvanScriptDevice(row); }

    const std::string& uid() const { return uid_; }
    const std::string& name() const { return name_; }
    const DeviceLiveStatus& snapshot() const { return snapshot_; }

    std::int64_t scriptVolume() const;

private:
    explicit TolvanScriptDevice(const DeviceLiveStatus& row) : uid_(row.id), name_(row.name), snapshot_(row) {}
    std::string uid_;
    std::string name_;
    DeviceLiveStatus snapshot_;
};

// The outcome of a write or a command: its Boolean, or the failure's text.
struct ScriptOutcome {
    bool value = false;
    std::optional<std::string> error;

    static ScriptOutcome success(bool value = true) { return {value, std::nullopt}; }
    static ScriptOutcome failure(std::string message) { return {false, std::move(message)}; }
    bool operator==(const ScriptOutcome&) const = default;
};

// A receiver or argument as the script handed it over: an application
// source or a device (named by its identifier), a text, or anything else.
struct ScriptAppSourceReference {
    std::string bundleID;
};
struct ScriptDeviceReference {
    std::string uid;
};
struct ScriptOtherValue {};
using ScriptValue = std::variant<ScriptOtherValue, ScriptAppSourceReference, ScriptDeviceReference, std::string>;

class TolvanScripting {
public:
    static constexpr double standardTimeout = 5;
    static constexpr double sceneTimeout = 20;

    // `afterSceneLoad` runs after a scene loaded (the application asks its
    // client to reload its copy of the configuration); may be empty.
    explicit TolvanScripting(ScriptSender send, std::function<void()> afterSceneLoad = {});

    bool scriptStageMode() const;
    std::vector<TolvanScriptAppSource> scriptAppSources() const;
    std::vector<TolvanScriptDevice> scriptDevices() const;

    ScriptOutcome setScriptStageMode(bool on) const;
    ScriptOutcome setAppVolume(const std::string& bundleID, std::int64_t percent) const;
    ScriptOutcome setAppMuted(const std::string& bundleID, bool muted) const;
    ScriptOutcome setAppBoost(const std::string& bundleID, std::int64_t percent) const;
    ScriptOutcome setDeviceVolume(const std::string& uid, std::int64_t percent) const;

    // The three commands. The receiver of redirect and direct must be an
    // application source, redirect's "to" a device, the scene load's direct
    // parameter a text.
    ScriptOutcome redirect(const ScriptValue& receiver, const std::optional<ScriptValue>& to) const;
    ScriptOutcome loadConfig(const std::optional<ScriptValue>& directParameter) const;
    ScriptOutcome direct(const ScriptValue& receiver) const;

private:
    ScriptOutcome write(const TolvanRequest& request, double timeout) const;

    ScriptSender send_;
    std::function<void()> afterSceneLoad_;
};

} // namespace tolvan
