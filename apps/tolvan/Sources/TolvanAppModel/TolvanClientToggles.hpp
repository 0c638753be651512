#pragma once

// The client's switches: mutes, Solo, per-application bypass, bypass of
// everything and an application's place in the mixer. Each shows at once,
// pending under a generation, and its answer settles it or, while it is
// still the newest, rolls it back.

#include "TolvanAppModel/TolvanClientCommands.hpp"
#include "TolvanAppModel/TolvanClientPending.hpp"

#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class TolvanClientToggles {
public:
  using Action = TolvanClientCommands::Action;
  struct RemovedApp {
    std::string id;
    std::string name;
    bool operator==(const RemovedApp &) const = default;
  };

  // What the switches reach of the client.
  class Port {
  public:
    virtual ~Port() = default;
    virtual std::uint64_t nextGeneration() = 0;
    virtual double now() const = 0;
    virtual TolvanClientPending &pending() = 0;
    // The status the views read, and its replacement.
    virtual const TolvanStatus &shown() const = 0;
    virtual void show(TolvanStatus status) = 0;
    virtual const TolvanStatus &confirmedStatus() const = 0;
    // The local copy of the configuration, and the one way to change it.
    virtual const TolvanConfig &localConfig() const = 0;
    virtual void
    editLocalConfig(const std::function<void(TolvanConfig &)> &edit) = 0;
    // Lists an application the person added by hand among the installed ones.
    virtual void listInstalled(const std::string &id,
                               const std::string &name) = 0;
    virtual void syncLocalConfig() = 0;
    virtual void changed() = 0;
    virtual void send(const TolvanRequest &request, Action onSuccess,
                      TolvanClientCommands::Rollback rollback) = 0;
  };

  explicit TolvanClientToggles(Port &port) : port_(port) {}

  void toggleMute(const std::string &appBundleID, bool muted);
  void toggleOutputMute(bool muted);
  void toggleSolo(const std::string &bundleID, bool exclusive);
  void setSoloApps(std::vector<std::string> bundleIDs);
  void toggleAppBypass(const std::string &bundleID);
  void toggleBypassAll();
  void setAppVisible(const std::string &bundleID, const std::string &name,
                     bool visible, Action onSuccess);

  const std::optional<bool> &pendingBypassTarget() const {
    return pendingBypassTarget_;
  }
  const std::map<std::string, TolvanClientPending::Flag> &
  pendingVisibility() const {
    return pendingVisibility_;
  }
  const std::optional<RemovedApp> &removedApp() const { return removedApp_; }
  void clearRemovedApp();

private:
  // Whether the pending mute of `generation` was still there to drop.
  bool rollbackMute(const std::string &key, std::uint64_t generation);
  // Shows the confirmed status again, with what is still pending over it.
  void republish();

  Port &port_;
  std::map<std::string, TolvanClientPending::Flag> pendingVisibility_;
  std::optional<bool> pendingBypassTarget_;
  std::uint64_t bypassGeneration_ = 0;
  std::optional<RemovedApp> removedApp_;
};

} // namespace tolvan
