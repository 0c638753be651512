#pragma once

// The update views: the Updates section of Settings, the panel's "Update
// available" strip, the menu-bar icon with its update dot, and the update
// framework's own window (where the person chooses Install or Later). The
// first three only read the updater and ask it to check; the window answers
// the framework.

#include "Updates/Updater.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvan {

class TolvanUpdater;
struct Color;

class UpdateSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit UpdateSettingsSection(TolvanUpdater& updater, QWidget* parent = nullptr);

    bool automaticallyChecks() const { return automaticallyChecks_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void replaceSection(QWidget* section);

    TolvanUpdater& updater_;
    bool automaticallyChecks_ = true;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
};

class UpdateAvailableBar : public QAbstractButton {
    Q_OBJECT
public:
    explicit UpdateAvailableBar(TolvanUpdater& updater, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    TolvanUpdater& updater_;
    std::string title_;
    std::string detail_;
};

namespace MenuBarUpdateBadge {
// The symbol in `tint` with a clear ring and an orange dot at its top
// right; the accessibility text is the image's "Description".
QImage image(const std::string& symbol, const Color& tint, const std::string& accessibility);
} // namespace MenuBarUpdateBadge

// The framework's window: what a check found, and the choice.
class TolvanUpdateWindow : public QDialog, public simulated::selfupdater::UpdateUserDriver {
    Q_OBJECT
public:
    explicit TolvanUpdateWindow(QWidget* parent = nullptr);

    void showUpdateFound(const simulated::selfupdater::AppcastItem& item, std::function<void(Choice)> reply) override;
    void showUpdateNotFound(const std::string& text) override;
    void showUpdaterError(const std::string& text) override;
    void showInstalling(const simulated::selfupdater::AppcastItem& item) override;
    void dismiss() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // While it has the focus the window floats above others; once another
    // window takes the focus it is an ordinary window again.
    void changeEvent(QEvent* event) override;

private:
    void present(const std::string& symbol, const std::string& title, const std::string& message,
        const std::vector<std::pair<std::string, std::function<void()>>>& buttons, bool busy = false);

    std::function<void(Choice)> reply_;
    QWidget* content_ = nullptr;
};

// The update views as a person reviews them in screenshot mode, with an
// offered release (1.1.0) held while an app plays: "updates" (the Settings
// section), "update-bar", "update-window" (the framework's offer) and
// "update-badge" (the menu-bar icon with and without a known symbol, drawn
// large). Null for any other name.
std::unique_ptr<QWidget> makeUpdatePreview(const std::string& name);

// Wires the updater into the application: its framework (the local feed,
// this window), the Settings section, the panel's strip and its Check for
// Updates entry.
void installUpdateViews(std::function<void()> terminate);

} // namespace tolvan
