#pragma once

// The order of the applications in the mixer: a new order shows at once,
// pending, is written into the local copy of the configuration, and goes to
// the service on its own serial queue; the answer to the newest order
// confirms it or reads the configuration file again without it.

#include "TolvanAppModel/TolvanClientCommands.hpp"
#include "TolvanAppModel/TolvanClientPending.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

class TolvanClientDisplayOrder {
public:
    // What the order reaches of the client.
    class Port {
    public:
        virtual ~Port() = default;
        virtual std::uint64_t nextGeneration() = 0;
        virtual TolvanClientPending& pending() = 0;
        // The status the views read.
        virtual const TolvanStatus& shown() const = 0;
        virtual const TolvanStatus& confirmedStatus() const = 0;
        // Takes a status a reply carried as the confirmed one, without
        // publishing it.
        virtual void takeConfirmed(const TolvanStatus& status) = 0;
        // The local copy of the configuration, and the one way to change it.
        virtual const TolvanConfig& localConfig() const = 0;
        virtual void editLocalConfig(const std::function<void(TolvanConfig&)>& edit) = 0;
        virtual TolvanClientCommands::Send sender() const = 0;
        virtual TolvanClientCommands::Back back() = 0;
        virtual void changed() = 0;
        virtual void setConnected(bool value) = 0;
        virtual void acceptReply(const TolvanReply& reply) = 0;
        virtual void reportControlFailure(const std::optional<std::string>& detail, bool reverted) = 0;
        virtual void refresh() = 0;
        virtual void syncLocalConfig() = 0;
        virtual void syncLocalConfigSoon() = 0;
    };

    explicit TolvanClientDisplayOrder(Port& port);
    ~TolvanClientDisplayOrder();
    TolvanClientDisplayOrder(const TolvanClientDisplayOrder&) = delete;
    TolvanClientDisplayOrder& operator=(const TolvanClientDisplayOrder&) = delete;

    void setAppDisplayOrder(const std::vector<std::string>& ids);
    void moveAppToTop(const std::string& bundleID, const std::vector<std::string>& order);
    void moveApp(const std::string& bundleID, const std::vector<std::string>& order, std::int64_t offset);
    void reorderLiveChip(const std::string& moving, const std::string& onto);
    // Ranks the configuration's applications in the order of `ids`, adding
    // a record for each listed application that has none.
    void applyDisplayRanks(const std::vector<std::string>& ids, TolvanConfig& config) const;
    // Ends the order's queue, once no request of the client runs any more.
    void stop();

private:
    void finish(const std::optional<TolvanReply>& reply, std::uint64_t generation);

    Port& port_;
    std::unique_ptr<platform::dispatch::SerialQueue> queue_;
};

} // namespace tolvan
