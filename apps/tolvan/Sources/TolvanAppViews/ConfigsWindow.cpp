#include "TolvanAppViews/ConfigsWindow.hpp"

#include "TolvanAppModel/ScenesModel.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/WindowActions.hpp"

#include "TolvanCore/QuickConfig.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvan {

using namespace kit;

namespace {

void reloadSoon(TolvanClient* client)
{
    QPointer<TolvanClient> target(client);
    QTimer::singleShot(350, client, [target] {
        if (target) target->loadConfigNames();
    });
}

} // namespace

ConfigsWindow::ConfigsWindow(TolvanClient& client, QWidget* parent) : RebuildingView(client, parent)
{
    setObjectName("configs-window");
    setMinimumSize(440, 300);
    auto* save = new QShortcut(QKeySequence("Ctrl+Shift+S"), this);
    connect(save, &QShortcut::activated, this, [this] {
        if (!ScenesModel::trimmedName(newName_).empty()) saveCurrent();
    });
    refreshNow();
}

void ConfigsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    client_.loadConfigNames();
}

void ConfigsWindow::setNewName(const std::string& name)
{
    newName_ = name;
    rebuild();
}

void ConfigsWindow::saveCurrent()
{
    const auto name = ScenesModel::trimmedName(newName_);
    if (name.empty()) return;
    if (ScenesModel::replacedScene(name, client_.quickConfigs(), client_.configNames(), client_.store())) {
        confirm(this, ScenesModel::replaceTitle(name), "It will be saved again with your current setup.",
                {{"Cancel", false, {}}, {"Replace", false, [this] { commitSave(); }}});
        return;
    }
    commitSave();
}

void ConfigsWindow::commitSave()
{
    const auto name = ScenesModel::trimmedName(newName_);
    if (name.empty()) return;
    QPointer<ConfigsWindow> self(this);
    WindowActions::saveScene(client_, name, [self] {
        if (!self) return;
        self->newName_.clear();
        self->rebuild();
    });
}

void ConfigsWindow::commitRename(const std::string& current)
{
    renaming_.reset();
    if (const auto target = ScenesModel::renameTarget(current, renameText_)) {
        TolvanClient* client = &client_;
        client_.send(TolvanRequest::RenameConfig{current, *target}, [client] { reloadSoon(client); });
    }
    rebuild();
}

std::string ConfigsWindow::signature() const
{
    std::string sig = client_.sceneNotice() + "|" + (renaming_ ? *renaming_ : std::string("-"));
    for (const auto& s : client_.quickConfigs())
        sig += "|" + s.name + ":" + s.iconName + ":" + ScenesModel::deviceSummary(s);
    sig += "#";
    for (const auto& n : client_.configNames()) sig += "|" + n;
    return sig;
}

QWidget* ConfigsWindow::build()
{
    auto* content = new QWidget;
    auto* column = vbox(content, 12, {16, 16, 16, 16});
    column->addWidget(label("Scenes", Tokens::display(18), Tokens::text()));
    column->addWidget(label("A Scene remembers how your sound is set up: every app's volume, mute, boost and effects, "
                            "where each app plays, your output device and its level, your mic, and your Smart "
                            "switches. Save it once (\"Class\", \"Practice\", \"Recording\") and load it in one click.",
                            Tokens::sans(11.5), Tokens::dim(), true));
    if (!client_.sceneNotice().empty()) {
        auto* notice = new QWidget;
        notice->setObjectName("scene-notice");
        auto* h = hbox(notice, 6);
        h->addWidget(symbolLabel("checkmark.circle", 12, Tokens::signal()), 0, Qt::AlignTop);
        auto* text = label(client_.sceneNotice(), Tokens::sans(11.5, FontWeight::medium), Tokens::signal(), true);
        text->setObjectName("scene-notice-text");
        h->addWidget(text, 1);
        column->addWidget(notice);
    }

    auto* saveRow = new QWidget;
    auto* h = hbox(saveRow, 8);
    auto* field = textField(newName_, "Name this Scene, e.g. Class");
    field->setObjectName("scene-name");
    field->setAccessibleName("Scene name");
    auto* save = button("Save Current");
    save->setObjectName("save-current");
    save->setToolTip("Save Current (Ctrl+Shift+S)");
    save->setEnabled(!ScenesModel::trimmedName(newName_).empty());
    connect(field, &QLineEdit::textEdited, this, [this, save](const QString& text) {
        newName_ = text.toStdString();
        save->setEnabled(!ScenesModel::trimmedName(newName_).empty());
    });
    connect(field, &QLineEdit::returnPressed, this, [this] { saveCurrent(); });
    connect(save, &QPushButton::clicked, this, [this] { saveCurrent(); });
    h->addWidget(field, 1);
    h->addWidget(save);
    column->addWidget(saveRow);

    auto* list = new kit::Surface(Tokens::panel(), 10, Tokens::panelEdge(), 1);
    list->setObjectName("scene-list");
    auto* rows = vbox(list, 0, {4, 4, 4, 4});
    const auto& scenes = client_.quickConfigs();
    for (const auto& scene : scenes) rows->addWidget(row(scene));
    if (scenes.empty())
        for (const auto& name : client_.configNames()) rows->addWidget(plainRow(name));
    list->setVisible(!scenes.empty() || !client_.configNames().empty());
    QLabel* empty = nullptr;
    if (list->isHidden()) {
        empty = label(ScenesModel::emptyText(), Tokens::sans(11.5), Tokens::dim(), true);
        empty->setObjectName("scenes-empty");
    }

    auto* scroll = new QScrollArea;

    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.

    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet("QScrollArea { background: transparent; } #scene-list-holder { background: transparent; }");
    styleScrollBars(scroll);
    auto* holder = new QWidget;
    holder->setObjectName("scene-list-holder");
    auto* hv = vbox(holder, 0);
    hv->addWidget(list);
    if (empty) hv->addWidget(empty);
    hv->addStretch(1);
    scroll->setWidget(holder);
    column->addWidget(scroll, 1);
    return content;
}

QWidget* ConfigsWindow::row(const QuickConfig& scene)
{
    TolvanClient* client = &client_;
    const std::string name = scene.name;
    auto* r = new QWidget;
    r->setObjectName(qs("scene:" + name));
    auto* h = hbox(r, 8, {8, 6, 8, 6});

    auto* icon = new QToolButton;
    icon->setObjectName("scene-icon");
    icon->setIcon(symbolIcon(ScenesModel::shownIcon(scene), 16, Tokens::signal()));
    icon->setIconSize(QSize(16, 16));
    icon->setFixedSize(26, 26);
    icon->setAutoRaise(true);
    icon->setCursor(Qt::PointingHandCursor);
    icon->setStyleSheet(QString("QToolButton { border: 1px solid %1; border-radius: 6px; background: %2; }"
                                "QToolButton:hover { border-color: %3; }")
                            .arg(css(Tokens::panelEdge()), css(Tokens::node()), css(Tokens::signal())));
    setHelp(icon, "Choose an icon for this scene", "Scene icon for " + name);
    const auto entries = ScenesModel::iconMenuEntries(scene);
    connect(icon, &QToolButton::clicked, this, [icon, entries, client, name] {
        popMenu(icon, entries, [client, name](const std::string& id) {
            if (const auto symbol = ScenesModel::iconFromMenuId(id))
                client->send(TolvanRequest::SetConfigIcon{name, *symbol}, [client] { reloadSoon(client); });
        });
    });
    h->addWidget(icon);

    if (renaming_ == name) {
        auto* field = textField(renameText_, "Name", Tokens::sans(12));
        field->setObjectName("rename-field");
        connect(field, &QLineEdit::textEdited, this, [this](const QString& t) { renameText_ = t.toStdString(); });
        connect(field, &QLineEdit::returnPressed, this, [this, name] { commitRename(name); });
        h->addWidget(field, 1);
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
    } else {
        auto* texts = new QWidget;
        auto* v = vbox(texts, 1);
        auto* title = elidedLabel(name, Tokens::sans(12.5, FontWeight::medium), Tokens::text());
        title->setObjectName("scene-title");
        v->addWidget(title);
        auto* summary = elidedLabel(ScenesModel::deviceSummary(scene), Tokens::mono(9.5), Tokens::faint());
        summary->setObjectName("scene-summary");
        summary->setMinimumWidth(40);
        v->addWidget(summary);
        h->addWidget(texts, 1);
        auto* pencil = symbolButton("pencil", 10, Tokens::faint(), "Rename this scene", "Rename " + name);
        pencil->setObjectName("rename");
        connect(pencil, &QToolButton::clicked, this, [this, name] {
            renameText_ = name;
            renaming_ = name;
            rebuild();
        });
        h->addWidget(pencil, 0, Qt::AlignVCenter);
    }
    auto* load = button("Load");
    load->setObjectName("load");
    connect(load, &QPushButton::clicked, this, [client, name] { client->loadScene(name); });
    h->addWidget(load);
    auto* trash = symbolButton("trash", 13, Tokens::meterRed(), "Delete " + name, "Delete " + name);
    trash->setObjectName("delete-scene");
    connect(trash, &QToolButton::clicked, this, [this, client, name] {
        confirm(this, "Delete " + name + "? This cannot be undone.", "",
                {{"Cancel", false, {}},
                 {"Delete", true, [client, name] {
                      client->send(TolvanRequest::DeleteConfig{name}, [client] { reloadSoon(client); });
                  }}});
    });
    h->addWidget(trash);
    return r;
}

QWidget* ConfigsWindow::plainRow(const std::string& name)
{
    auto* r = new QWidget;
    r->setObjectName(qs("scene:" + name));
    auto* h = hbox(r, 8, {8, 6, 8, 6});
    h->addWidget(symbolLabel("square.grid.2x2", 15, Tokens::signal(), 26));
    h->addWidget(label(name, Tokens::sans(12.5, FontWeight::medium), Tokens::text()), 1);
    auto* load = button("Load");
    load->setObjectName("load");
    TolvanClient* client = &client_;
    connect(load, &QPushButton::clicked, this, [client, name] { client->loadScene(name); });
    h->addWidget(load);
    return r;
}

} // namespace tolvan
