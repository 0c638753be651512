#pragma once

// The Settings window's content: appearance, behaviour, the keyboard
// shortcuts, updates, health and uninstall, as one grouped form. Every
// preference it changes is the application's own and is written into the
// shared configuration by the client; the service is never asked.

#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/SettingsWindowModel.hpp"

#include <functional>
#include <memory>

namespace tolvan {

// What the form reaches outside itself; parts built elsewhere (the update
// section, the support bundle, the uninstaller) plug in here, and a missing
// one leaves its control disabled.
struct SettingsViewActions {
    std::function<QWidget*(QWidget* parent)> updatesSection;
    std::function<void()> exportSupportBundle;
    std::function<void(QWidget* window)> showUninstall;
    // How far the shell's keyboard shortcuts reach on this desktop; unset:
    // only Tolvan's windows see them.
    std::function<SettingsWindowModel::ShortcutReach()> shortcutReach;
    // The feedback address, the version and the system's version.
    std::string supportAddress = "support@quorvanetlabs.com";
    std::function<std::string()> version;
    std::function<std::string()> systemVersion;

    static SettingsViewActions& shared();
};

class SettingsView : public kit::RebuildingView {
public:
    explicit SettingsView(TolvanClient& client, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsWindowModel& model() { return *model_; }

protected:
    std::string signature() const override;
    QWidget* build() override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* appearance();
    QWidget* behavior();
    QWidget* shortcuts();
    QWidget* updates();
    QWidget* health();
    QWidget* uninstall();

    std::unique_ptr<SettingsWindowModel> model_;
};

} // namespace tolvan
