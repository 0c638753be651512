#include "TolvanAppViews/AppRowWidget.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <functional>

namespace tolvan {
namespace approw {

namespace {


class BoostLabel : public QWidget {
public:
    explicit BoostLabel(const BoostMenuSnapshot& snapshot) : snapshot_(snapshot) { setFixedSize(50, 24); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool boosted = snapshot_.boosted();
        const QRectF box(5.25, 0.25, 39.5, 23.5);
        QPainterPath path;
        path.addRoundedRect(box, 6, 6);
        p.fillPath(path, qColor(boosted ? faded(Tokens::signal(), 0.28) : Tokens::node()));
        p.setPen(QPen(qColor(boosted ? faded(Tokens::signal(), 0.45) : Tokens::panelEdge()), 0.5));
        p.drawPath(path);
        p.setPen(qColor(boosted ? Tokens::readableOn(Tokens::signal(), Tokens::node()) : Tokens::faint()));
        p.setFont(tolvan::font(Tokens::mono(10)));
        p.drawText(box, Qt::AlignCenter, plain(snapshot_.label()));
    }

private:
    BoostMenuSnapshot snapshot_;
};

class RedirectLabel : public QWidget {
public:
    explicit RedirectLabel(const DeviceRedirectSnapshot& snapshot) : snapshot_(snapshot)
    {
        setFixedHeight(24);
        setMinimumWidth(40);
    }
    QSize sizeHint() const override { return {108, 24}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath path;
        path.addRoundedRect(box, 6, 6);
        p.fillPath(path, qColor(Tokens::node()));
        p.setPen(QPen(qColor(Tokens::panelEdge()), 0.5));
        p.drawPath(path);
        p.setClipPath(path);
        // The signal orange darkened where it would be faint on the light fill.
        const Color color = snapshot_.isDefault ? Tokens::dim() : Tokens::readableOn(Tokens::signal(), Tokens::node());
        const double midY = box.center().y();
        double x = 7;
        if (hasSymbol(snapshot_.labelGlyph)) {
            drawSymbol(p, snapshot_.labelGlyph, 12, color, QPointF(x + 6, midY));
            x += 12 + 5;
        }
        const double chevron = 9;
        const double textWidth = std::max(0.0, width() - 7 - chevron - 5 - x);
        const QFont f = tolvan::font(Tokens::sans(11, FontWeight::medium));
        p.setFont(f);
        p.setPen(qColor(color));
        // Shortened in the middle: outputs whose names start alike keep the
        // ends that tell them apart ("USB Head…Pro A", "USB Head…Pro B").
        const QString text = QFontMetrics(f).elidedText(plain(snapshot_.label),
                                                        named() ? Qt::ElideMiddle : Qt::ElideRight, int(textWidth));
        p.drawText(QRectF(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        drawSymbol(p, "chevron.down", int(chevron), Tokens::faint(), QPointF(width() - 7 - chevron / 2, midY));
    }

private:
    // A device's name, rather than "Default" or "Disconnected".
    bool named() const { return !snapshot_.isDefault && !snapshot_.isDisconnected; }

    DeviceRedirectSnapshot snapshot_;
};

StableMenuButton* menuControl(QWidget* label, const std::vector<StableMenuEntry>& entries,
                              const std::string& accessibility, const std::string& help,
                              std::function<void(const std::string&)> onSelect, QWidget* parent)
{
    auto* button = new StableMenuButton(parent);
    button->setLabel(label);
    button->setEntries(entries);
    button->setOnSelect(std::move(onSelect));
    button->setAccessibleName(plain(accessibility));
    button->setHelpText(help);
    return button;
}
} // namespace

QWidget* AppRowWidget::boostMenu(QWidget* parent)
{
    const BoostMenuSnapshot snapshot{in_.app.id, in_.app.boost};
    QPointer<TolvanClient> client = client_;
    const std::string id = in_.app.id;
    auto* button = menuControl(new BoostLabel(snapshot), snapshot.entries(), snapshot.accessibilityText(),
                               BoostMenuSnapshot::helpText(),
                               [client, id](const std::string& choice) {
                                   const auto multiplier = BoostMenuSnapshot::choice(choice);
                                   // The boost goes out as the chain with its new overdrive, so a
                                   // later effects edit carries it rather than the old value.
                                   if (multiplier && client)
                                       client->setAppChain(id, boostedChain(client->appConfig(id), *multiplier));
                               },
                               parent);
    button->setObjectName("boost");
    button->setFixedSize(50, 24);
    return button;
}

QWidget* AppRowWidget::redirectMenu(const TolvanStatus& status, const TolvanConfig& config, QWidget* parent)
{
    const DeviceRedirectSnapshot snapshot(in_.app, status, redirectNickname(in_.app, config));
    QPointer<TolvanClient> client = client_;
    const std::string id = in_.app.id;
    auto* button = menuControl(new RedirectLabel(snapshot), snapshot.entries(), snapshot.accessibilityText(),
                               snapshot.toolTip(),
                               [client, id](const std::string& choice) {
                                   const auto uid = DeviceRedirectSnapshot::choice(choice);
                                   if (uid && client)
                                       client->send(TolvanRequest{TolvanRequest::SetAppRedirect{id, *uid}});
                               },
                               parent);
    button->setObjectName("redirect");
    button->setFixedHeight(24);
    return button;
}

QMenu* AppRowWidget::contextMenu()
{
    auto* menu = new QMenu(this);
    applyMenuLook(menu);
    menu->setToolTipsVisible(true);
    buildMenu(*menu, RowMenu::items(rowMenuInputs(), client_ ? client_->status() : TolvanStatus{},
                                    client_ ? client_->localConfig() : TolvanConfig{}));
    return menu;
}

RowMenuInputs AppRowWidget::rowMenuInputs() const
{
    return RowMenuInputs{in_.app, in_.pinned, in_.canMoveToTop, in_.canMoveUp, in_.canMoveDown};
}

void AppRowWidget::buildMenu(QMenu& menu, const std::vector<RowMenuItem>& items)
{
    for (const auto& item : items) {
        switch (item.kind) {
        case RowMenuItem::Kind::divider: menu.addSeparator(); break;
        case RowMenuItem::Kind::submenu: {
            QMenu* sub = menu.addMenu(menuTitle(item.title));
            applyMenuLook(sub);
            sub->setEnabled(item.enabled);
            sub->setToolTipsVisible(true);
            buildMenu(*sub, item.children);
            break;
        }
        case RowMenuItem::Kind::button:
        case RowMenuItem::Kind::toggle: {
            QAction* a = menu.addAction(menuTitle(item.title));
            a->setObjectName(plain(item.id));
            a->setEnabled(item.enabled);
            if (item.kind == RowMenuItem::Kind::toggle) {
                a->setCheckable(true);
                a->setChecked(item.checked);
            }
            if (!item.toolTip.empty()) a->setToolTip(tip(item.toolTip));
            if (item.destructive) {
                a->setProperty("destructive", true);
                a->setIcon(QIcon(QPixmap::fromImage(symbolImage("xmark", 12, qColor(Tokens::meterRed())))));
            }
            const std::string id = item.id;
            connect(a, &QAction::triggered, this, [this, id](bool checked) { chooseMenuItem(id, checked); });
            break;
        }
        }
    }
}

void AppRowWidget::chooseMenuItem(const std::string& id, bool checked)
{
    if (!client_) return;
    const auto in = rowMenuInputs();
    if (auto request = RowMenu::request(id, in, client_->localConfig(), checked)) {
        client_->send(*request);
        if (id == "favorite") client_->syncLocalConfigSoon();
        return;
    }
    const auto run = [](const std::function<void()>& f) {
        if (f) f();
    };
    if (id == "add-plugin") setFXOpen(true);
    else if (id == "leave-alone") client_->setSmart(RowMenu::leaveAlone(client_->smart(), in.app.id, checked));
    else if (id == "order:top") run(in_.onMoveToTop);
    else if (id == "order:up") run(in_.onMoveUp);
    else if (id == "order:down") run(in_.onMoveDown);
    else if (id == "bypass") client_->toggleAppBypass(in.app.id);
    else if (id == "remove") client_->setAppVisible(in.app.id, in.app.displayName, false);
}

} // namespace approw
} // namespace tolvan
