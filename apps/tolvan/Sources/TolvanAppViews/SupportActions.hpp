#pragma once

// What the support windows ask of the desktop: where the other platform's
// privacy panes would open (the setup assistant, which says what is true on
// this desktop), the save panel and reveal of the support bundle, and the
// uninstall sheet. `install()` plugs them into the panel's and the
// Settings window's actions.

#include "TolvanAppModel/SetupStatusModel.hpp"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <string>

namespace tolvan {

class TolvanClient;

namespace SupportActions {

// Opens a URL: the other platform's privacy-pane URLs show the setup
// assistant (this desktop has no such panes and none is drawn), anything
// else goes to the desktop's handler.
void openURL(const std::string& url);
// The setup model's ports with the desktop's pieces.
SetupStatusModel::Ports setupPorts();
void exportSupportBundle(TolvanClient& client);
// Where the support bundle's save panel opens: the user's documents folder,
// else the home folder (never the folder Tolvan was started from).
std::filesystem::path supportBundleFolder();
// Shows the uninstall confirmation as a sheet of `window`.
void showUninstall(QWidget* window, TolvanClient& client);
void install();

} // namespace SupportActions

// The confirmation sheet of the uninstaller; a new one for each
// presentation, so "Keep my settings" always starts off.
class UninstallConfirmationView : public QDialog {
    Q_OBJECT
public:
    UninstallConfirmationView(TolvanClient& client, QWidget* parent = nullptr);
    // The uninstall itself (tests replace it).
    static std::function<void(bool keepSettings, TolvanClient&)>& uninstallAction();
    // Whether uninstalling is offered (tests replace it).
    // Why uninstalling would do nothing here; none when it would act.
    static std::function<std::optional<std::string>()>& availability();
};

} // namespace tolvan
