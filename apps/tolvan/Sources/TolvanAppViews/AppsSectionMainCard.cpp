#include "TolvanAppViews/AppsSectionMainCard.hpp"

#include "TolvanAppViews/AppIconTile.hpp"
#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/AppsSectionParts.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/PanelSection.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

namespace tolvan {

using namespace panel;
using appsection::lightMark;

namespace {

// The column header: its cells stand where the rows' cells do, and it draws
// each cell's title over it, centred or leading as the column's content.
class ColumnHeaderRow : public QWidget {
public:
    ColumnHeaderRow()
    {
        // A point smaller than the cards' titles, so SOLO and BYPASS keep a
        // gap between them over their narrow columns.
        font_ = tolvan::font(Tokens::sans(9, FontWeight::semibold));
        font_.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        setMinimumHeight(QFontMetrics(font_).height() + 8);
    }
    void addTitle(QWidget* cell, const QString& text, Qt::Alignment align) { titles_.push_back({cell, text, align}); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font_);
        p.setPen(qColor(Tokens::faint()));
        const QFontMetrics metrics(font_);
        for (const auto& t : titles_) {
            if (!t.cell) continue;
            const QRect cell = t.cell->geometry();
            const int width = metrics.horizontalAdvance(t.text);
            QRect box(cell.left(), 0, std::max(cell.width(), width), height());
            if (t.align & Qt::AlignHCenter) box.moveLeft(cell.center().x() - box.width() / 2);
            if (t.align & Qt::AlignRight) box.moveRight(cell.right());
            // The compact header's one title elides where its room ends.
            const QString shown = (t.align & Qt::AlignRight) ? metrics.elidedText(t.text, Qt::ElideLeft, cell.width())
                                                             : t.text;
            p.drawText(box, int(t.align | Qt::AlignVCenter), shown);
        }
    }

private:
    struct Title {
        QPointer<QWidget> cell;
        QString text;
        Qt::Alignment align;
    };
    QFont font_;
    std::vector<Title> titles_;
};

// An arrange row: a tap anywhere on it that no button takes selects it.
class TappableSurface : public panel::Surface {
public:
    TappableSurface(Color fill, std::function<void()> onTap) : panel::Surface(fill, 0), onTap_(std::move(onTap)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && onTap_) onTap_();
        panel::Surface::mousePressEvent(event);
    }

private:
    std::function<void()> onTap_;
};

// An application's row in the list and the divider above it, kept while
// the application stays listed; it takes dropped applications.
class RowHolder : public DropRow {
public:
    RowHolder(const std::string& id, std::function<bool(const std::vector<std::string>&)> onDrop)
        : DropRow(std::move(onDrop))
    {
        setObjectName(qs("row-" + id));
        layout_ = vbox(this, 0);
        divider_ = rowDivider();
        layout_->addWidget(divider_);
    }
    // Lays out the row `build` makes in place of the one shown.
    void setRow(const std::function<QWidget*()>& build)
    {
        // A control of the old row that has the focus keeps it, or hands it
        // to its namesake in the new row, so keyboard work goes on. It is
        // put down first: the new row takes parts of the old one (an open
        // effects strip), and a focused control hidden by such a move, or
        // by the old row going, would pass the focus along the window's
        // chain to wherever that leads.
        QPointer<QWidget> focused = QApplication::focusWidget();
        if (!focused || !row_ || !row_->isAncestorOf(focused)) focused = nullptr;
        const QString focusedName = focused ? focused->objectName() : QString();
        if (focused) focused->clearFocus();
        QWidget* row = build();
        QWidget* old = row_;
        if (old)
            layout_->replaceWidget(old, row);
        else
            layout_->addWidget(row);
        // Shown as it takes the old row's place, not by the show the layout
        // queues: a layout pass in between (the pointer leaving the list
        // lays it out) would find the list a row shorter and clamp its
        // scrolling, moving every row up under the pointer.
        if (isVisible()) row->show();
        row_ = row;
        QWidget* again = focused && row->isAncestorOf(focused) ? focused.data() : nullptr;
        if (!again && !focusedName.isEmpty()) again = row->findChild<QWidget*>(focusedName);
        if (again) again->setFocus(Qt::OtherFocusReason);
        if (old) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
    }
    QWidget* row() const { return row_; }
    void setFirst(bool first) { divider_->setVisible(!first); }
    std::string signature;

private:
    QVBoxLayout* layout_;
    QFrame* divider_;
    QPointer<QWidget> row_;
};

} // namespace

AppsSectionMainCard::AppsSectionMainCard(TolvanClient& client, PanelState& panelState, Host& host)
    : client_(client), panelState_(panelState), host_(host)
{
}

AppsSectionMainCard::~AppsSectionMainCard() = default;

QWidget* AppsSectionMainCard::row(const std::string& id) const
{
    const auto it = holders_.find(id);
    return it == holders_.end() ? nullptr : it->second.data();
}

bool AppsSectionMainCard::dropOnRow(const std::string& target, const std::vector<std::string>& items)
{
    const auto newOrder = rowDrop(items, target, ids(visibleApps(client_.status(), host_.mode())));
    if (!newOrder) return false;
    panelState_.setSelectedAppID(items.front());
    client_.setAppDisplayOrder(*newOrder);
    return true;
}

QWidget* AppsSectionMainCard::build()
{
    holders_.clear();
    auto* content = new QWidget;
    auto* list = vbox(content, 0);
    // The empty text, or the column header over the rows.
    cardTop_ = new FunctionSection(
        [this] {
            const auto apps = visibleApps(client_.status(), host_.mode());
            return fmt::format("{}|{}|{}|{}|{}|{}", lightMark(), client_.connected(), static_cast<int>(host_.mode()),
                               host_.arranging(), apps.empty(),
                               columnHeaderCompact(client_.localConfig().ui.compactWindow, adaptiveCompact_));
        },
        [this] { return buildCardTop(); });
    list->addWidget(cardTop_);
    arrangeList_ = new FunctionSection(
        [this] {
            if (!host_.arranging()) return std::string("-");
            const auto apps = visibleApps(client_.status(), host_.mode());
            std::string sig = lightMark() + "|" + panelState_.selectedAppID().value_or("");
            const auto count = static_cast<std::int64_t>(apps.size());
            for (std::size_t offset = 0; offset < apps.size(); ++offset) {
                const auto texts = arrangeRow(apps[offset], static_cast<std::int64_t>(offset) + 1, count);
                sig += fmt::format("|{}\x1f{}\x1f{}\x1f{}{}{}", apps[offset].id, apps[offset].displayName,
                                   texts.statusLine, texts.playing, texts.canMoveUp, texts.canMoveDown);
            }
            return sig;
        },
        [this] { return buildArrangeRows(); });
    list->addWidget(arrangeList_);
    rowList_ = new QWidget;
    rowList_->setObjectName("rows");
    rowLayout_ = vbox(rowList_, 0);
    list->addWidget(rowList_);
    auto* card = sectionCard(listTitle(host_.mode(), host_.arranging()), 0, content);
    card->setObjectName("main-card");
    cardTitle_ = card->findChild<QLabel*>("card-title");
    cardCount_ = card->findChild<QLabel*>("card-count");
    return card;
}

QWidget* AppsSectionMainCard::buildCardTop()
{
    const auto apps = visibleApps(client_.status(), host_.mode());
    if (apps.empty()) {
        auto* empty = label(emptyListText(client_.connected(), host_.mode()), Tokens::sans(10.5), Tokens::dim(), true);
        empty->setObjectName("empty-list");
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(18, 18, 18, 18);
        return empty;
    }
    if (host_.arranging()) return nullptr;
    auto* box = new QWidget;
    auto* list = vbox(box, 0);
    auto* columns = new ColumnHeaderRow;
    columns->setObjectName("column-header");
    auto* c = hbox(columns, 6, {12, 4, 12, 4});
    // Each title is drawn over the cell of its column; a title wider than a
    // narrow column reaches into the gaps beside it rather than being cut.
    const auto title = [columns](const char* text, int width, Qt::Alignment align) {
        QWidget* slot = width ? columnSlot(width) : new QWidget;
        slot->setObjectName(QString("column-") + text);
        slot->setAccessibleName(qs(text));
        columns->addTitle(slot, text, align);
        return slot;
    };
    if (columnHeaderCompact(client_.localConfig().ui.compactWindow, adaptiveCompact_)) {
        c->addWidget(title("APP", 40, Qt::AlignLeft));
        // Every control column of the two-line rows, named here too.
        auto* controls = title(PanelTexts::compactColumns, 0, Qt::AlignRight);
        controls->setObjectName("compact-columns");
        setHelp(controls, PanelTexts::compactColumnsHelp, PanelTexts::compactColumnsAccessibility);
        c->addWidget(controls, 1);
    } else {
        c->addWidget(columnSlot(22)); // favourite
        c->addWidget(columnSlot(22)); // drag handle
        c->addWidget(title("APP", 0, Qt::AlignLeft), 1);
        c->addWidget(title("LEVEL", 190, Qt::AlignHCenter));
        c->addWidget(title("BOOST", 50, Qt::AlignHCenter));
        c->addWidget(title("OUTPUT", 140, Qt::AlignLeft));
        c->addWidget(title("SOLO", 34, Qt::AlignHCenter));
        c->addWidget(title("BYPASS", 48, Qt::AlignHCenter));
        c->addWidget(title("FX", 36, Qt::AlignHCenter));
        c->addWidget(columnSlot(22)); // remove
    }
    list->addWidget(columns);
    list->addWidget(line(Tokens::panelEdge()));
    return box;
}

QWidget* AppsSectionMainCard::buildArrangeRows()
{
    const auto apps = visibleApps(client_.status(), host_.mode());
    if (!host_.arranging() || apps.empty()) return nullptr;
    const auto order = ids(apps);
    const auto count = static_cast<std::int64_t>(apps.size());
    auto* box = new QWidget;
    auto* list = vbox(box, 0);
    for (std::size_t offset = 0; offset < apps.size(); ++offset) {
        const auto& app = apps[offset];
        if (offset > 0) list->addWidget(rowDivider());
        const bool selected = panelState_.selectedAppID() == app.id;
        const std::string id = app.id;
        const auto texts = arrangeRow(app, static_cast<std::int64_t>(offset) + 1, count);
        auto* row = new TappableSurface(selected ? Tokens::tintSoft() : Color{0, 0, 0, 0}, [this, id] {
            panelState_.setSelectedAppID(id);
        });
        if (selected) row->setLeadingBar(Tokens::tint());
        row->setObjectName(qs("arrange-" + id));
        auto* r = hbox(row, 11, {11, 8, 11, 8});
        auto* badge = label(std::to_string(offset + 1), Tokens::mono(11), selected ? Tokens::bg() : Tokens::tint());
        badge->setFixedSize(28, 28);
        badge->setAlignment(Qt::AlignCenter);
        badge->setAccessibleName(qs(texts.positionAccessibility));
        badge->setStyleSheet(QString("color: %1; background: %2; border: 1px solid %3; border-radius: 14px;")
                                 .arg(css(selected ? Tokens::bg() : Tokens::tint()),
                                      css(selected ? Tokens::tint() : Tokens::tintSoft()),
                                      css(withOpacity(Tokens::tint(), 0.38))));
        r->addWidget(badge);
        r->addWidget(makeAppIconTile(app.id, 34));
        auto* names = new QWidget;
        auto* n = vbox(names, 2);
        auto* name = kit::elidedLabel(app.displayName, Tokens::sans(13, FontWeight::medium), Tokens::text());
        name->setObjectName("arrange-name");
        name->setMinimumWidth(40);
        n->addWidget(name);
        n->addWidget(label(texts.statusLine, Tokens::sans(10.5), texts.playing ? Tokens::meterGreen() : Tokens::dim()));
        r->addWidget(names, 1);
        const auto move = [this, id, order](int kind) {
            panelState_.setSelectedAppID(id);
            if (kind == 0) client_.moveAppToTop(id, order);
            else client_.moveApp(id, order, kind);
        };
        for (const auto& [title, symbol, enabled, kind] :
             {std::tuple{"Top", "arrow.up.to.line", texts.canMoveUp, 0}, std::tuple{"Up", "arrow.up", texts.canMoveUp, -1},
              std::tuple{"Down", "arrow.down", texts.canMoveDown, 1}}) {
            const auto [help, accessible] = arrangeButtonTexts(title, enabled);
            ButtonLook look{title, symbol, enabled ? Tokens::text() : Tokens::faint(),
                            enabled ? Tokens::node() : withOpacity(Tokens::groove(), 0.55),
                            enabled ? Tokens::nodeEdge() : Tokens::panelEdge(), help, accessible, false};
            auto* b = pill(look, Tokens::sans(11, FontWeight::medium), 9, 7, 7);
            b->setObjectName(qs(std::string("move-") + title));
            b->setEnabled(enabled);
            const int k = kind;
            connect(b, &QPushButton::clicked, this, [move, k] { move(k); });
            r->addWidget(b);
        }
        auto* remove = glyph("xmark", 11, Tokens::dim());
        remove->setFixedSize(24, 28);
        remove->setObjectName("remove");
        setHelp(remove, texts.removeHelp, texts.removeAccessibility);
        const std::string name_ = app.displayName;
        connect(remove, &QToolButton::clicked, this, [this, id, name_] {
            // Its plug-in editors close before the application leaves the mixer.
            if (auto* editors = AudioUnitEditorCoordinator::shared())
                editors->closeEditors(client_.appConfig(id).chain.slots);
            client_.setAppVisible(id, name_, false);
        });
        r->addWidget(remove);
        list->addWidget(row);
    }
    return box;
}

void AppsSectionMainCard::refresh()
{
    const auto& status = client_.status();
    const auto apps = visibleApps(status, host_.mode());
    if (cardTitle_) cardTitle_->setText(qs(listTitle(host_.mode(), host_.arranging())));
    if (cardCount_) {
        cardCount_->setVisible(!apps.empty());
        cardCount_->setText(QString::number(apps.size()));
    }
    if (cardTop_) cardTop_->refresh();
    if (arrangeList_) arrangeList_->refresh();
    // While arranging, the rows give way to the arrange rows; a scroll target then finds none.
    refreshRows(host_.arranging() ? std::vector<AppLiveStatus>{} : apps);
}

void AppsSectionMainCard::refreshRows(const std::vector<AppLiveStatus>& apps)
{
    if (!rowList_) return;
    const auto& status = client_.status();
    const auto& config = client_.localConfig();
    const auto order = ids(apps);
    const auto count = static_cast<std::int64_t>(apps.size());
    std::string orderText;
    for (const auto& id : order) orderText += id + ",";
    std::map<std::string, QPointer<QWidget>> kept;
    for (std::size_t offset = 0; offset < apps.size(); ++offset) {
        const auto& app = apps[offset];
        const std::string id = app.id;
        auto it = holders_.find(id);
        auto* holder = it != holders_.end() ? static_cast<RowHolder*>(it->second.data()) : nullptr;
        if (!holder)
            holder = new RowHolder(id, [this, id](const std::vector<std::string>& items) { return dropOnRow(id, items); });
        const bool selected = panelState_.selectedAppID() == id;
        const bool open = panelState_.fxOpen().count(id) != 0;
        const std::string signature =
            rowSignature(app, status, config) + fmt::format("|{}{}{}{}{}|", lightMark(), selected, adaptiveCompact_,
                                                            open, count) + std::to_string(offset) + "|" + orderText;
        if (holder->signature != signature || !holder->row()) {
            AppRowInputs inputs;
            inputs.app = app;
            inputs.pinned = client_.appConfig(id).favorite;
            inputs.selected = selected;
            inputs.compact = adaptiveCompact_;
            inputs.canMoveToTop = inputs.canMoveUp = offset > 0;
            inputs.canMoveDown = static_cast<std::int64_t>(offset) + 1 < count;
            // Held by value: a row's menu may outlive the row.
            QPointer<TolvanClient> client(&client_);
            inputs.onMoveToTop = [client, id, order] {
                if (client) client->moveAppToTop(id, order);
            };
            inputs.onMoveUp = [client, id, order] {
                if (client) client->moveApp(id, order, -1);
            };
            inputs.onMoveDown = [client, id, order] {
                if (client) client->moveApp(id, order, 1);
            };
            QPointer<AppsSectionMainCard> self(this);
            inputs.onArrange = [self, id] {
                if (!self) return;
                self->panelState_.setSelectedAppID(id);
                self->host_.setArranging(true);
            };
            // In place when only its level, mute, texts or place changed, so
            // its widgets and the focus stay; laid out anew otherwise.
            if (!holder->row() || !updateAppRow(holder->row(), inputs))
                holder->setRow([&] { return appRowFactory()(inputs, client_, holder); });
            holder->signature = signature;
        }
        holder->setFirst(offset == 0);
        const int at = static_cast<int>(offset);
        if (rowLayout_->indexOf(holder) != at) {
            rowLayout_->removeWidget(holder);
            rowLayout_->insertWidget(at, holder);
        }
        kept[id] = holder;
        holders_.erase(id);
    }
    for (auto& [id, gone] : holders_) {
        if (!gone) continue;
        rowLayout_->removeWidget(gone);
        gone->hide();
        gone->setParent(nullptr);
        gone->deleteLater();
    }
    holders_ = std::move(kept);
}

} // namespace tolvan
