#pragma once

// How the client answers each of its collaborators: one small port per
// collaborator, which that collaborator's header declares
// (TolvanClientImport::Port, ...), so a reader of a collaborator sees all it
// may touch of the client. Included only by TolvanClient.cpp.

#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"

#include <functional>
#include <string>
#include <utility>

namespace tolvan {

struct TolvanClient::Ports {
    class Import final : public TolvanClientImport::Port {
    public:
        explicit Import(TolvanClient& client) : client_(client) {}
        const TolvanConfig& localConfig() const override { return client_.localConfig_; }
        AutoDirectList storedAutoDirect() override { return client_.store_->loadAutoDirectList(); }
        void replaceLocalConfig(TolvanConfig config) override { client_.localConfig_ = std::move(config); }
        void reportFailure(const std::string& text) override { client_.setLastError(text); }
        void changed() override { Q_EMIT client_.changed(); }
        void syncLocalConfigSoon() override { client_.syncLocalConfigSoon(); }
        void send(const TolvanRequest& request, std::function<void()> onSuccess,
                  std::function<void()> rollback) override
        {
            client_.send(request, std::move(onSuccess), std::move(rollback));
        }

    private:
        TolvanClient& client_;
    };

    explicit Ports(TolvanClient& client) : import(client) {}

    Import import;
};

} // namespace tolvan
