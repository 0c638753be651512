#pragma once

// The lists the client asks the service for (the installed applications,
// the audio units, the saved scenes' names) and the quick scenes it reads
// from the store; a list is replaced only by one that decodes whole.

#include "TolvanAppModel/TolvanClientCommands.hpp"

#include "TolvanCore/AudioUnitInfo.hpp"
#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class TolvanConfigStore;

class TolvanClientLists {
public:
    // What the lists reach of the client.
    class Port {
    public:
        virtual ~Port() = default;
        virtual TolvanClientCommands::Send sender() const = 0;
        virtual TolvanClientCommands::Back back() = 0;
        // Runs the work on the client's request threads; `refused` runs
        // instead, at once, when too much work already waits.
        virtual void detached(std::function<void()> work, const std::function<void()>& refused) = 0;
        virtual TolvanConfigStore& store() = 0;
        virtual void reportRequestFailure(const std::optional<std::string>& detail) = 0;
        virtual void setConnected(bool value) = 0;
        virtual void clearLastError() = 0;
        virtual void changed() = 0;
    };

    explicit TolvanClientLists(Port& port) : port_(port) {}

    void loadInstalledApps();
    void rescanAudioUnits();
    void loadConfigNames();
    // Reads the quick scenes from the store; an unreadable folder lists none.
    void readQuickConfigs();
    // Lists an application the person added by hand, unless it is listed.
    void listInstalled(const std::string& id, const std::string& name);

    const std::vector<InstalledApp>& installedApps() const { return installedApps_; }
    const std::vector<AudioUnitInfo>& audioUnits() const { return audioUnits_; }
    const std::vector<std::string>& configNames() const { return configNames_; }
    const std::vector<QuickConfig>& quickConfigs() const { return quickConfigs_; }

private:
    // A payload's decoding, done on the request threads: the step that
    // takes the list on the main thread, or none when it does not decode.
    using Decode = std::function<std::function<void()>(const std::vector<std::uint8_t>&)>;
    void requestPayload(const TolvanRequest& request, Decode decode);
    template <class Element>
    Decode replacing(std::vector<Element> TolvanClientLists::*member);

    Port& port_;
    std::vector<InstalledApp> installedApps_;
    std::vector<AudioUnitInfo> audioUnits_;
    std::vector<std::string> configNames_;
    std::vector<QuickConfig> quickConfigs_;
};

} // namespace tolvan
