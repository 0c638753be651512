#include "TolvanAppViews/SettingsView.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/LoginItem.hpp"
#include "TolvanAppModel/SettingsWindowModel.hpp"
#include "TolvanAppModel/ShellKeys.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/TolvanUpdater.hpp"

#include "Platform/Bundles/MainBundle.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSysInfo>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace tolvan {

using namespace kit;

SettingsViewActions& SettingsViewActions::shared()
{
    static SettingsViewActions actions = [] {
        SettingsViewActions a;
        a.version = [] { return TolvanUpdater::bundleInformation("CFBundleShortVersionString").value_or("-"); };
        a.systemVersion = [] { return QSysInfo::prettyProductName().toStdString(); };
        return a;
    }();
    return actions;
}

namespace {

// One accent: its colour under its symbol, outlined while chosen.
class AccentSwatch : public QAbstractButton {
public:
    AccentSwatch(const SettingsWindowModel::Accent& accent, bool chosen) : accent_(accent), chosen_(chosen)
    {
        setFixedSize(28, 24);
        setCursor(Qt::PointingHandCursor);
        setHelp(this, accent.name, std::string(accent.name) + " accent");
        setObjectName(QString("accent:") + accent.name);
        kit::ringsItself(this);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The keyboard focus rings the swatch, drawn smaller inside it.
        const bool ringed = kit::showsKeyboardFocus(this);
        const double inset = ringed ? 4 : 1;
        path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 6 - (inset - 1), 6 - (inset - 1));
        Color fill{0.5, 0.5, 0.5, 0.32};
        if (*accent_.hex != '\0') {
            bool ok = false;
            const auto value = QString(accent_.hex).toUInt(&ok, 16);
            fill = ok ? Color::fromHex(value) : Color{0, 0, 0, 1};
        }
        p.fillPath(path, qColor(fill));
        const QImage symbol = symbolImage(accent_.symbol, 10, QColor::fromRgbF(1, 1, 1, 0.92f));
        p.drawImage(QPointF((width() - symbol.width() / symbol.devicePixelRatio()) / 2.0,
                            (height() - symbol.height() / symbol.devicePixelRatio()) / 2.0),
                    symbol);
        p.strokePath(path, QPen(chosen_ ? qColor(Tokens::text()) : QColor(Qt::transparent), 2));
        if (ringed) kit::paintFocusRing(p, rect(), 7);
    }

private:
    SettingsWindowModel::Accent accent_;
    bool chosen_;
};

QLabel* caption(const std::string& text) { return label(text, Tokens::sans(10), Tokens::faint(), true); }

QWidget* wrapRow(QWidget* content)
{
    auto* w = new QWidget;
    hbox(w, 0)->addWidget(content);
    return w;
}

SettingsWindowModel::Ports livePorts()
{
    SettingsWindowModel::Ports ports;
    ports.setLoginItem = [](bool on) { return LoginItem::set(on); };
    ports.loginItemEnabled = [] { return LoginItem::isEnabled(); };
    ports.packaged = [] { return LoginItem::isPackaged(platform::bundles::mainBundlePath()); };
    ports.mounted = [] { return LoginItem::runsFromMount(); };
    ports.installedPackage = platform::bundles::runsFromInstalledPackage;
    ports.volumeKeys = [](bool on) {
        if (on) {
            SuperVolumeKeys::shared().install();
        } else {
            SuperVolumeKeys::shared().uninstall();
        }
    };
    ports.accessibilityTrusted = [] {
        const auto& trusted = MixerPanelActions::shared().accessibilityTrusted;
        return trusted && trusted();
    };
    return ports;
}

} // namespace

SettingsView::SettingsView(TolvanClient& client, QWidget* parent)
    : RebuildingView(client, parent), model_(std::make_unique<SettingsWindowModel>(client, livePorts()))
{
    setObjectName("tolvan.settings-view");
    // The privacy page changes the answer while this window shows.
    connect(&client, &TolvanClient::changed, this, [this] { model_->refreshAccessibility(); });
    refreshNow();
}

SettingsView::~SettingsView() = default;

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_->refreshAccessibility();
    scheduleRefresh();
}

std::string SettingsView::signature() const
{
    const auto& c = client_.localConfig();
    std::string sig = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", SettingsWindowModel::iconStyleName(c),
                                  SettingsWindowModel::themeName(c), c.ui.theme, c.ui.compactWindow, c.ui.accentHex,
                                  model_->startAtLoginSwitch().on, c.superVolumeKeys,
                                  model_->showsAccessibilityWarning());
    for (const auto& e : client_.status().health) sig += "|" + e.id + e.kind + e.detail;
    return sig;
}

QWidget* SettingsView::build()
{
    auto* scroll = new QScrollArea;
    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName("settings-scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea { background: transparent; } #settings-form { background: transparent; }");
    styleScrollBars(scroll);
    auto* form = new QWidget;
    form->setObjectName("settings-form");
    auto* column = vbox(form, 16, {20, 16, 20, 20});
    column->addWidget(appearance());
    column->addWidget(behavior());
    column->addWidget(shortcuts());
    column->addWidget(updates());
    column->addWidget(health());
    column->addWidget(uninstall());
    column->addStretch(1);
    scroll->setWidget(form);
    return scroll;
}

QWidget* SettingsView::appearance()
{
    const auto& c = client_.localConfig();
    auto* icon = menuButton(
        SettingsWindowModel::iconStyleName(c), "Tray icon, currently " + SettingsWindowModel::iconStyleName(c),
        "Choose how Tolvan appears in the system tray",
        [this] { return SettingsWindowModel::iconMenuEntries(client_.localConfig()); },
        [this](const std::string& id) { model_->selectIcon(id); }, 190);
    icon->setObjectName("menu-bar-icon");
    auto* theme = menuButton(
        SettingsWindowModel::themeName(c), "Theme, currently " + SettingsWindowModel::themeName(c),
        "Choose Tolvan's appearance", [this] { return SettingsWindowModel::themeMenuEntries(client_.localConfig()); },
        [this](const std::string& id) { model_->selectTheme(id); }, 190);
    theme->setObjectName("theme");
    auto* compact = toggle("", c.ui.compactWindow);
    compact->setObjectName("compact-window");
    compact->setAccessibleName("Compact window");
    QObject::connect(compact, &QCheckBox::toggled, this, [this](bool on) { model_->setCompactWindow(on); });

    auto* accents = new QWidget;
    auto* row = hbox(accents, 7);
    for (const auto& accent : SettingsWindowModel::accents()) {
        auto* swatch = new AccentSwatch(accent, c.ui.accentHex == accent.hex);
        const std::string hex = accent.hex;
        QObject::connect(swatch, &QAbstractButton::clicked, this, [this, hex] { model_->setAccent(hex); });
        row->addWidget(swatch);
    }
    return formSection("Appearance", {formRow("Tray icon", icon), formRow("Theme", theme),
                                      formRow("Compact window", compact), formRow("Accent", accents)});
}

QWidget* SettingsView::behavior()
{
    const auto& c = client_.localConfig();
    std::vector<QWidget*> rows =
        switchRows("Start at login", "start-at-login", model_->startAtLoginSwitch(), [this](bool on) {
            model_->setStartAtLogin(on);
            rebuild(); // the switch shows the registration, not what was clicked
        });
    auto* keys = toggle("", c.superVolumeKeys);
    keys->setObjectName("volume-keys");
    keys->setAccessibleName("Volume keys for fixed-volume outputs");
    QObject::connect(keys, &QCheckBox::toggled, this, [this](bool on) { model_->setSuperVolumeKeys(on); });
    rows.push_back(formRow("Volume keys for fixed-volume outputs", keys));
    rows.push_back(wrapRow(caption("Lets the keyboard volume keys control HDMI, displays, TVs, and audio "
                                   "interfaces that the system otherwise leaves at a fixed volume.")));
    if (model_->showsAccessibilityWarning()) {
        // No permission to grant here: the desktop decides how far keys reach,
        // and the setup assistant says which.
        auto* warning = warningNote("The volume keys may reach Tolvan only while one of its windows has the focus "
                                    "on this desktop. The setup assistant says how far keys reach here.",
                                    "accessibility-warning", Tokens::sans(10.5));
        auto* open = button("Open Setup Assistant");
        QObject::connect(open, &QPushButton::clicked, this, [] {
            const auto& actions = MixerPanelActions::shared();
            if (actions.promptForAccessibility) actions.promptForAccessibility();
            if (actions.openURL)
                actions.openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
        });
        static_cast<QHBoxLayout*>(warning->layout())->addWidget(open, 0, Qt::AlignTop);
        rows.push_back(warning);
    }
    return formSection("Behavior", rows);
}

QWidget* SettingsView::shortcuts()
{
    std::vector<QWidget*> rows;
    for (const auto& s : SettingsWindowModel::shortcuts())
        rows.push_back(formRow(s.title, label(s.keys, Tokens::mono(11.5), Tokens::dim())));
    using Reach = SettingsWindowModel::ShortcutReach;
    Reach reach = Reach::accessibilityPermission;
    if (platform::bundles::runsFromInstalledPackage()) {
        const auto& shell = SettingsViewActions::shared().shortcutReach;
        reach = shell ? shell() : Reach::windowsOnly;
    }
    auto* note = caption(SettingsWindowModel::shortcutsNote(reach));
    note->setObjectName("shortcuts-note");
    rows.push_back(wrapRow(note));
    return formSection("Keyboard Shortcuts", rows);
}

QWidget* SettingsView::updates()
{
    if (const auto& make = SettingsViewActions::shared().updatesSection) return make(nullptr);
    return formSection("Updates", {wrapRow(caption("Update checks are not part of this build."))});
}

QWidget* SettingsView::health()
{
    std::vector<QWidget*> rows;
    for (const auto& event : client_.status().health) {
        auto* row = new QWidget;
        auto* v = vbox(row, 1);
        // Words a person reads; the code stays with the event (and the
        // support bundle) for whoever reads it there.
        auto* title = label(SettingsWindowModel::healthTitle(event.kind), Tokens::sans(11.5, FontWeight::semibold),
                            Tokens::text(), true);
        title->setObjectName("health-title");
        v->addWidget(title);
        v->addWidget(label(event.detail, Tokens::sans(10), Tokens::dim(), true));
        rows.push_back(row);
    }
    if (client_.status().health.empty()) {
        auto* none = caption("No anomalies. When something auto-reverts, the honest reason appears here.");
        none->setObjectName("no-anomalies");
        rows.push_back(wrapRow(none));
    }
    auto* buttons = new QWidget;
    auto* grid = vbox(buttons, 6);
    const auto add = [&](const std::string& title, std::function<void()> action) {
        auto* b = button(title);
        b->setObjectName(qs(title));
        b->setEnabled(bool(action));
        QObject::connect(b, &QPushButton::clicked, this, [action] {
            if (action) action();
        });
        auto* line = new QWidget;
        auto* h = hbox(line, 0);
        h->addWidget(b);
        h->addStretch(1);
        grid->addWidget(line);
    };
    auto& actions = SettingsViewActions::shared();
    auto& panel = MixerPanelActions::shared();
    add("Send Beta Feedback\u2026", [&actions, &panel] {
        const auto url = SettingsWindowModel::feedbackMailURL(actions.supportAddress, actions.version(),
                                                              actions.systemVersion());
        if (!url.empty() && panel.openURL) panel.openURL(url);
    });
    add("Export Private Support Bundle\u2026", actions.exportSupportBundle);
    add("Open Help and Support", panel.showSupport);
    add("Open Setup Assistant", panel.showSetup);
    rows.push_back(buttons);
    return formSection("Health", rows);
}

QWidget* SettingsView::uninstall()
{
    auto* b = button("Uninstall Tolvan\u2026", "destructive");
    b->setObjectName("uninstall");
    const auto& show = SettingsViewActions::shared().showUninstall;
    b->setEnabled(bool(show));
    QObject::connect(b, &QPushButton::clicked, this, [this] {
        if (const auto& s = SettingsViewActions::shared().showUninstall) s(window());
    });
    auto* line = new QWidget;
    auto* h = hbox(line, 0);
    h->addWidget(b);
    h->addStretch(1);
    auto* note = caption(SettingsWindowModel::uninstallCaption(platform::bundles::runsFromInstalledPackage()));
    note->setObjectName("uninstall-note");
    return formSection("Uninstall", {line, wrapRow(note)});
}

} // namespace tolvan
