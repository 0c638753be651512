#pragma once

// The application's client as the shell sees it.

#include "TolvanAppModel/ShellClient.hpp"

namespace tolvan {

class TolvanClient;

class ClientShell : public ShellClient {
public:
    explicit ClientShell(TolvanClient& client) : client_(client) {}

    std::optional<TolvanStatus> shownStatus() const override;
    void send(const TolvanRequest& request) override;
    void toggleBypassAll() override;
    UIPreferences ui() const override;
    bool startAtLogin() const override;
    bool superVolumeKeys() const override;
    void saveUI(const UIPreferences& ui) override;
    bool refreshInFlight() const override;
    void startRefresh() override;
    // The rows the mixer panel lists for that order mode.
    std::int64_t visibleAppCount(const std::string& orderMode) const override;

private:
    TolvanClient& client_;
};

} // namespace tolvan
