#pragma once

// The client's local copy of the configuration and the edits made to it
// ahead of the service: an effect chain, the Smart settings and the
// listening settings each change locally at once, stamped with a
// generation, and their answer confirms them or puts back what the file
// holds. Reading the file again keeps every edit still awaiting its answer.

#include "TolvanAppModel/TolvanClientCommands.hpp"
#include "TolvanAppModel/TolvanClientPending.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class TolvanConfigStore;

class TolvanClientConfigEdits {
public:
    // What the edits reach of the client.
    class Port {
    public:
        virtual ~Port() = default;
        virtual std::uint64_t nextGeneration() = 0;
        // The local copy of the configuration, and the one way to change it.
        virtual const TolvanConfig& localConfig() const = 0;
        virtual void editLocalConfig(const std::function<void(TolvanConfig&)>& edit) = 0;
        virtual TolvanConfigStore& store() = 0;
        // The applications whose place in the mixer is still pending.
        virtual const std::map<std::string, TolvanClientPending::Flag>& pendingVisibility() const = 0;
        // The display order still pending, and how it ranks a configuration.
        virtual const std::optional<TolvanClientPending::List>& pendingDisplayOrder() const = 0;
        virtual void applyDisplayRanks(const std::vector<std::string>& ids, TolvanConfig& config) const = 0;
        virtual void changed() = 0;
        virtual void applyTheme() = 0;
        // Runs the step on the main thread after the delay, unless the
        // client is gone by then.
        virtual void after(int milliseconds, std::function<void()> step) = 0;
        virtual void send(const TolvanRequest& request, TolvanClientCommands::Action onSuccess,
                          TolvanClientCommands::Rollback rollback) = 0;
    };

    explicit TolvanClientConfigEdits(Port& port) : port_(port) {}

    // A record with an application's defaults.
    static AppAudioState defaultRecord(const std::string& bundleID, const std::string& displayName);
    // The stored settings of one application, or its defaults.
    static AppAudioState appConfig(const TolvanConfig& config, const std::string& bundleID);

    void setAppChain(const std::string& bundleID, const kelmar::ChainSettings& chain);
    void setSmart(const SmartSettings& value);
    void setGlobalListening(const kelmar::GlobalListeningSettings& value);

    void syncLocalConfig();
    void syncLocalConfigSoon();
    // Writes `ui`, `startAtLogin` and `superVolumeKeys` of the local copy into
    // the configuration file under the store's lock.
    void saveAppOwnedSettings();

    const std::map<std::string, std::uint64_t>& optimisticGenerations() const { return optimisticGenerations_; }

private:
    std::optional<TolvanConfig> loadConfigFile() const;
    void confirmConfigEdit(const std::string& key, std::uint64_t generation);

    Port& port_;
    std::map<std::string, std::uint64_t> optimisticGenerations_;
};

} // namespace tolvan
