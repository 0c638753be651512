#pragma once

// Where each application the engagement engine knows plays: the current
// default output (kept under the engine's lock, which this is given), each
// application's locked lane or chosen output, and what a change of the
// default output or a device coming back changes. Held by the engine, which
// it asks only what its port says.

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvan {

class EngagementEngineRoutes {
public:
    // What the routes ask of the engine.
    class Port {
    public:
        // The configuration in force; callers hold the engine lock.
        virtual std::shared_ptr<const TolvanConfig> configLocked() const = 0;
        // The applications holding a tap, in ascending order.
        virtual std::vector<std::string> engagedBundleIDs() const = 0;
        // The device the application was put on; "" when it follows the
        // default output, or no one says.
        virtual std::string playingOutputOf(const std::string& bundleID) const = 0;
        virtual void requestReconcile() = 0;
        // Adds an event to the health log.
        virtual void log(std::string kind, std::string detail) = 0;

    protected:
        ~Port() = default;
    };

    EngagementEngineRoutes(Port& port, std::mutex& engineLock) : port_(port), engineLock_(engineLock) {}
    EngagementEngineRoutes(const EngagementEngineRoutes&) = delete;
    EngagementEngineRoutes& operator=(const EngagementEngineRoutes&) = delete;

    // The record's volume with `defaultOutputUID` as the default output: its
    // per-device volume for its route (its redirect, else that output),
    // else its volume.
    static double effectiveVolumeOn(const AppAudioState& state, const std::string& defaultOutputUID);
    // The same with the current default output.
    double effectiveVolume(const AppAudioState& state) const;
    // Callers hold the engine lock.
    const std::string& defaultOutputLocked() const { return defaultOutputUID_; }

    // The configured applications whose effective volume changes with the
    // new default output, in configuration order.
    std::vector<std::string> defaultOutputChanged(const std::string& uid, bool reconcile);
    // Where an application's tap plays (see EngagementEngine::routeFor).
    std::string routeFor(const std::string& bundleID) const;
    // Engaged applications that play to the default output, or to a device
    // for which `deviceExists` answers false.
    std::vector<std::string> bundleIDsUsingDefaultOutput(
        const std::function<bool(const std::string& uid)>& deviceExists) const;
    // The requested UID, or the current redirect when another visible
    // application's locked lane reserves that device ("lane-protect").
    std::string validateRedirect(const std::string& bundleID, const std::string& requestedUID);
    // Visible applications whose locked lane is on that device.
    std::vector<std::string> deviceReconnected(const std::string& uid) const;

private:
    std::shared_ptr<const TolvanConfig> inForce() const;

    Port& port_;
    std::mutex& engineLock_;
    std::string defaultOutputUID_; // under the engine lock
};

} // namespace tolvan
