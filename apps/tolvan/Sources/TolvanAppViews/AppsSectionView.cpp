#include "TolvanAppViews/AppsSectionView.hpp"

#include "TolvanAppViews/AppIconTile.hpp"
#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"
#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/PanelRequests.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/SoundSettings.hpp"
#include "TolvanAppModel/SoundTrailClock.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

namespace tolvan {

using namespace panel;

AppsSectionView::AppsSectionView(TolvanClient& client, PanelState& panelState, std::function<void(const std::string&)> reveal,
                                 QWidget* parent)
    : PanelSection(parent), client_(client), panelState_(panelState), reveal_(std::move(reveal)),
      clock_(std::make_unique<SoundTrailClock>())
{
    orderMode_ = AppOrderModes::stored(UserDefaults::standard());
    sectionLayout()->setSpacing(12);
    // The search field stays while the list under it redraws, so typing keeps its focus.
    allAppsHeader_ = new QWidget;
    auto* header = vbox(allAppsHeader_, 6);
    auto* title = label(PanelTexts::audioAppsTitle, Tokens::sans(10, FontWeight::semibold), Tokens::faint());
    tracked(title, 1.2);
    header->addWidget(title);
    header->addWidget(label(PanelTexts::audioAppsIntro,
                            Tokens::sans(10.5), Tokens::dim(), true));
    searchField_ = new QLineEdit;
    searchField_->setObjectName("search-audio-apps");
    searchField_->setPlaceholderText(PanelTexts::searchPlaceholder);
    searchField_->setAccessibleName(PanelTexts::searchPlaceholder);
    searchField_->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
    searchField_->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: "
                                        "6px; padding: 4px 6px; }")
                                    .arg(css(Tokens::text()), css(Tokens::node()), css(Tokens::panelEdge())));
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        search_ = text.toStdString();
        Q_EMIT refreshRequested();
    });
    header->addWidget(searchField_);
    allAppsHeader_->setVisible(false);
    sectionLayout()->addWidget(allAppsHeader_);
    connect(clock_.get(), &SoundTrailClock::ticked, this, &AppsSectionView::refreshRequested);
}

AppsSectionView::~AppsSectionView() = default;

void AppsSectionView::setShowAllApps(bool value)
{
    if (showAllApps_ == value) return;
    showAllApps_ = value;
    allAppsHeader_->setVisible(value);
    if (value) client_.loadInstalledApps();
    Q_EMIT refreshRequested();
}

void AppsSectionView::setOrderMode(const std::string& raw)
{
    orderMode_ = raw;
    AppOrderModes::store(UserDefaults::standard(), raw);
    Q_EMIT refreshRequested();
}

void AppsSectionView::setArranging(bool value)
{
    arranging_ = value;
    Q_EMIT refreshRequested();
}

void AppsSectionView::setSearch(const std::string& text) { searchField_->setText(qs(text)); }

void AppsSectionView::reloadOrderMode()
{
    AppOrderModes::migrate(UserDefaults::standard());
    const auto stored = AppOrderModes::stored(UserDefaults::standard());
    if (stored == orderMode_) return;
    orderMode_ = stored;
    Q_EMIT refreshRequested();
}

QWidget* AppsSectionView::row(const std::string& id) const
{
    const auto it = holders_.find(id);
    return it == holders_.end() ? nullptr : it->second.data();
}

bool AppsSectionView::buttonHeld() const
{
    const QWidget* list = content();
    if (!list) return false;
    const auto buttons = list->findChildren<QAbstractButton*>();
    return std::any_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) { return b->isDown(); });
}

// The section redraws whole only between the mixer and the all-applications
// list, or for a new theme; the mixer's parts and rows redraw on their own.
std::string AppsSectionView::signature() const
{
    const auto& status = client_.status();
    std::string sig = fmt::format("{}|{}", Tokens::light ? "L" : "D", showAllApps_);
    if (!showAllApps_) return sig;
    sig += "|" + search_;
    for (const auto& r : allApps(client_.installedApps(), status, search_, client_.localConfig(), false).rows)
        sig += "|" + r.id + r.name + r.tag + r.actionTitle;
    sig += fmt::format("|h{}", client_.localConfig().hiddenAppIDs.size());
    return sig;
}

QWidget* AppsSectionView::build()
{
    if (showAllApps_) return buildAllAppsList();
    return buildMixerMode();
}

void AppsSectionView::revealInMyOrder(const std::string& id)
{
    setOrderMode("custom");
    QPointer<AppsSectionView> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self) self->panelState_.setScrollTargetID(id);
    });
}

void AppsSectionView::restored(const std::string& id)
{
    setShowAllApps(false);
    setOrderMode("custom");
    panelState_.setSelectedAppID(id);
    panelState_.setScrollTargetID(std::nullopt);
    lastScrollTarget_.reset();
    QPointer<AppsSectionView> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self) self->panelState_.setScrollTargetID(id);
    });
}

void AppsSectionView::scrollToTarget()
{
    const auto target = panelState_.scrollTargetID();
    if (!target) {
        lastScrollTarget_.reset();
        return;
    }
    if (target == lastScrollTarget_) return;
    lastScrollTarget_ = target;
    // The list may redraw first (a new order mode): look for the row after it.
    QPointer<AppsSectionView> self(this);
    QTimer::singleShot(0, this, [self, id = *target] {
        if (!self) return;
        if (self->reveal_) self->reveal_(id);
    });
}

// ---- Mixer mode: each part redraws on its own, and the list keeps its rows

namespace {

std::string lightMark() { return kit::paletteMark(); }

std::string chipsSignature(const std::vector<AppLiveStatus>& apps)
{
    std::string sig = lightMark();
    for (const auto& a : apps) sig += fmt::format("|{}\x1f{}\x1f{}", a.id, a.displayName, a.muted);
    return sig;
}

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

QWidget* AppsSectionView::buildMixerMode()
{
    auto* box = new QWidget;
    box->setObjectName("mixer");
    auto* column = vbox(box, 7);
    mixerParts_.clear();
    holders_.clear();
    const auto part = [&](std::function<std::string()> signature, std::function<QWidget*()> build) {
        auto* section = new FunctionSection(std::move(signature), std::move(build));
        column->addWidget(section);
        mixerParts_.emplace_back(section);
    };
    part([this] {
        std::string sig = lightMark();
        for (const auto& r : SoundTrail::rows(client_.status(), clock_->tick(), true))
            sig += "|" + r.id + "\x1f" + r.title + "\x1f" + r.detail + "\x1f" + r.actionTitle + "\x1f" + r.symbol;
        return sig;
    }, [this] { return buildTrail(); });
    part([this] { return chipsSignature(alertApps(client_.status(), wallNow())); }, [this] { return buildJustNow(); });
    part([this] { return chipsSignature(liveChipApps(client_.status(), wallNow())); }, [this] { return buildPlaying(); });
    part([this] {
        return fmt::format("{}|{}|{}|{}", lightMark(), static_cast<int>(mode()), arranging_,
                           showsClearSolo(client_.status()));
    }, [this] { return buildModeHeader(); });
    part([this] {
        const auto& status = client_.status();
        return lightMark() + "|" + soloBarText(status).value_or("-") + "|" + mainStageWarning(status).value_or("-") +
               "|" + incompleteSoloWarning(status).value_or("-");
    }, [this] { return buildSoloGroup(); });
    column->addWidget(buildMainCard());
    part([this] {
        const auto& status = client_.status();
        std::string sig = fmt::format("{}|{}|{}", lightMark(), static_cast<int>(mode()), arranging_);
        const auto order = ids(visibleApps(status, mode()));
        for (const auto& a : recordingApps(status, order)) sig += "|c" + a.id + "\x1f" + a.displayName;
        for (const auto& a : recentApps(status, order))
            sig += "|r" + a.id + "\x1f" + a.displayName + "\x1f" + recencyLabel(a.secondsSinceAudio);
        return sig;
    }, [this] { return buildDiscovery(); });
    return box;
}

void AppsSectionView::refreshContent()
{
    if (showAllApps_) return;
    for (const auto& section : mixerParts_)
        if (section) section->refresh();
    refreshMainCard();
    // Without the service the last status is stale: the rows stay in place,
    // dimmed and out of reach, until it answers again.
    if (QWidget* mixer = content()) {
        const bool live = client_.connected();
        if (mixer->isEnabled() != live) {
            mixer->setEnabled(live);
            if (live) {
                mixer->setGraphicsEffect(nullptr);
            } else {
                auto* dim = new QGraphicsOpacityEffect;
                dim->setOpacity(0.4);
                mixer->setGraphicsEffect(dim);
            }
        }
    }
}

QWidget* AppsSectionView::buildTrail()
{
    const auto& status = client_.status();
    const auto trail = SoundTrail::rows(status, clock_->tick(), true);
    if (!trail.empty()) {
        auto* strip = new panel::Surface(withOpacity(Tokens::node(), 0.55), 8);
        strip->setObjectName("sound-trail");
        strip->setAccessibleName(qs(SoundTrail::accessibility(trail.size())));
        auto* s = vbox(strip, 6, {10, 8, 10, 8});
        auto* heading = label(PanelTexts::trailHeading, Tokens::sans(10, FontWeight::semibold), Tokens::faint());
        tracked(heading, 1.2);
        s->addWidget(heading);
        for (const auto& r : trail) {
            auto* rowHost = new QWidget;
            auto* row = hbox(rowHost, 8);
            row->addWidget(symbolLabel(r.symbol, 11, Tokens::meterAmber(), 14));
            auto* texts = new QWidget;
            auto* t = vbox(texts, 1);
            t->addWidget(label(r.title, Tokens::sans(13, FontWeight::medium), Tokens::text()));
            auto* detail = label(r.detail, Tokens::sans(10.5), Tokens::dim(), true);
            detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 2 + 2);
            t->addWidget(detail);
            row->addWidget(texts, 1);
            if (r.action != SoundTrail::Action::none) {
                ButtonLook look{r.actionTitle, "", Tokens::bg(), Tokens::meterAmber(), std::nullopt, "", r.actionTitle, false};
                auto* button = pill(look, Tokens::sans(10.5, FontWeight::bold), 9, 4, 6);
                button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
                const auto rowCopy = r;
                connect(button, &QPushButton::clicked, this, [this, rowCopy] {
                    switch (rowCopy.action) {
                    case SoundTrail::Action::none: break;
                    case SoundTrail::Action::mute: client_.toggleMute(rowCopy.target, true); break;
                    case SoundTrail::Action::unmute: client_.toggleMute(rowCopy.target, false); break;
                    case SoundTrail::Action::alertVolume:
                        if (!SoundSettings::open()) client_.reportControlMessage(SoundSettings::missingText);
                        break;
                    case SoundTrail::Action::backToSpeakers:
                        client_.send(PanelRequests::backToSpeakers(rowCopy.target));
                        break;
                    }
                });
                row->addWidget(button);
            }
            s->addWidget(rowHost);
        }
        return strip;
    }

    return nullptr;
}

// A chip of the "JUST NOW" and "PLAYING" strips.
QWidget* AppsSectionView::chip(const AppLiveStatus& app, Color accent, bool draggable)
{
    const auto texts = chipTexts(app);
    const std::string id = app.id;
    auto* c = new Chip(id,
                       [this, id](const std::vector<std::string>& items) { return dropOnChip(id, items); },
                       draggable);
    c->setObjectName(qs((draggable ? "chip-" : "onset-") + id));
    c->setAttribute(Qt::WA_StyledBackground);
    const Color fill = app.muted ? withOpacity(Tokens::meterRed(), 0.14) : withOpacity(accent, 0.12);
    const Color stroke = app.muted ? withOpacity(Tokens::meterRed(), 0.5) : withOpacity(accent, 0.28);
    c->setStyleSheet(QString("#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                         .arg(c->objectName().replace('.', "\\."), css(fill), css(stroke)));
    auto* row = hbox(c, 0);
    auto* show = new QPushButton;
    show->setFlat(true);
    show->setStyleSheet("QPushButton { border: none; background: transparent; }");
    auto* sl = hbox(show, 5, {7, 4, 5, 4});
    auto* tile = makeAppIconTile(app.id, 18);
    sl->addWidget(tile);
    sl->addWidget(label(app.displayName, Tokens::sans(11, FontWeight::medium), app.muted ? Tokens::dim() : Tokens::text()));
    show->setMinimumSize(sl->sizeHint());
    setHelp(show, texts.showHelp, texts.showAccessibility);
    connect(show, &QPushButton::clicked, this, [this, id] {
        panelState_.setSelectedAppID(id);
        panelState_.setScrollTargetID(std::nullopt);
        QPointer<AppsSectionView> self(this);
        QTimer::singleShot(0, this, [self, id] {
            if (self) self->panelState_.setScrollTargetID(id);
        });
    });
    row->addWidget(show);
    auto* mute = glyph(texts.muteSymbol, 11, app.muted ? Tokens::meterRed() : accent);
    mute->setFixedSize(28, 28);
    mute->setObjectName("chip-mute");
    setHelp(mute, texts.muteHelp, texts.muteHelp);
    const bool muted = app.muted;
    connect(mute, &QToolButton::clicked, this, [this, id, muted] { client_.toggleMute(id, !muted); });
    row->addWidget(mute);
    return c;
}

QWidget* AppsSectionView::buildJustNow()
{
    const auto& status = client_.status();
    const auto alerts = alertApps(status, wallNow());
    if (!alerts.empty()) {
        auto* strip = new panel::Surface(withOpacity(Tokens::meterAmber(), 0.08), 8);
        strip->setObjectName("just-now");
        auto* s = vbox(strip, 6, {4, 4, 4, 4});
        auto* heading = label(PanelTexts::justNowHeading, Tokens::sans(10, FontWeight::semibold), Tokens::readable(Tokens::meterAmber()));
        tracked(heading, 1.2);
        s->addWidget(heading);
        std::vector<QWidget*> chips;
        for (const auto& a : alerts) chips.push_back(chip(a, Tokens::meterAmber(), false));
        s->addWidget(chipScroller(chips));
        return strip;
    }
    return nullptr;
}

QWidget* AppsSectionView::buildPlaying()
{
    const auto& status = client_.status();
    const auto live = liveChipApps(status, wallNow());
    if (!live.empty()) {
        auto* strip = new QWidget;
        strip->setObjectName("playing");
        auto* s = hbox(strip, 7, {4, 0, 4, 0});
        auto* heading = label(PanelTexts::playingHeading, Tokens::sans(10, FontWeight::semibold), Tokens::readable(Tokens::meterGreen()));
        tracked(heading, 0.7);
        s->addWidget(heading);
        heading->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        std::vector<QWidget*> chips;
        for (const auto& a : live) chips.push_back(chip(a, Tokens::meterGreen(), true));
        s->addWidget(chipScroller(chips), 1);
        return strip;
    }
    return nullptr;
}

// The header row: mode switch, Clear Solo, Arrange; or the arrange header.
QWidget* AppsSectionView::buildModeHeader()
{
    const auto& status = client_.status();
    const auto currentMode = mode();
    if (!arranging_) {
        auto* header = new QWidget;
        header->setObjectName("mode-header");
        auto* h = hbox(header, 9, {2, 0, 2, 0});
        auto* modes = new QWidget;
        modes->setObjectName("order-mode");
        modes->setFixedWidth(230);
        modes->setAccessibleName(PanelTexts::orderModeAccessibility);
        modes->setToolTip(PanelTexts::orderModeHelp);
        auto* ml = hbox(modes, 0);
        for (const auto& [raw, title] : {std::pair<std::string, const char*>{"live", "Live Apps"}, {"custom", "My Order"}}) {
            const bool on = AppOrderModes::fromStored(orderMode_) == AppOrderModes::fromStored(raw);
            auto* b = segment(title, on);
            b->setObjectName(qs("mode-" + raw));
            const std::string value = raw;
            connect(b, &QPushButton::clicked, this, [this, value] { setOrderMode(value); });
            ml->addWidget(b, 1);
        }
        h->addWidget(modes);
        h->addStretch(1);
        if (showsClearSolo(status)) {
            ButtonLook look{"Clear Solo", "xmark", Tokens::tint(), Tokens::tintSoft(), std::nullopt,
                            PanelTexts::clearSoloHelp, "Clear Solo", false};
            auto* b = pill(look, Tokens::sans(11, FontWeight::medium), 10, 6, 12);
            b->setObjectName("clear-solo");
            connect(b, &QPushButton::clicked, this, [this] { client_.setSoloApps({}); });
            h->addWidget(b);
        }
        ButtonLook arrange{"Arrange", "line.3.horizontal", Tokens::tint(), Tokens::tintSoft(),
                           withOpacity(Tokens::tint(), 0.38), PanelTexts::arrangeHelp,
                           "Arrange apps", false};
        auto* arrangeButton = pill(arrange, Tokens::sans(11, FontWeight::medium), 10, 6, 12);
        arrangeButton->setObjectName("arrange");
        connect(arrangeButton, &QPushButton::clicked, this, [this] { setArranging(true); });
        h->addWidget(arrangeButton);
        return header;
    } else {
        auto* header = new panel::Surface(Tokens::tintSoft(), 9, withOpacity(Tokens::tint(), 0.42), 1);
        header->setObjectName("arrange-header");
        auto* outer = hbox(header, 0, {2, 0, 2, 0});
        auto* inner = new QWidget;
        outer->addWidget(inner);
        auto* h = hbox(inner, 12, {12, 9, 12, 9});
        auto* texts = new QWidget;
        auto* t = vbox(texts, 2);
        auto* title = new QWidget;
        auto* tl = hbox(title, 4);
        tl->addWidget(symbolLabel("arrow.up.arrow.down", 10, Tokens::tint()));
        auto* titleText = label(PanelTexts::arrangeHeading, Tokens::sans(10, FontWeight::semibold), Tokens::tint());
        tracked(titleText, 0.9);
        tl->addWidget(titleText);
        tl->addStretch(1);
        t->addWidget(title);
        t->addWidget(label(arrangeSubtitle(currentMode), Tokens::sans(10.5), Tokens::dim(), true));
        h->addWidget(texts, 1);
        ButtonLook done{"Done", "", Tokens::bg(), Tokens::tint(), std::nullopt, "", PanelTexts::doneAccessibility, false};
        auto* doneButton = pill(done, Tokens::sans(11, FontWeight::medium), 14, 7, 12);
        doneButton->setObjectName("done-arranging");
        connect(doneButton, &QPushButton::clicked, this, [this] { setArranging(false); });
        h->addWidget(doneButton);
        return header;
    }

}

QWidget* AppsSectionView::buildSoloGroup()
{
    const auto& status = client_.status();
    if (const auto solo = soloBarText(status)) {
        auto* soloGroup = new QWidget;
        auto* group = vbox(soloGroup, 7);
        auto* bar = new panel::Surface(Tokens::signalSoft(), 9);
        bar->setObjectName("solo-bar");
        auto* b = hbox(bar, 9, {12, 8, 12, 8});
        b->addWidget(symbolLabel("speaker.wave.2.fill", 12, Tokens::signal()));
        auto* text = label(*solo, Tokens::sans(11, FontWeight::medium), Tokens::signal());
        text->setObjectName("solo-text");
        b->addWidget(text);
        b->addStretch(1);
        group->addWidget(bar);
        for (const auto& [warning, symbol] : {std::pair{mainStageWarning(status), "info.circle"},
                                              std::pair{incompleteSoloWarning(status), "exclamationmark.triangle.fill"}}) {
            if (!warning) continue;
            auto* w = new QWidget;
            w->setObjectName("solo-warning");
            auto* wl = hbox(w, 6, {12, 0, 12, 0});
            wl->addWidget(symbolLabel(symbol, 11, Tokens::meterAmber()), 0, Qt::AlignTop);
            wl->addWidget(label(*warning, Tokens::sans(10.5), Tokens::meterAmber(), true), 1);
            group->addWidget(w);
        }
        return soloGroup;
    }
    return nullptr;
}

// ---- The main card

QWidget* AppsSectionView::buildMainCard()
{
    auto* content = new QWidget;
    auto* list = vbox(content, 0);
    // The empty text, or the column header over the rows.
    cardTop_ = new FunctionSection(
        [this] {
            const auto apps = visibleApps(client_.status(), mode());
            return fmt::format("{}|{}|{}|{}|{}|{}", lightMark(), client_.connected(), static_cast<int>(mode()),
                               arranging_, apps.empty(),
                               columnHeaderCompact(client_.localConfig().ui.compactWindow, adaptiveCompact_));
        },
        [this] { return buildCardTop(); });
    list->addWidget(cardTop_);
    arrangeList_ = new FunctionSection(
        [this] {
            if (!arranging_) return std::string("-");
            const auto apps = visibleApps(client_.status(), mode());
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
    auto* card = sectionCard(listTitle(mode(), arranging_), 0, content);
    card->setObjectName("main-card");
    cardTitle_ = card->findChild<QLabel*>("card-title");
    cardCount_ = card->findChild<QLabel*>("card-count");
    return card;
}

QWidget* AppsSectionView::buildCardTop()
{
    const auto apps = visibleApps(client_.status(), mode());
    if (apps.empty()) {
        auto* empty = label(emptyListText(client_.connected(), mode()), Tokens::sans(10.5), Tokens::dim(), true);
        empty->setObjectName("empty-list");
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(18, 18, 18, 18);
        return empty;
    }
    if (arranging_) return nullptr;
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

QWidget* AppsSectionView::buildArrangeRows()
{
    const auto apps = visibleApps(client_.status(), mode());
    if (!arranging_ || apps.empty()) return nullptr;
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

void AppsSectionView::refreshMainCard()
{
    const auto& status = client_.status();
    const auto apps = visibleApps(status, mode());
    if (cardTitle_) cardTitle_->setText(qs(listTitle(mode(), arranging_)));
    if (cardCount_) {
        cardCount_->setVisible(!apps.empty());
        cardCount_->setText(QString::number(apps.size()));
    }
    if (cardTop_) cardTop_->refresh();
    if (arrangeList_) arrangeList_->refresh();
    // While arranging, the rows give way to the arrange rows; a scroll target then finds none.
    refreshRows(arranging_ ? std::vector<AppLiveStatus>{} : apps);
}

void AppsSectionView::refreshRows(const std::vector<AppLiveStatus>& apps)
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
            QPointer<AppsSectionView> self(this);
            inputs.onArrange = [self, id] {
                if (!self) return;
                self->panelState_.setSelectedAppID(id);
                self->setArranging(true);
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

QWidget* AppsSectionView::buildDiscovery()
{
    const auto& status = client_.status();
    if (mode() != AppOrderMode::live || arranging_) return nullptr;
    const auto order = ids(visibleApps(status, mode()));
    auto* box = new QWidget;
    auto* cards = vbox(box, 7);
    {
        const auto discovery = [&](const char* title, const std::vector<AppLiveStatus>& list, bool recording) {
            if (list.empty()) return;
            auto* inner = new QWidget;
            auto* l = vbox(inner, 0);
            for (const auto& app : list) {
                auto* row = new QWidget;
                auto* r = hbox(row, 10, {12, 8, 12, 8});
                r->addWidget(makeAppIconTile(app.id, 28));
                auto* names = new QWidget;
                auto* n = vbox(names, 2);
                n->addWidget(label(app.displayName, Tokens::sans(13, FontWeight::medium), Tokens::text()));
                const std::string detail = recording ? PanelTexts::recordingDetail
                                                     : "Used audio output " + recencyLabel(app.secondsSinceAudio) + " ago";
                n->addWidget(label(detail, Tokens::sans(10.5), Tokens::dim()));
                r->addWidget(names, 1);
                auto* show = textButton("Show", Tokens::signal(), Tokens::sans(11, FontWeight::medium));
                show->setAccessibleName(qs("Show " + app.displayName + " in My Order"));
                const std::string id = app.id;
                connect(show, &QPushButton::clicked, this, [this, id] { revealInMyOrder(id); });
                r->addWidget(show);
                l->addWidget(row);
            }
            cards->addWidget(sectionCard(title, static_cast<std::int64_t>(list.size()), inner));
        };
        discovery(PanelTexts::recordingTitle, recordingApps(status, order), true);
        discovery(PanelTexts::recentTitle, recentApps(status, order), false);
    }
    if (cards->count()) return box;
    delete box;
    return nullptr;
}

QWidget* AppsSectionView::buildAllAppsList()
{
    auto* box = new panel::Surface(Tokens::panel(), 10);
    box->setObjectName("all-apps");
    auto* column = vbox(box, 1);
    const auto model = allApps(client_.installedApps(), client_.status(), search_, client_.localConfig(), removedOnly_);
    auto* segments = new QWidget;
    segments->setAccessibleName("App list");
    auto* s = hbox(segments, 0, {8, 8, 8, 8});
    for (const auto& [title, value] : {std::pair{std::string("All apps"), false}, std::pair{model.removedSegment, true}}) {
        auto* b = segment(title, removedOnly_ == value);
        const bool v = value;
        connect(b, &QPushButton::clicked, this, [this, v] {
            removedOnly_ = v;
            invalidate();
            Q_EMIT refreshRequested();
        });
        s->addWidget(b, 1);
    }
    column->addWidget(segments);
    auto* intro = label(PanelTexts::allAppsIntro,
                        Tokens::sans(10.5), Tokens::dim(), true);
    intro->setContentsMargins(10, 8, 10, 8);
    column->addWidget(intro);
    for (const auto& r : model.rows) {
        auto* row = new QWidget;
        row->setObjectName(qs("all-" + r.id));
        auto* l = hbox(row, 8, {10, 6, 10, 6});
        row->setMinimumHeight(28);
        l->addWidget(makeAppIconTile(r.id, 32));
        auto* name = label(r.name, Tokens::sans(13, FontWeight::medium), Tokens::text());
        name->setToolTip(kit::toolTip(r.name));
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setMinimumWidth(60);
        l->addWidget(name, 1);
        if (!r.tag.empty()) l->addWidget(label(r.tag, Tokens::sans(10.5), r.tagSignal ? Tokens::signal() : Tokens::faint()));
        auto* action = textButton(r.actionTitle, r.action == AllAppsRow::Action::remove ? Tokens::meterRed() : Tokens::signal(),
                                  Tokens::sans(11, FontWeight::medium));
        action->setObjectName("all-action");
        setHelp(action, r.actionHelp, r.actionHelp);
        const auto rowCopy = r;
        QPointer<AppsSectionView> self(this);
        connect(action, &QPushButton::clicked, this, [this, rowCopy, self] {
            const bool visible = rowCopy.action != AllAppsRow::Action::remove;
            const std::string id = rowCopy.id;
            client_.setAppVisible(id, rowCopy.name, visible, visible ? TolvanClient::Action([self, id] {
                if (self) self->restored(id);
            }) : TolvanClient::Action());
        });
        l->addWidget(action);
        column->addWidget(row);
    }
    for (const auto& text : {model.emptyText, model.moreText}) {
        if (!text) continue;
        auto* l = label(*text, Tokens::sans(10.5), Tokens::faint(), true);
        l->setObjectName("all-apps-note");
        l->setAlignment(Qt::AlignCenter);
        l->setContentsMargins(0, 12, 0, 12);
        column->addWidget(l);
    }
    return box;
}

// ---- Drops and keyboard selection

bool AppsSectionView::dropOnRow(const std::string& target, const std::vector<std::string>& items)
{
    const auto newOrder = rowDrop(items, target, ids(visibleApps(client_.status(), mode())));
    if (!newOrder) return false;
    panelState_.setSelectedAppID(items.front());
    client_.setAppDisplayOrder(*newOrder);
    return true;
}

bool AppsSectionView::dropOnChip(const std::string& chipID, const std::vector<std::string>& items)
{
    const auto moving = chipDrop(items, chipID);
    if (!moving) return false;
    client_.reorderLiveChip(*moving, chipID);
    return true;
}

void AppsSectionView::selectFavorite(int n)
{
    if (auto id = favoriteShortcut(favorites(client_.status(), client_.localConfig(), mode()), n))
        panelState_.setSelectedAppID(*id);
}

void AppsSectionView::moveSelection(int step)
{
    if (auto id = movedSelection(ids(visibleApps(client_.status(), mode())), panelState_.selectedAppID(), step))
        panelState_.setSelectedAppID(*id);
}

} // namespace tolvan
