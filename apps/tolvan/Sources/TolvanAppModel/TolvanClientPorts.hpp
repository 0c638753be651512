#pragma once

// How the client answers each of its collaborators: one small port per
// collaborator, which that collaborator's header declares
// (TolvanClientImport::Port, ...), so a reader of a collaborator sees all it
// may touch of the client; and the client's way back to the main thread,
// which the ports hand out. Included only by TolvanClient.cpp.

#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <utility>

namespace tolvan {

// A way back to the main thread that does nothing once the client is gone.
// Made on the main thread; safe to copy and call from any thread.
struct TolvanClient::Hop {
    std::weak_ptr<int> alive;
    TolvanClient* client;

    void operator()(std::function<void(TolvanClient&)> step) const
    {
        auto* application = QCoreApplication::instance();
        if (application == nullptr) return;
        QMetaObject::invokeMethod(
            application,
            [alive = alive, client = client, step = std::move(step)] {
                if (alive.expired()) return;
                step(*client);
            },
            Qt::QueuedConnection);
    }
};

struct TolvanClient::Ports {
    class Import final : public TolvanClientImport::Port {
    public:
        explicit Import(TolvanClient& client) : client_(client) {}
        const TolvanConfig& localConfig() const override { return client_.localConfig_; }
        void editLocalConfig(const std::function<void(TolvanConfig&)>& edit) override { edit(client_.localConfig_); }
        AutoDirectList storedAutoDirect() override { return client_.store_->loadAutoDirectList(); }
        void reportFailure(const std::string& text) override { client_.setLastError(text); }
        void changed() override { Q_EMIT client_.changed(); }
        void syncLocalConfigSoon() override { client_.configEdits_.syncLocalConfigSoon(); }
        void send(const TolvanRequest& request, std::function<void()> onSuccess,
                  std::function<void()> rollback) override
        {
            client_.send(request, std::move(onSuccess), std::move(rollback));
        }

    private:
        TolvanClient& client_;
    };

    class Scenes final : public TolvanClientScenes::Port {
    public:
        explicit Scenes(TolvanClient& client) : client_(client) {}
        void exchange(const TolvanRequest& request, double timeout,
                      std::function<void(const std::optional<TolvanReply>&, bool)> done) override
        {
            client_.exchangeDetached(request, timeout, std::move(done));
        }
        void changed() override { Q_EMIT client_.changed(); }
        void reportTimedOut() override { client_.commands_.reportTimedOut(); }
        void reportControlFailure(const std::optional<std::string>& detail, bool reverted) override
        {
            client_.commands_.reportControlFailure(detail, reverted);
        }
        void setConnected(bool value) override { client_.setConnected(value); }
        void confirm(const TolvanStatus& status) override { client_.confirm(status); }
        void acceptReply(const TolvanReply& reply) override { client_.acceptReply(reply); }
        void syncLocalConfigSoon() override { client_.configEdits_.syncLocalConfigSoon(); }

    private:
        TolvanClient& client_;
    };

    class Commands final : public TolvanClientCommands::Port {
    public:
        explicit Commands(TolvanClient& client) : client_(client) {}
        TolvanClientCommands::Send sender() const override { return client_.environment_.send; }
        TolvanClientCommands::Back back() override
        {
            return [hop = client_.hop()](std::function<void()> step) {
                hop([step = std::move(step)](TolvanClient&) { step(); });
            };
        }
        void detached(std::function<void()> work, const std::function<void()>& refused) override
        {
            client_.detached(std::move(work), refused);
        }
        void changed() override { Q_EMIT client_.changed(); }
        void advanceControlRevision() override { ++client_.controlRevision_; }
        void setConnected(bool value) override { client_.setConnected(value); }
        void confirm(const TolvanStatus& status) override { client_.confirm(status); }
        void acceptReply(const TolvanReply& reply) override { client_.acceptReply(reply); }
        void setLastError(const std::string& text) override { client_.setLastError(text); }
        void refresh() override { client_.refresh(); }

    private:
        TolvanClient& client_;
    };

    class Pending final : public TolvanClientPending::Port {
    public:
        explicit Pending(TolvanClient& client) : client_(client) {}
        double now() const override { return client_.now(); }
        const TolvanStatus& shown() const override { return client_.status_; }
        void show(TolvanStatus status) override { client_.setStatus(std::move(status)); }
        void meter(const TolvanStatus& status) override { client_.meterLevels(status); }
        const std::vector<std::string>& hiddenAppIDs() const override { return client_.localConfig_.hiddenAppIDs; }

    private:
        TolvanClient& client_;
    };

    class LiveVolume final : public TolvanClientLiveVolume::Port {
    public:
        explicit LiveVolume(TolvanClient& client, Commands& commands) : client_(client), commands_(commands) {}
        std::uint64_t nextGeneration() override { return client_.nextGeneration(); }
        void advanceControlRevision() override { ++client_.controlRevision_; }
        double now() const override { return client_.now(); }
        TolvanClientPending& pending() override { return client_.pending_; }
        TolvanClientCommands::Send sender() const override { return commands_.sender(); }
        TolvanClientCommands::Back back() override { return commands_.back(); }
        void submit(const std::string& key, std::function<void()> work) override
        {
            client_.commands_.submit(key, std::move(work));
        }
        void setConnected(bool value) override { client_.setConnected(value); }
        void reportTimedOut() override { client_.commands_.reportTimedOut(); }
        void reportControlFailure(const std::optional<std::string>& detail, bool reverted) override
        {
            client_.commands_.reportControlFailure(detail, reverted);
        }
        const TolvanStatus& confirmedStatus() const override { return client_.confirmedStatus_; }
        void takeConfirmed(const TolvanStatus& status) override { client_.takeConfirmed(status); }
        void acceptReply(const TolvanReply& reply) override { client_.acceptReply(reply); }
        void refreshAfterChange() override { client_.refreshAfterChange(); }

    private:
        TolvanClient& client_;
        Commands& commands_;
    };

    class Toggles final : public TolvanClientToggles::Port {
    public:
        explicit Toggles(TolvanClient& client) : client_(client) {}
        std::uint64_t nextGeneration() override { return client_.nextGeneration(); }
        double now() const override { return client_.now(); }
        TolvanClientPending& pending() override { return client_.pending_; }
        const TolvanStatus& shown() const override { return client_.status_; }
        void show(TolvanStatus status) override { client_.setStatus(std::move(status)); }
        const TolvanStatus& confirmedStatus() const override { return client_.confirmedStatus_; }
        const TolvanConfig& localConfig() const override { return client_.localConfig_; }
        void editLocalConfig(const std::function<void(TolvanConfig&)>& edit) override { edit(client_.localConfig_); }
        void listInstalled(const std::string& id, const std::string& name) override
        {
            client_.lists_.listInstalled(id, name);
        }
        void syncLocalConfig() override { client_.configEdits_.syncLocalConfig(); }
        void changed() override { Q_EMIT client_.changed(); }
        void send(const TolvanRequest& request, TolvanClientCommands::Action onSuccess,
                  TolvanClientCommands::Rollback rollback) override
        {
            client_.commands_.send(request, std::move(onSuccess), std::move(rollback));
        }

    private:
        TolvanClient& client_;
    };

    class ConfigEdits final : public TolvanClientConfigEdits::Port {
    public:
        explicit ConfigEdits(TolvanClient& client) : client_(client) {}
        std::uint64_t nextGeneration() override { return client_.nextGeneration(); }
        const TolvanConfig& localConfig() const override { return client_.localConfig_; }
        void editLocalConfig(const std::function<void(TolvanConfig&)>& edit) override { edit(client_.localConfig_); }
        TolvanConfigStore& store() override { return *client_.store_; }
        const std::map<std::string, TolvanClientPending::Flag>& pendingVisibility() const override
        {
            return client_.toggles_.pendingVisibility();
        }
        const std::optional<TolvanClientPending::List>& pendingDisplayOrder() const override
        {
            return std::as_const(client_.pending_).displayOrder();
        }
        void applyDisplayRanks(const std::vector<std::string>& ids, TolvanConfig& config) const override
        {
            client_.displayOrder_.applyDisplayRanks(ids, config);
        }
        void changed() override { Q_EMIT client_.changed(); }
        void applyTheme() override { client_.applyTheme(); }
        void after(int milliseconds, std::function<void()> step) override
        {
            QTimer::singleShot(milliseconds, &client_, std::move(step));
        }
        void send(const TolvanRequest& request, TolvanClientCommands::Action onSuccess,
                  TolvanClientCommands::Rollback rollback) override
        {
            client_.commands_.send(request, std::move(onSuccess), std::move(rollback));
        }

    private:
        TolvanClient& client_;
    };

    class DisplayOrder final : public TolvanClientDisplayOrder::Port {
    public:
        explicit DisplayOrder(TolvanClient& client, Commands& commands) : client_(client), commands_(commands) {}
        std::uint64_t nextGeneration() override { return client_.nextGeneration(); }
        TolvanClientPending& pending() override { return client_.pending_; }
        const TolvanStatus& shown() const override { return client_.status_; }
        const TolvanStatus& confirmedStatus() const override { return client_.confirmedStatus_; }
        void takeConfirmed(const TolvanStatus& status) override { client_.takeConfirmed(status); }
        const TolvanConfig& localConfig() const override { return client_.localConfig_; }
        void editLocalConfig(const std::function<void(TolvanConfig&)>& edit) override { edit(client_.localConfig_); }
        TolvanClientCommands::Send sender() const override { return commands_.sender(); }
        TolvanClientCommands::Back back() override { return commands_.back(); }
        void changed() override { Q_EMIT client_.changed(); }
        void setConnected(bool value) override { client_.setConnected(value); }
        void acceptReply(const TolvanReply& reply) override { client_.acceptReply(reply); }
        void reportControlFailure(const std::optional<std::string>& detail, bool reverted) override
        {
            client_.commands_.reportControlFailure(detail, reverted);
        }
        void refresh() override { client_.refresh(); }
        void syncLocalConfig() override { client_.configEdits_.syncLocalConfig(); }
        void syncLocalConfigSoon() override { client_.configEdits_.syncLocalConfigSoon(); }

    private:
        TolvanClient& client_;
        Commands& commands_;
    };

    class Lists final : public TolvanClientLists::Port {
    public:
        explicit Lists(TolvanClient& client, Commands& commands) : client_(client), commands_(commands) {}
        TolvanClientCommands::Send sender() const override { return commands_.sender(); }
        TolvanClientCommands::Back back() override { return commands_.back(); }
        void detached(std::function<void()> work, const std::function<void()>& refused) override
        {
            client_.detached(std::move(work), refused);
        }
        TolvanConfigStore& store() override { return *client_.store_; }
        void reportRequestFailure(const std::optional<std::string>& detail) override
        {
            client_.commands_.reportRequestFailure(detail);
        }
        void setConnected(bool value) override { client_.setConnected(value); }
        void clearLastError() override { client_.clearLastError(); }
        void changed() override { Q_EMIT client_.changed(); }

    private:
        TolvanClient& client_;
        Commands& commands_;
    };

    explicit Ports(TolvanClient& client)
        : commands(client), pending(client), liveVolume(client, commands), toggles(client), configEdits(client),
          displayOrder(client, commands), lists(client, commands), import(client), scenes(client)
    {
    }

    Commands commands;
    Pending pending;
    LiveVolume liveVolume;
    Toggles toggles;
    ConfigEdits configEdits;
    DisplayOrder displayOrder;
    Lists lists;
    Import import;
    Scenes scenes;
};

} // namespace tolvan
