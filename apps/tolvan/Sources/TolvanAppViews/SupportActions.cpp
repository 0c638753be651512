#include "TolvanAppViews/SupportActions.hpp"

#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/SettingsView.hpp"
#include "TolvanAppViews/SetupAssistant.hpp"
#include "TolvanAppViews/SupportCenter.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/SupportBundle.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/TolvanUninstaller.hpp"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace tolvan {

using namespace kit;

namespace {

constexpr const char* privacyPrefix = "x-apple.systempreferences:com.apple.preference.security?";

// The file viewer shows the archive selected; without one, its folder opens.
void reveal(const std::filesystem::path& path)
{
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(path.string())).toString();
    auto message = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems");
    message << QStringList{uri} << QString();
    const auto reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string())));
}

std::optional<std::filesystem::path> chooseDestination(const std::string& proposedName, const std::string& message)
{
    QFileDialog dialog(nullptr, "Export Private Support Bundle");
    dialog.setObjectName("support-bundle-save-panel");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setMimeTypeFilters({"application/zip"});
    dialog.setDefaultSuffix("zip");
    dialog.setDirectory(QString::fromStdString(SupportActions::supportBundleFolder().string()));
    dialog.selectFile(QString::fromStdString(proposedName));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* note = label(message, Tokens::sans(11.5), Tokens::dim(), true);
        grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

} // namespace

void SupportActions::openURL(const std::string& url)
{
    // This desktop has no permission panes to open: the setup assistant says
    // what is true here instead (keys, microphone, the audio system's taps).
    if (url.rfind(privacyPrefix, 0) == 0) {
        if (const auto& showSetup = MixerPanelActions::shared().showSetup) showSetup();
        return;
    }
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty()) QDesktopServices::openUrl(parsed);
}

SetupStatusModel::Ports SupportActions::setupPorts()
{
    auto ports = SetupStatusModel::live();
    ports.openURL = [](const std::string& url) { SupportActions::openURL(url); };
    if (const auto& repair = MixerPanelActions::shared().repairService) {
        ports.repairService = [repair] { return repair(); };
    }
    // How far the shell's keys reach, as Settings says it.
    ports.keyReach = [] {
        using Reach = SettingsWindowModel::ShortcutReach;
        const auto& shell = SettingsViewActions::shared().shortcutReach;
        switch (shell ? shell() : Reach::windowsOnly) {
        case Reach::everywhere: return KeyReach::everywhere;
        case Reach::desktopShortcuts: return KeyReach::desktopShortcuts;
        case Reach::confirming: return KeyReach::confirming;
        case Reach::accessibilityPermission:
        case Reach::windowsOnly: return KeyReach::windowsOnly;
        }
        return KeyReach::windowsOnly;
    };
    return ports;
}

std::filesystem::path SupportActions::supportBundleFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString home = QDir::homePath();
    // Without a folder of its own the documents location is the home itself.
    if (!documents.isEmpty() && documents != home && QFileInfo(documents).isDir()) return documents.toStdString();
    return home.toStdString();
}

void SupportActions::exportSupportBundle(TolvanClient& client)
{
    auto ports = SupportBundleExporter::Ports::live();
    ports.chooseDestination = chooseDestination;
    ports.reveal = reveal;
    ports.confirm = [](const std::string& text) {
        auto* box = new QMessageBox(QMessageBox::Information, "Support Bundle Exported", qs(text), QMessageBox::Ok);
        box->setObjectName("support-bundle-saved");
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    };
    SupportBundleExporter::exportBundle(client, ports);
}

void SupportActions::showUninstall(QWidget* window, TolvanClient& client)
{
    auto* sheet = new UninstallConfirmationView(client, window);
    sheet->open();
}

void SupportActions::install()
{
    auto& panel = MixerPanelActions::shared();
    panel.showSetup = [] {
        if (AppShared::client) SetupAssistant::show(*AppShared::client);
    };
    panel.showSupport = [] {
        if (AppShared::client) SupportCenter::show(*AppShared::client);
    };
    panel.openURL = [](const std::string& url) { SupportActions::openURL(url); };
    auto& settings = SettingsViewActions::shared();
    settings.exportSupportBundle = [] {
        if (AppShared::client) exportSupportBundle(*AppShared::client);
    };
    settings.showUninstall = [](QWidget* window) {
        if (AppShared::client) showUninstall(window, *AppShared::client);
    };
}

// ---- Uninstall sheet

std::function<void(bool, TolvanClient&)>& UninstallConfirmationView::uninstallAction()
{
    static std::function<void(bool, TolvanClient&)> action = [](bool keep, TolvanClient& client) {
        TolvanUninstaller::uninstall(keep, client, TolvanUninstaller::Ports::live());
    };
    return action;
}

std::function<std::optional<std::string>()>& UninstallConfirmationView::availability()
{
    static std::function<std::optional<std::string>()> why = [] {
        return TolvanUninstaller::refusal();
    };
    return why;
}

UninstallConfirmationView::UninstallConfirmationView(TolvanClient& client, QWidget* parent) : QDialog(parent)
{
    setObjectName("uninstall-sheet");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Uninstall Tolvan");
    setWindowModality(Qt::WindowModal);
    QPalette p = palette();
    p.setColor(QPalette::Window, qColor(Tokens::bg()));
    setPalette(p);
    setAutoFillBackground(true);
    setFixedWidth(470);

    auto* column = vbox(this, 16, {22, 22, 22, 22});
    auto* title = new QWidget;
    auto* t = hbox(title, 8);
    t->addWidget(symbolLabel("trash", 20, Tokens::text()));
    auto* heading = label("Uninstall Tolvan?", Tokens::display(20), Tokens::text());
    heading->setAccessibleName("Uninstall Tolvan?");
    t->addWidget(heading, 1);
    column->addWidget(title);
    const auto refused =
        availability() ? availability()() : std::optional<std::string>(TolvanUninstaller::unavailableMessage);
    const auto content = TolvanUninstaller::sheetContent(refused);
    auto* explanation = label(content.explanation, Tokens::sans(12), Tokens::dim(), true);
    explanation->setObjectName("uninstall-explanation");
    column->addWidget(explanation);
    auto* row = new QWidget;
    auto* h = hbox(row, 8);
    h->addStretch(1);
    auto* cancel = button(content.offersRemoval ? "Cancel" : "Close");
    cancel->setObjectName("cancel");
    h->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    if (!content.offersRemoval) {
        column->addWidget(row);
        return;
    }
    auto* keep = toggle("Keep my settings and saved Scenes", false);
    keep->setObjectName("keep-settings");
    column->addWidget(keep);
    if (content.warning) column->addWidget(warningNote(*content.warning, "uninstall-warning"));
    auto* uninstall = button("Uninstall", "destructive");
    uninstall->setObjectName("uninstall");
    uninstall->setEnabled(!refused);
    h->addWidget(uninstall);
    column->addWidget(row);
    QPointer<TolvanClient> owner(&client);
    // The sheet stays open: on success the application quits, on failure the
    // banner tells why.
    connect(uninstall, &QPushButton::clicked, this, [owner, keep] {
        if (owner && uninstallAction()) uninstallAction()(keep->isChecked(), *owner);
    });
    cancel->setAutoDefault(false);
    uninstall->setAutoDefault(false);
    auto* returnKey = new QShortcut(QKeySequence(Qt::Key_Return), this);
    connect(returnKey, &QShortcut::activated, uninstall, [uninstall] {
        if (uninstall->isEnabled()) uninstall->click();
    });
}

} // namespace tolvan
