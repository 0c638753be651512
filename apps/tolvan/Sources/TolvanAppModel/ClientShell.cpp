#include "TolvanAppModel/ClientShell.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

namespace tolvan {

std::optional<TolvanStatus> ClientShell::shownStatus() const { return client_.status(); }
void ClientShell::send(const TolvanRequest& request) { client_.send(request); }
void ClientShell::toggleBypassAll() { client_.toggleBypassAll(); }
UIPreferences ClientShell::ui() const { return client_.localConfig().ui; }
bool ClientShell::startAtLogin() const { return client_.localConfig().startAtLogin; }
bool ClientShell::superVolumeKeys() const { return client_.localConfig().superVolumeKeys; }

void ClientShell::saveUI(const UIPreferences& ui)
{
    client_.mutableLocalConfig().ui = ui;
    client_.saveAppOwnedSettings();
}

bool ClientShell::refreshInFlight() const { return client_.refreshInFlight(); }
void ClientShell::startRefresh() { client_.refresh(); }

std::int64_t ClientShell::visibleAppCount(const std::string& orderMode) const
{
    return static_cast<std::int64_t>(visibleApps(client_.status(), AppOrderModes::fromStored(orderMode)).size());
}

} // namespace tolvan
