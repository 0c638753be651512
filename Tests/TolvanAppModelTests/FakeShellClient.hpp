#pragma once

#include "TolvanAppModel/ShellClient.hpp"

#include <vector>

namespace tolvan_test {

// A client that records what the shell asks of it.
class FakeShellClient : public tolvan::ShellClient {
public:
    std::optional<tolvan::TolvanStatus> shownStatus() const override { return status; }
    void send(const tolvan::TolvanRequest& request) override { sent.push_back(request); }
    void toggleBypassAll() override { ++bypassToggles; }
    tolvan::UIPreferences ui() const override { return uiPreferences; }
    bool startAtLogin() const override { return startAtLoginValue; }
    bool superVolumeKeys() const override { return superVolumeKeysValue; }
    void saveUI(const tolvan::UIPreferences& ui) override
    {
        uiPreferences = ui;
        ++saves;
    }
    bool refreshInFlight() const override { return inFlight; }
    void startRefresh() override
    {
        inFlight = true;
        ++refreshes;
    }
    std::int64_t visibleAppCount(const std::string& mode) const override
    {
        lastOrderMode = mode;
        return visibleApps;
    }

    std::optional<tolvan::TolvanStatus> status;
    std::vector<tolvan::TolvanRequest> sent;
    int bypassToggles = 0;
    tolvan::UIPreferences uiPreferences;
    bool startAtLoginValue = false, superVolumeKeysValue = false, inFlight = false;
    int saves = 0, refreshes = 0;
    std::int64_t visibleApps = 0;
    mutable std::string lastOrderMode;
};

// Installs a client as ShellShared's for one scope.
class SharedClient {
public:
    explicit SharedClient(tolvan::ShellClient* client) : previous_(tolvan::ShellShared::client)
    {
        tolvan::ShellShared::client = client;
    }
    ~SharedClient() { tolvan::ShellShared::client = previous_; }

private:
    tolvan::ShellClient* previous_;
};

} // namespace tolvan_test
