#include "TolvanAppViews/UpdateViews.hpp"

#include "Platform/Bundles/MainBundle.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/SettingsView.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/LocalFeedUpdater.hpp"
#include "TolvanAppModel/TolvanUpdater.hpp"
#include "TolvanAppModel/UpdateViewsModel.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace tolvan {

using namespace kit;

namespace {

constexpr Color systemOrange{1.0, 149.0 / 255.0, 0.0, 1.0};

UpdateViewInputs inputsOf(const TolvanUpdater& updater)
{
    return {updater.availableVersion(), updater.waitingForQuietSession(), updater.updateHoldReason(),
        updater.canCheckForUpdates(), updater.updatesOffered(), false,
        platform::bundles::runsFromInstalledPackage()};
}

QLabel* secondaryCaption(const std::string& text) { return label(text, Tokens::sans(10), Tokens::dim(), true); }

} // namespace

// ---- Settings section

UpdateSettingsSection::UpdateSettingsSection(TolvanUpdater& updater, QWidget* parent)
    : QWidget(parent), updater_(updater)
{
    setObjectName("updates-section");
    layout_ = vbox(this, 0);
    connect(&updater_, &TolvanUpdater::changed, this, &UpdateSettingsSection::rebuild);
    automaticallyChecks_ = updater_.controller().automaticallyChecksForUpdates();
    rebuild();
}

void UpdateSettingsSection::showEvent(QShowEvent* event)
{
    // Each showing reads the framework's stored setting again.
    const bool stored = updater_.controller().automaticallyChecksForUpdates();
    if (stored != automaticallyChecks_) {
        automaticallyChecks_ = stored;
        rebuild();
    }
    QWidget::showEvent(event);
}

void UpdateSettingsSection::rebuild()
{
    auto inputs = inputsOf(updater_);
    inputs.automaticallyChecks = automaticallyChecks_;
    const auto model = UpdateSettingsSectionModel::make(inputs);
    std::vector<QWidget*> rows;
    if (!model.showsUpdateControls) {
        // Only what is true of a copy the package manager keeps up to date.
        auto* statement = label(UpdateSettingsSectionModel::packageManaged, Tokens::sans(11.5), Tokens::text(), true);
        statement->setObjectName("package-managed");
        rows.push_back(statement);
        auto* version = label(TolvanUpdater::versionLabel(), Tokens::sans(11), Tokens::dim());
        version->setObjectName("version-label");
        rows.push_back(version);
        replaceSection(formSection(UpdateSettingsSectionModel::header, rows));
        return;
    }
    rows = switchRows(UpdateSettingsSectionModel::automaticSwitchTitle, "automatically-check", model.automaticSwitch,
        [this](bool on) {
            automaticallyChecks_ = on;
            updater_.controller().setAutomaticallyChecksForUpdates(on);
        });

    if (model.prominentButtonTitle) {
        auto* available = button(*model.prominentButtonTitle, "default");
        available->setObjectName("update-available");
        connect(available, &QPushButton::clicked, this, [this] { updater_.checkForUpdates(); });
        auto* row = new QWidget;
        hbox(row, 0)->addWidget(available, 0, Qt::AlignLeft);
        rows.push_back(row);
    }

    auto* checkRow = new QWidget;
    auto* h = hbox(checkRow, 10);
    auto* check = button(UpdateSettingsSectionModel::checkButtonTitle);
    check->setObjectName("check-for-updates");
    check->setEnabled(model.checkButtonEnabled);
    connect(check, &QPushButton::clicked, this, [this] { updater_.checkForUpdates(); });
    h->addWidget(check);
    h->addStretch(1);
    auto* version = label(TolvanUpdater::versionLabel(), Tokens::sans(11), Tokens::dim());
    version->setObjectName("version-label");
    h->addWidget(version);
    rows.push_back(checkRow);

    if (model.readyLine) {
        auto* ready = secondaryCaption(*model.readyLine);
        ready->setObjectName("update-ready");
        rows.push_back(ready);
    }
    if (model.explanation) rows.push_back(secondaryCaption(*model.explanation));
    replaceSection(formSection(UpdateSettingsSectionModel::header, rows));
}

void UpdateSettingsSection::replaceSection(QWidget* section)
{
    if (content_) {
        layout_->replaceWidget(content_, section);
        content_->deleteLater();
    } else {
        layout_->addWidget(section);
    }
    content_ = section;
}

// ---- The panel's strip

UpdateAvailableBar::UpdateAvailableBar(TolvanUpdater& updater, QWidget* parent)
    : QAbstractButton(parent), updater_(updater)
{
    setObjectName("update-available-bar");
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setToolTip(kit::toolTip(QString(UpdateAvailableBarModel::help)));
    connect(this, &QAbstractButton::clicked, this, [this] { updater_.checkForUpdates(); });
    connect(&updater_, &TolvanUpdater::changed, this, &UpdateAvailableBar::refresh);
    refresh();
}

void UpdateAvailableBar::refresh()
{
    const auto model = UpdateAvailableBarModel::make(inputsOf(updater_));
    title_ = model.title;
    detail_ = model.detail;
    setAccessibleName(qs(model.accessibilityLabel));
    // No update: the strip takes no space at all.
    setVisible(model.visible);
    updateGeometry();
    update();
}

QSize UpdateAvailableBar::sizeHint() const
{
    const QFontMetrics title(tolvan::font(Tokens::sans(11, FontWeight::medium)));
    const QFontMetrics detail(tolvan::font(Tokens::sans(10.5)));
    const int content = std::max({13, title.height(), detail.height()});
    return {14 + 13 + 8 + title.horizontalAdvance(qs(title_)) + 8 + detail.horizontalAdvance(qs(detail_)) + 14,
        7 + content + 7};
}

void UpdateAvailableBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), qColor(Tokens::signalSoft()));
    const QColor ink = qColor(Tokens::signal());
    const QRect inner = rect().adjusted(14, 7, -14, -7);

    const QImage symbol = symbolImage(UpdateAvailableBarModel::symbol, 13, ink);
    const int symbolTop = inner.top() + (inner.height() - 13) / 2;
    p.drawImage(QRect(inner.left(), symbolTop, 13, 13), symbol);

    const QFont titleFont = tolvan::font(Tokens::sans(11, FontWeight::medium));
    const QFont detailFont = tolvan::font(Tokens::sans(10.5));
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics detailMetrics(detailFont);
    int x = inner.left() + 13 + 8;
    const int right = inner.right() + 1;
    // The second text keeps its room first; the title gives way when both cannot fit.
    const int detailWidth = std::min(detailMetrics.horizontalAdvance(qs(detail_)), std::max(0, (right - x) / 2));
    const int titleRoom = std::max(0, right - x - 8 - detailWidth);
    p.setPen(ink);
    p.setFont(titleFont);
    p.drawText(QRect(x, inner.top(), titleRoom, inner.height()), Qt::AlignVCenter | Qt::AlignLeft,
        titleMetrics.elidedText(qs(title_), Qt::ElideRight, titleRoom));
    p.setFont(detailFont);
    p.drawText(QRect(right - detailWidth, inner.top(), detailWidth, inner.height()), Qt::AlignVCenter | Qt::AlignRight,
        detailMetrics.elidedText(qs(detail_), Qt::ElideRight, detailWidth));
}

// ---- The menu-bar icon's dot

QImage MenuBarUpdateBadge::image(const std::string& symbol, const Color& tint, const std::string& accessibility)
{
    // Drawn at twice the point size, as the menu bar shows it on a sharp screen.
    constexpr int scale = 2;
    const bool known = hasSymbol(symbol);
    const double symbolSide = known ? 14 : 16;
    const auto g = UpdateBadgeGeometry::forSymbol(symbolSide, symbolSide);
    QImage out(int(g.width * scale), int(g.height * scale), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(scale);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    if (known) {
        const QImage drawn = symbolImage(symbol, int(symbolSide) * scale, qColor(tint));
        p.drawImage(QRectF(0, g.symbolY, symbolSide, symbolSide), drawn);
        // Recolour only the symbol's own pixels.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(QRectF(0, 0, g.width, g.height), qColor(tint));
    }
    p.setPen(Qt::NoPen);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(g.ring.x, g.ring.y, g.ring.width, g.ring.height));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setBrush(qColor(systemOrange));
    p.drawEllipse(QRectF(g.dot.x, g.dot.y, g.dot.width, g.dot.height));
    p.end();
    out.setText("Description", QString::fromStdString(accessibility));
    return out;
}

// ---- The framework's window

TolvanUpdateWindow::TolvanUpdateWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName("tolvan.software-update");
    setWindowTitle("Software Update");
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, qColor(Tokens::panel()));
    setPalette(palette);
    setAutoFillBackground(true);
    vbox(this, 0, {22, 20, 22, 18});
    setFixedWidth(440);
}

void TolvanUpdateWindow::present(const std::string& symbol, const std::string& title, const std::string& message,
    const std::vector<std::pair<std::string, std::function<void()>>>& buttons, bool busy)
{
    auto* content = new QWidget;
    auto* row = hbox(content, 16);
    row->addWidget(symbolLabel(symbol, 36, Tokens::signal()), 0, Qt::AlignTop);
    auto* column = vbox(nullptr, 8);
    auto* heading = label(title, Tokens::sans(14, FontWeight::semibold), Tokens::text(), true);
    heading->setObjectName("update-title");
    column->addWidget(heading);
    auto* body = label(message, Tokens::sans(11.5), Tokens::dim(), true);
    body->setObjectName("update-message");
    column->addWidget(body);
    if (busy) {
        auto* progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(6);
        column->addWidget(progress);
    }
    if (!buttons.empty()) {
        auto* buttonRow = hbox(nullptr, 8, {0, 8, 0, 0});
        buttonRow->addStretch(1);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const bool last = i + 1 == buttons.size();
            auto* b = button(buttons[i].first, last ? "default" : "");
            b->setDefault(last);
            connect(b, &QPushButton::clicked, this, buttons[i].second);
            buttonRow->addWidget(b);
        }
        column->addLayout(buttonRow);
    }
    row->addLayout(column, 1);

    if (content_) {
        layout()->replaceWidget(content_, content);
        content_->deleteLater();
    } else {
        layout()->addWidget(content);
    }
    content_ = content;
    adjustSize();
    kit::present(this);
}

void TolvanUpdateWindow::showUpdateFound(const simulated::selfupdater::AppcastItem& item, std::function<void(Choice)> reply)
{
    reply_ = std::move(reply);
    const std::string name = item.title.empty() ? "Tolvan " + item.displayVersionString : item.title;
    auto answer = [this](Choice choice) {
        auto reply = std::move(reply_);
        reply_ = nullptr;
        if (reply) reply(choice);
    };
    present("arrow.down.circle.fill", "A new version of Tolvan is available",
        name + " (version " + item.displayVersionString + ", build " + item.versionString
            + ") is ready. Its signature is checked before anything is installed. Tolvan installs it and restarts "
              "only when no app is playing or recording audio.",
        {{"Later", [answer] { answer(Choice::later); }}, {"Install", [answer] { answer(Choice::install); }}});
}

void TolvanUpdateWindow::showUpdateNotFound(const std::string& text)
{
    reply_ = nullptr;
    present("checkmark.circle.fill", "You\u2019re up to date", text, {{"OK", [this] { hide(); }}});
}

void TolvanUpdateWindow::showUpdaterError(const std::string& text)
{
    reply_ = nullptr;
    present("exclamationmark.triangle.fill", "Tolvan couldn\u2019t update", text, {{"OK", [this] { hide(); }}});
}

void TolvanUpdateWindow::showInstalling(const simulated::selfupdater::AppcastItem& item)
{
    reply_ = nullptr;
    present("arrow.down.circle.fill", "Installing Tolvan " + item.displayVersionString,
        "Checking the update\u2019s signature and preparing it\u2026", {}, true);
}

void TolvanUpdateWindow::dismiss()
{
    reply_ = nullptr;
    hide();
}

void TolvanUpdateWindow::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    // On the window itself, not the widget: a widget's flag change would
    // hide and show it again, and so change the focus once more.
    if (QWindow* handle = windowHandle()) handle->setFlag(Qt::WindowStaysOnTopHint, isActiveWindow());
}

void TolvanUpdateWindow::closeEvent(QCloseEvent* event)
{
    // Closing the offer is choosing Later.
    if (auto reply = std::move(reply_)) {
        reply_ = nullptr;
        reply(Choice::later);
    }
    QDialog::closeEvent(event);
}

// ---- Previews

namespace {

TolvanUpdater& previewUpdater()
{
    auto& updater = TolvanUpdater::shared();
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        const simulated::selfupdater::AppcastItem item{"Tolvan 1.1.0", "1.1.0", "2", "Tolvan-1.1.0.zip", 1, "-"};
        updater.standardUserDriverWillHandleShowingUpdate(false, item);
        TolvanStatus status;
        AppLiveStatus music;
        music.id = "com.example.music";
        music.displayName = "Music";
        music.isRunning = true;
        music.hasRecentAudioSignal = true;
        status.apps.push_back(music);
        updater.observeStatus(status);
        updater.shouldPostponeRelaunch(item, [] {});
    }
    return updater;
}

std::unique_ptr<QWidget> previewWindow(const char* name, int width)
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QString("tolvan.preview.") + name);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, qColor(Tokens::bg()));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setFixedWidth(width);
    return window;
}

} // namespace

std::unique_ptr<QWidget> makeUpdatePreview(const std::string& name)
{
    if (name == "updates") {
        auto window = previewWindow("updates", 560);
        vbox(window.get(), 0, {20, 20, 20, 20})->addWidget(new UpdateSettingsSection(previewUpdater()));
        return window;
    }
    if (name == "update-bar") {
        auto window = previewWindow("update-bar", 520);
        auto* column = vbox(window.get(), 0);
        column->addWidget(new UpdateAvailableBar(previewUpdater()));
        return window;
    }
    if (name == "update-window") {
        auto window = std::make_unique<TolvanUpdateWindow>();
        window->showUpdateFound({"Tolvan 1.1.0", "1.1.0", "2", "Tolvan-1.1.0.zip", 1, "-"}, [](auto) {});
        window->hide();
        return window;
    }
    if (name == "update-badge") {
        auto window = previewWindow("update-badge", 360);
        auto* row = hbox(window.get(), 24, {24, 24, 24, 24});
        for (const char* symbol : {"speaker.wave.2.fill", "bolt.shield.fill", "no.such.symbol"}) {
            QImage badge = MenuBarUpdateBadge::image(symbol, Tokens::text(), "Tolvan, update available");
            auto* shown = new QLabel;
            // Four times the menu bar's size, so the dot and its ring can be seen.
            QImage large = badge.scaled(badge.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            large.setDevicePixelRatio(1);
            shown->setPixmap(QPixmap::fromImage(large));
            shown->setAccessibleName(badge.text("Description"));
            row->addWidget(shown);
        }
        row->addStretch(1);
        return window;
    }
    return nullptr;
}

// ---- Wiring

void installUpdateViews(std::function<void()> terminate)
{
    static TolvanUpdateWindow* window = nullptr;
    TolvanUpdater::configureShared(
        [terminate](simulated::selfupdater::UpdaterDelegate& delegate) {
            if (!window) window = new TolvanUpdateWindow;
            return std::make_unique<LocalFeedUpdater>(LocalFeedUpdater::liveEnvironment(terminate), delegate, *window);
        },
        [] {
            // The menu-bar panel steps aside for the framework's window.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && QString(w->metaObject()->className()).contains("MenuBarExtraWindow")) w->hide();
        });
    SettingsViewActions::shared().updatesSection = [](QWidget* parent) -> QWidget* {
        return new UpdateSettingsSection(TolvanUpdater::shared(), parent);
    };
    auto& panel = MixerPanelActions::shared();
    panel.checkForUpdates = [] { TolvanUpdater::shared().checkForUpdates(); };
    panel.availableUpdate = [] { return TolvanUpdater::shared().availableVersion(); };
    panel.updateBar = [](QWidget* parent) -> QWidget* { return new UpdateAvailableBar(TolvanUpdater::shared(), parent); };
}

} // namespace tolvan
