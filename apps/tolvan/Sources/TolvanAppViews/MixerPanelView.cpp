#include "TolvanAppViews/MixerPanelView.hpp"

#include "TolvanAppViews/AppRowView.hpp"

#include "TolvanAppModel/AppRowModel.hpp"

#include "TolvanAppViews/AuxiliaryWindowController.hpp"
#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/GlobalListeningView.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"
#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/SoundTrailClock.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvan {

// ---- Shared actions and the row factory

MixerPanelActions& MixerPanelActions::shared()
{
    static MixerPanelActions actions = [] {
        MixerPanelActions a;
        a.togglePin = [](QWidget* dismissing) { FloatingPanelController::shared().toggle(dismissing); };
        a.toggleFullScreen = [](QWidget* dismissing) { FloatingPanelController::shared().toggleFullScreen(dismissing); };
        a.showWindow = [](AuxiliaryDestination d) { AuxiliaryWindowController::shared().show(d); };
        a.openURL = [](const std::string& url) {
            const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
            if (parsed.isValid() && !parsed.scheme().isEmpty()) QDesktopServices::openUrl(parsed);
        };
        a.accessibilityTrusted = [] { return false; };
        a.globalListeningView = [](QWidget* parent) -> QWidget* {
            if (!AppShared::client) return new QWidget(parent);
            return new GlobalListeningView(*AppShared::client, parent);
        };
        return a;
    }();
    return actions;
}

namespace {

// The shared window vocabulary; the panel keeps its own label, surface and
// button looks where they differ.
using kit::css;
using kit::hbox;
using kit::label;
using kit::popMenu;
using kit::qs;
using kit::setHelp;
using kit::symbolIcon;
using kit::symbolLabel;
using kit::vbox;
using kit::withOpacity;

// A pill button: text with a leading symbol on a rounded fill with a thin outline.
QPushButton* pill(const ButtonLook& look, const FontSpec& spec, int hpad, int vpad, int radius,
                  std::optional<std::string> text = std::nullopt)
{
    auto* b = new QPushButton(qs(text.value_or(look.text)).replace('&', "&&"));
    b->setFont(tolvan::font(spec));
    if (!look.symbol.empty()) {
        b->setIcon(symbolIcon(look.symbol, 12, look.foreground));
        b->setIconSize(QSize(12, 12));
    }
    const QString border = look.stroke ? QString("1px solid %1").arg(css(*look.stroke)) : QString("none");
    b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: %3; border-radius: %4px;"
                             " padding: %5px %6px; min-height: 0px; }"
                             "QPushButton:pressed { padding-top: %7px; }"
                             "QPushButton:disabled { color: %1; }")
                         .arg(css(look.foreground), css(look.fill), border)
                         .arg(radius)
                         .arg(vpad)
                         .arg(hpad)
                         .arg(vpad + 1));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    setHelp(b, look.help, look.accessibility);
    return b;
}

// A glyph in a 22-point well that lights on hover (and while active).
QToolButton* glyph(const std::string& symbol, int size, Color tint, bool active = false)
{
    auto* b = new QToolButton;
    b->setIcon(symbolIcon(symbol, size, tint));
    b->setIconSize(QSize(size, size));
    b->setFixedSize(22, 22);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    const Color hover = Tokens::light ? Color{0, 0, 0, 0.04} : Color{1, 1, 1, 0.05};
    b->setStyleSheet(QString("QToolButton { border: none; border-radius: 6px; background: %1; }"
                             "QToolButton:hover { background: %2; }")
                         .arg(active ? css(Tokens::signalSoft()) : QString("transparent"),
                              active ? css(Tokens::signalSoft()) : css(hover)));
    return b;
}

QFrame* line(Color color, int height = 1)
{
    auto* f = new QFrame;
    f->setFixedHeight(height);
    f->setStyleSheet(QString("background: %1; border: none;").arg(css(color)));
    return f;
}

// A rounded surface painted by its owner, so children keep their own looks.
class Surface : public QWidget {
public:
    Surface(Color fill, double radius, std::optional<Color> stroke = std::nullopt, double strokeWidth = 1,
            QWidget* parent = nullptr)
        : QWidget(parent), fill_(fill), radius_(radius), stroke_(stroke), strokeWidth_(strokeWidth)
    {
    }
    void setLeadingBar(std::optional<Color> bar) { bar_ = bar; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const double inset = stroke_ ? strokeWidth_ / 2 : 0;
        path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
        p.fillPath(path, qColor(fill_));
        if (bar_) p.fillRect(QRect(0, 0, 3, height()), qColor(*bar_));
        if (stroke_) p.strokePath(path, QPen(qColor(*stroke_), strokeWidth_));
    }

private:
    Color fill_;
    double radius_;
    std::optional<Color> stroke_;
    double strokeWidth_;
    std::optional<Color> bar_;
};

// The closed look of a device menu: the name and an up-down chevron.
QPushButton* deviceMenuButton(const std::string& name, const std::string& accessible,
                              std::function<std::vector<StableMenuEntry>()> entries,
                              std::function<void(const std::string&)> onSelect)
{
    auto* b = new QPushButton;
    auto* layout = hbox(b, 6, {9, 5, 9, 5});
    auto* text = label(name, Tokens::sans(11, FontWeight::medium), Tokens::text());
    text->setMinimumWidth(20);
    layout->addWidget(text, 1);
    layout->addWidget(symbolLabel("chevron.up.chevron.down", 8, Tokens::faint()));
    b->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 7px; }")
                         .arg(css(Tokens::node()), css(Tokens::panelEdge())));
    b->setMinimumHeight(text->sizeHint().height() + 10);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAccessibleName(qs(accessible));
    QObject::connect(b, &QPushButton::clicked, b, [b, entries, onSelect] { popMenu(b, entries(), onSelect); });
    return b;
}

// A card: title, optional count badge, a divider, the content.
QWidget* sectionCard(const std::string& title, std::optional<std::int64_t> count, QWidget* content)
{
    auto* card = new Surface(Tokens::panel(), 12, Tokens::light ? Color{0, 0, 0, 0.06} : Color{1, 1, 1, 0.06}, 1);
    auto* column = vbox(card, 0);
    auto* header = new QWidget;
    auto* h = hbox(header, 7, {12, 6, 12, 5});
    auto* t = label(title, Tokens::sans(10, FontWeight::semibold), Tokens::faint());
    QFont f = t->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    t->setFont(f);
    h->addWidget(t);
    if (count) {
        auto* badge = label(std::to_string(*count), Tokens::mono(10), Tokens::faint());
        badge->setObjectName("card-count");
        badge->setStyleSheet(QString("color: %1; background: %2; border-radius: 7px; padding: 1px 5px;")
                                 .arg(css(Tokens::faint()), css(Tokens::node())));
        h->addWidget(badge);
    }
    h->addStretch(1);
    column->addWidget(header);
    column->addWidget(line(Tokens::panelEdge()));
    column->addWidget(content);
    card->setObjectName(qs("card:" + title));
    return card;
}

QFrame* rowDivider() { return line(withOpacity(Tokens::bg(), 0.5)); }

void tracked(QLabel* l, double spacing)
{
    QFont f = l->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    l->setFont(f);
}

// An application's tile until its icon is drawn: the first letter of its
// name on a coloured square.
QLabel* letterTile(const std::string& name, int size, Color fill)
{
    auto* tile = label(name.empty() ? std::string("?") : QString::fromStdString(name).left(1).toStdString(),
                       Tokens::sans(size * 0.45, FontWeight::semibold), Tokens::bg());
    tile->setAlignment(Qt::AlignCenter);
    tile->setFixedSize(size, size);
    tile->setStyleSheet(QString("color: %1; background: %2; border-radius: %3px;")
                            .arg(css(Tokens::bg()), css(fill))
                            .arg(size / 5));
    return tile;
}

// The plain stand-in for an application's row: its tile, name and state.
[[maybe_unused]] QWidget* plainAppRow(const AppRowInputs& in, TolvanClient& client, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName("plain-row");
    auto* layout = hbox(row, 10, {12, 7, 12, 7});
    // Columns line up with the header's: the leading cells come first.
    if (!in.compact) layout->addSpacing(22 + 6 + 22 - 4);
    auto* tile = letterTile(in.app.displayName, 28, in.app.isPlayingAudio ? Tokens::meterGreen() : Tokens::faint());
    layout->addWidget(tile);
    auto* texts = new QWidget;
    auto* column = vbox(texts, 1);
    auto* name = label(in.app.displayName, Tokens::sans(13, FontWeight::medium), Tokens::text());
    name->setObjectName("row-name");
    column->addWidget(name);
    std::vector<std::string> facts;
    facts.push_back(in.app.isPlayingAudio ? "Playing" : (in.app.isRunning ? "Running" : "Not running"));
    if (in.app.muted) facts.push_back("Muted");
    facts.push_back(fmt::format("Volume {}%", roundedInteger(in.app.volume * 100)));
    if (in.app.engaged) facts.push_back("Controlled");
    std::string state;
    for (std::size_t i = 0; i < facts.size(); ++i) state += (i ? " \u00b7 " : "") + facts[i];
    auto* detail = label(state, Tokens::sans(10.5), in.app.muted ? Tokens::meterRed() : Tokens::dim());
    detail->setObjectName("row-state");
    column->addWidget(detail);
    layout->addWidget(texts, 1);
    const auto look = chipTexts(in.app);
    auto* mute = glyph(look.muteSymbol, 12, in.app.muted ? Tokens::meterRed() : Tokens::dim());
    setHelp(mute, look.muteHelp, look.muteHelp);
    const std::string id = in.app.id;
    const bool muted = in.app.muted;
    QPointer<TolvanClient> c(&client);
    QObject::connect(mute, &QToolButton::clicked, mute, [c, id, muted] {
        if (c) c->toggleMute(id, !muted);
    });
    layout->addWidget(mute);
    if (in.selected) {
        row->setAttribute(Qt::WA_StyledBackground);
        row->setStyleSheet(QString("QWidget#plain-row { background: %1; }").arg(css(Tokens::signalSoft())));
    }
    return row;
}

// A row that takes dropped bundle identifiers.
class DropRow : public QWidget {
public:
    explicit DropRow(std::function<bool(const std::vector<std::string>&)> onDrop, QWidget* parent = nullptr)
        : QWidget(parent), onDrop_(std::move(onDrop))
    {
        setAcceptDrops(true);
    }
    static std::vector<std::string> items(const QMimeData* data)
    {
        std::vector<std::string> out;
        if (!data || !data->hasText()) return out;
        for (const auto& piece : data->text().split('\n', Qt::SkipEmptyParts)) out.push_back(piece.trimmed().toStdString());
        return out;
    }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (e->mimeData()->hasText()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override
    {
        if (onDrop_(items(e->mimeData())))
            e->acceptProposedAction();
        else
            e->ignore();
    }

private:
    std::function<bool(const std::vector<std::string>&)> onDrop_;
};

// A chip that drags its application's identifier as plain text.
class Chip : public DropRow {
public:
    Chip(std::string id, std::function<bool(const std::vector<std::string>&)> onDrop, bool draggable)
        : DropRow(std::move(onDrop)), id_(std::move(id)), draggable_(draggable)
    {
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        press_ = e->position().toPoint();
        QWidget::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!draggable_ || !(e->buttons() & Qt::LeftButton) ||
            (e->position().toPoint() - press_).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setText(qs(id_));
        drag->setMimeData(data);
        drag->exec(Qt::MoveAction);
    }

private:
    std::string id_;
    bool draggable_;
    QPoint press_;
};

// The grip's square: corner mark, hover look, and the drag in screen points.
class ResizeGrip : public QWidget {
public:
    explicit ResizeGrip(std::shared_ptr<ResizeGripTracker> tracker) : tracker_(std::move(tracker))
    {
        setFixedSize(26, 26);
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
        setToolTip("Drag to resize Tolvan. Double-click to fit the audio apps on screen.");
        setAccessibleName("Resize Tolvan or fit to apps");
        setAccessibleDescription("Drag to resize. Double-click or press to fit the current audio apps.");
        setCursor(Qt::SizeFDiagCursor);
    }
    ~ResizeGrip() override { tracker_->leftWindow(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const bool hover = underMouse();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4), 6, 6);
        p.fillPath(path, qColor(hover ? Tokens::signalSoft() : Tokens::node()));
        p.strokePath(path, QPen(qColor(hover ? withOpacity(Tokens::signal(), 0.45) : Tokens::panelEdge()), 0.8));
        QPen pen(qColor(hover ? Tokens::signal() : Tokens::dim()), 1.4);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const QRectF mark((width() - 11) / 2.0, (height() - 11) / 2.0, 11, 11);
        for (double f : {0.0, 0.4, 0.8})
            p.drawLine(QPointF(mark.left() + f * mark.width(), mark.bottom()),
                       QPointF(mark.right(), mark.top() + f * mark.height()));
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        const auto g = e->globalPosition();
        tracker_->press(g.x(), -g.y(), 1);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        const auto g = e->globalPosition();
        tracker_->press(g.x(), -g.y(), 2);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        const auto g = e->globalPosition();
        tracker_->drag(g.x(), -g.y());
    }
    void mouseReleaseEvent(QMouseEvent*) override { tracker_->release(); }
    void hideEvent(QHideEvent*) override { tracker_->leftWindow(); }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QWidget::event(e);
    }

private:
    std::shared_ptr<ResizeGripTracker> tracker_;
};

double wallNow() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace

AppRowFactory& appRowFactory()
{
    static AppRowFactory factory = makeAppRow;
    return factory;
}

// ---- The panel

MixerPanelView::MixerPanelView(TolvanClient& client, QWidget* parent)
    : QWidget(parent), client_(client), panelState_(PanelState::shared()), grip_(std::make_shared<ResizeGripTracker>())
{
    setObjectName("tolvan.mixer-panel");
    orderMode_ = AppOrderModes::stored(UserDefaults::standard());
    clock_ = std::make_unique<SoundTrailClock>();

    layout_ = vbox(this, 0);
    for (Part part : {Part::banners, Part::header}) {
        parts_[part] = new QWidget;
        layout_->addWidget(parts_[part]);
    }
    layout_->addWidget(line(Tokens::panelEdge()));
    parts_[Part::notice] = new QWidget;
    layout_->addWidget(parts_[Part::notice]);

    scroll_ = new QScrollArea;
    scroll_->setObjectName("panel-body");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet("QScrollArea, #panel-body-content { background: transparent; }");
    auto* body = new QWidget;
    body->setObjectName("panel-body-content");
    // Never shorter than it wants to be: when the panel is short, or a row's
    // effects strip opens, the list scrolls and every row keeps its height.
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    bodyLayout_ = vbox(body, 12, {10, 10, 10, 10});
    parts_[Part::system] = new QWidget;
    bodyLayout_->addWidget(parts_[Part::system]);

    // The search field stays while the list under it redraws, so typing keeps its focus.
    allAppsHeader_ = new QWidget;
    auto* header = vbox(allAppsHeader_, 6);
    auto* title = label("AUDIO APPS", Tokens::sans(10, FontWeight::semibold), Tokens::faint());
    tracked(title, 1.2);
    header->addWidget(title);
    header->addWidget(label("Playback apps stay available whether silent or active. Microphone-only utilities "
                            "stay out.",
                            Tokens::sans(10.5), Tokens::dim(), true));
    searchField_ = new QLineEdit;
    searchField_->setObjectName("search-audio-apps");
    searchField_->setPlaceholderText("Search audio apps");
    searchField_->setAccessibleName("Search audio apps");
    searchField_->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
    searchField_->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: "
                                        "6px; padding: 4px 6px; }")
                                    .arg(css(Tokens::text()), css(Tokens::node()), css(Tokens::panelEdge())));
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        search_ = text.toStdString();
        scheduleRefresh();
    });
    header->addWidget(searchField_);
    bodyLayout_->addWidget(allAppsHeader_);
    parts_[Part::apps] = new QWidget;
    bodyLayout_->addWidget(parts_[Part::apps]);
    bodyLayout_->addStretch(1);
    scroll_->setWidget(body);
    layout_->addWidget(scroll_, 1);

    if (const auto& updateBar = MixerPanelActions::shared().updateBar) layout_->addWidget(updateBar(this));
    layout_->addWidget(line(Tokens::panelEdge()));
    parts_[Part::footer] = new QWidget;
    layout_->addWidget(parts_[Part::footer]);

    connect(&client_, &TolvanClient::changed, this, &MixerPanelView::scheduleRefresh);
    connect(&panelState_, &PanelState::changed, this, [this] {
        scheduleRefresh();
        scrollToTarget();
    });
    connect(clock_.get(), &SoundTrailClock::ticked, this, &MixerPanelView::scheduleRefresh);
    installShortcuts();
    refreshNow();
}

MixerPanelView::~MixerPanelView() = default;

void MixerPanelView::setResizeActions(std::optional<ResizeGripTracker::Actions> actions)
{
    resizeActions_ = actions;
    grip_->setActions(std::move(actions));
    signatures_.erase(Part::footer);
    scheduleRefresh();
}

void MixerPanelView::setAdaptiveCompact(bool compact)
{
    if (adaptiveCompact_ == compact) return;
    adaptiveCompact_ = compact;
    scheduleRefresh();
}

void MixerPanelView::setShowAllApps(bool value)
{
    if (showAllApps_ == value) return;
    showAllApps_ = value;
    if (value) client_.loadInstalledApps();
    scheduleRefresh();
}

void MixerPanelView::setOrderMode(const std::string& raw)
{
    orderMode_ = raw;
    AppOrderModes::store(UserDefaults::standard(), raw);
    scheduleRefresh();
}

void MixerPanelView::setArranging(bool value)
{
    arranging_ = value;
    scheduleRefresh();
}

void MixerPanelView::setSearch(const std::string& text) { searchField_->setText(qs(text)); }

void MixerPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    AppOrderModes::migrate(UserDefaults::standard());
    const auto stored = AppOrderModes::stored(UserDefaults::standard());
    if (stored != orderMode_) {
        orderMode_ = stored;
        scheduleRefresh();
    }
}

void MixerPanelView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), qColor(Tokens::bg()));
}

void MixerPanelView::scheduleRefresh()
{
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] { refreshNow(); });
}

void MixerPanelView::refreshPart(Part part, const std::string& signature, const std::function<QWidget*()>& build)
{
    auto it = signatures_.find(part);
    if (it != signatures_.end() && it->second == signature) return;
    signatures_[part] = signature;
    QWidget* fresh = build();
    QWidget* old = parts_[part];
    QLayout* owner = (part == Part::system || part == Part::apps) ? static_cast<QLayout*>(bodyLayout_) : layout_;
    if (old) {
        owner->replaceWidget(old, fresh);
        // Out of the tree at once (a search for a row must not find the old
        // one), deleted later (a button of it may be running its click).
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    parts_[part] = fresh;
}

void MixerPanelView::refreshNow()
{
    refreshQueued_ = false;
    const auto& status = client_.status();
    const bool full = panelState_.fullScreen();
    layout_->setContentsMargins(0, 0, 0, 0);
    // In full screen the panel keeps a centred column at most 1280 points wide.
    if (full && width() > 1280) {
        const int side = (width() - 1280) / 2;
        layout_->setContentsMargins(side, 0, side, 0);
    }
    scroll_->verticalScrollBar()->setEnabled(!panelState_.faderDragging());

    const std::string light = Tokens::light ? "L" : "D";
    refreshPart(Part::banners,
                fmt::format("{}|{}|{}|{}", light, client_.connected(), repairing_,
                            errorBannerMessage(client_.lastError(), status.apps) + "|" + client_.lastError()),
                [this] { return buildBanners(); });
    refreshPart(Part::header,
                fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}", light, client_.connected(), status.anyEngaged,
                            status.engagedCount, status.outputMuted, status.manualDuckOn,
                            isBypassed(client_.pendingBypassTarget(), status.stageMode),
                            bypassConsequence(status) ? bypassConsequence(status)->text : "",
                            fmt::format("{}{}", client_.localConfig().ui.pinned, full)),
                [this] { return buildHeader(); });
    const auto removed = client_.removedApp();
    refreshPart(Part::notice, light + (removed ? removed->id + "|" + removed->name : std::string()),
                [this] { return buildNotice(); });
    const auto out = systemOutput(status, client_.pendingOutputUID(), client_.localConfig().superVolumeKeys,
                                  MixerPanelActions::shared().accessibilityTrusted
                                      ? MixerPanelActions::shared().accessibilityTrusted()
                                      : false);
    const auto input = inputMenu(status);
    const auto effects = soundEffectsMenu(status);
    std::string systemSig = fmt::format("{}|{}|{}|{:.3f}|{}|{}|{}|{}|{}|{}|{}", light, adaptiveCompact_, out.readout,
                                        out.volume, out.faderDisabled, out.menu.selectedName, out.menu.devices.size(),
                                        out.sampleRate.value_or(""), out.switching.value_or(""),
                                        out.volumeKeyTitle.value_or(""), input.selectedName);
    systemSig += "|" + effects.selectedName + fmt::format("|{}", input.devices.size());
    for (const auto& d : out.menu.devices) systemSig += "|" + d.id + d.name;
    // A fader being dragged is never rebuilt under the pointer.
    if (!panelState_.faderDragging()) refreshPart(Part::system, systemSig, [this] { return buildSystem(); });
    allAppsHeader_->setVisible(showAllApps_);
    // Rows are never rebuilt under a fader being dragged, a row being dragged,
    // an open menu or a button held down (its click would be lost); the next
    // change after it redraws them.
    const auto buttonHeld = [this] {
        const QPointer<QWidget>& apps = parts_[Part::apps];
        if (!apps) return false;
        const auto buttons = apps->findChildren<QAbstractButton*>();
        return std::any_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) { return b->isDown(); });
    };
    if (!panelState_.faderDragging() && !rowDragInProgress() && QApplication::activePopupWidget() == nullptr &&
        !buttonHeld())
        refreshPart(Part::apps, appsSignature(), [this] { return buildApps(); });
    const auto scenes = sceneEntries(client_.quickConfigs(), client_.configNames());
    std::string footerSig = fmt::format("{}|{}|{}|{}|{}|{}", light, showAllApps_, anySmartOn(client_.localConfig().smart),
                                        client_.localConfig().globalListening.changesAudio(), status.stageMode,
                                        resizeActions_.has_value());
    for (const auto& e : scenes) footerSig += "|" + e.id;
    refreshPart(Part::footer, footerSig, [this] { return buildFooter(); });
}

std::string MixerPanelView::appsSignature() const
{
    const auto& status = client_.status();
    const double tick = clock_->tick();
    std::string sig = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", Tokens::light ? "L" : "D", showAllApps_, orderMode_,
                                  arranging_, client_.connected(), adaptiveCompact_, search_,
                                  panelState_.selectedAppID().value_or(""));
    if (showAllApps_) {
        for (const auto& r : allApps(client_.installedApps(), status, search_, client_.localConfig(), false).rows)
            sig += "|" + r.id + r.name + r.tag + r.actionTitle;
        sig += fmt::format("|h{}", client_.localConfig().hiddenAppIDs.size());
        return sig;
    }
    for (const auto& a : status.apps)
        sig += fmt::format("|{}:{}:{}:{}:{}:{}:{}:{}:{}", a.id, a.displayName, a.isPlayingAudio, a.muted,
                           roundedInteger(a.volume * 100), a.engaged, a.displayRank.value_or(-1),
                           a.isCapturingAudio.value_or(false), a.isRunning);
    // What each row shows, and which rows have their effects open.
    for (const auto& a : visibleApps(status, mode()))
        sig += "|R" + rowSignature(a, status, client_.localConfig()) +
               (panelState_.fxOpen().count(a.id) ? "|x" : "");
    for (const auto& r : SoundTrail::rows(status, tick, true)) sig += "|t" + r.id + r.detail + r.actionTitle;
    for (const auto& a : alertApps(status, wallNow())) sig += "|j" + a.id;
    if (status.soloAppIDs) {
        sig += "|s";
        for (const auto& id : *status.soloAppIDs) sig += id + ",";
    }
    if (status.soloUnmutedAppIDs)
        for (const auto& id : *status.soloUnmutedAppIDs) sig += "u" + id;
    for (const auto& a : recentApps(status, ids(visibleApps(status, mode()))))
        sig += "|r" + a.id + recencyLabel(a.secondsSinceAudio);
    return sig;
}

// ---- Banners

QWidget* MixerPanelView::buildBanners()
{
    auto* box = new QWidget;
    auto* column = vbox(box, 0);
    if (!client_.connected()) {
        auto* banner = new Surface(withOpacity(Tokens::meterAmber(), 0.12), 0);
        banner->setObjectName("offline-banner");
        banner->setAccessibleName(BannerTexts::offlineAccessibility);
        auto* row = hbox(banner, 9, {12, 9, 12, 9});
        row->addWidget(symbolLabel("bolt.horizontal.circle.fill", 14, Tokens::meterAmber()), 0, Qt::AlignTop);
        auto* texts = new QWidget;
        auto* t = vbox(texts, 2);
        t->addWidget(label(BannerTexts::offlineTitle, Tokens::sans(11.5, FontWeight::semibold), Tokens::text()));
        t->addWidget(label(BannerTexts::offlineBody, Tokens::sans(10.5), Tokens::dim(), true));
        row->addWidget(texts, 1);
        ButtonLook look{repairing_ ? "Repairing\u2026" : "Repair", "", Tokens::bg(),
                        repairing_ ? Tokens::faint() : Tokens::meterAmber(), std::nullopt, BannerTexts::offlineHelp, "", false};
        auto* repair = pill(look, Tokens::sans(11, FontWeight::semibold), 12, 5, 6);
        repair->setObjectName("repair");
        repair->setEnabled(!repairing_);
        connect(repair, &QPushButton::clicked, this, [this] { this->repair(); });
        row->addWidget(repair, 0, Qt::AlignTop);
        column->addWidget(banner);
        column->addWidget(line(withOpacity(Tokens::meterAmber(), 0.35)));
    }
    const auto message = errorBannerMessage(client_.lastError(), client_.status().apps);
    if (!message.empty()) {
        auto* banner = new Surface(withOpacity(Tokens::meterRed(), 0.13), 0);
        banner->setObjectName("error-banner");
        banner->setAccessibleName(qs("Tolvan error: " + message));
        auto* row = hbox(banner, 8, {12, 9, 12, 9});
        row->addWidget(symbolLabel("exclamationmark.triangle.fill", 13, Tokens::meterRed()), 0, Qt::AlignTop);
        auto* text = label(message, Tokens::sans(11.5, FontWeight::medium), Tokens::text(), true);
        text->setObjectName("error-message");
        row->addWidget(text, 1);
        if (!client_.lastError().empty()) {
            auto* dismiss = glyph("xmark", 10, Tokens::dim());
            dismiss->setObjectName("dismiss-error");
            setHelp(dismiss, "Dismiss", "Dismiss error");
            connect(dismiss, &QToolButton::clicked, this, [this] { client_.dismissError(); });
            row->addWidget(dismiss, 0, Qt::AlignTop);
        }
        column->addWidget(banner);
        column->addWidget(line(withOpacity(Tokens::meterRed(), 0.35)));
    }
    return box;
}

void MixerPanelView::repair()
{
    if (repairing_) return;
    repairing_ = true;
    scheduleRefresh();
    kit::repairServiceInBackground(this, [this] {
        QTimer::singleShot(400, this, [this] {
            client_.refresh();
            repairing_ = false;
            scheduleRefresh();
        });
    });
}

// ---- Header

QWidget* MixerPanelView::buildHeader()
{
    const auto& status = client_.status();
    const bool bypassed = isBypassed(client_.pendingBypassTarget(), status.stageMode);
    auto* header = new Surface(bypassed ? Tokens::signalSoft() : Color{0, 0, 0, 0}, 0);
    header->setObjectName("header");
    auto* column = vbox(header, 2, {0, 0, 0, 0});
    auto* rowHost = new QWidget;
    auto* row = hbox(rowHost, 11, {14, 12, 14, 12});

    const auto pinned = pinLook(client_.localConfig().ui.pinned);
    auto* pin = glyph(pinned.symbol, 13, pinned.foreground, pinned.active);
    {
        // The pin glyph always leans 45 degrees.
        QImage image = symbolImage(pinned.symbol, 13, qColor(pinned.foreground));
        QImage turned(image.size(), QImage::Format_ARGB32_Premultiplied);
        turned.fill(Qt::transparent);
        QPainter p(&turned);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(image.width() / 2.0, image.height() / 2.0);
        p.rotate(45);
        p.drawImage(QPointF(-image.width() / 2.0, -image.height() / 2.0), image);
        p.end();
        pin->setIcon(QIcon(QPixmap::fromImage(turned)));
    }
    pin->setObjectName("pin");
    setHelp(pin, pinned.help, pinned.accessibility);
    connect(pin, &QToolButton::clicked, this, [] {
        if (auto& a = MixerPanelActions::shared(); a.togglePin) a.togglePin(QApplication::activeWindow());
    });
    row->addWidget(pin);
    const auto full = fullScreenLook(panelState_.fullScreen());
    auto* fullButton = glyph(full.symbol, 12, full.foreground, full.active);
    fullButton->setObjectName("full-screen");
    setHelp(fullButton, full.help, full.accessibility);
    connect(fullButton, &QToolButton::clicked, this, [] {
        if (auto& a = MixerPanelActions::shared(); a.toggleFullScreen) a.toggleFullScreen(QApplication::activeWindow());
    });
    row->addWidget(fullButton);

    auto* title = label("Tolvan", Tokens::display(21), Tokens::text());
    tracked(title, -0.2);
    row->addWidget(title);

    const auto pillState = statusPill(client_.connected(), status);
    auto* statusBox = new Surface(Tokens::node(), 11, Tokens::panelEdge(), 0.5);
    statusBox->setObjectName("status-pill");
    statusBox->setAccessibleName(qs("Tolvan status: " + pillState.text));
    auto* pillRow = hbox(statusBox, 7, {9, 5, 11, 5});
    auto* dot = new QLabel;
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QString("background: %1; border-radius: 3px;").arg(css(pillState.dot)));
    pillRow->addWidget(dot);
    auto* pillText = label(pillState.text, Tokens::sans(11.5), Tokens::text());
    pillText->setObjectName("status-text");
    pillRow->addWidget(pillText);
    row->addWidget(statusBox);
    row->addStretch(1);

    if (status.manualDuckOn) {
        ButtonLook duck{"DUCKED", "", Tokens::bg(), Tokens::signal(), std::nullopt,
                        "Everything is eased down so you can talk (Ctrl-Opt-Cmd-D). Click to restore.", "DUCKED", false};
        auto* badge = pill(duck, Tokens::sans(10.5, FontWeight::bold), 10, 4, 6);
        badge->setObjectName("ducked");
        connect(badge, &QPushButton::clicked, this, [this] { client_.send(TolvanRequest::SetManualDuck{false}); });
        row->addWidget(badge);
    }
    const auto mute = muteAllLook(status.outputMuted);
    auto* muteButton = pill(mute, Tokens::sans(10.5, FontWeight::bold), 10, 6, 7);
    muteButton->setObjectName("mute-all");
    const bool muted = status.outputMuted;
    connect(muteButton, &QPushButton::clicked, this, [this, muted] { client_.toggleOutputMute(!muted); });
    row->addWidget(muteButton);
    const auto bypass = bypassAllLook(bypassed);
    auto* bypassButton = pill(bypass, Tokens::sans(10.5, FontWeight::bold), 10, 6, 7);
    bypassButton->setObjectName("bypass-all");
    connect(bypassButton, &QPushButton::clicked, this, [this] { client_.toggleBypassAll(); });
    row->addWidget(bypassButton);
    column->addWidget(rowHost);

    if (const auto warning = bypassConsequence(status)) {
        auto* text = label(warning->text, Tokens::sans(10.5), Tokens::meterRed(), true);
        text->setObjectName("bypass-consequence");
        text->setAccessibleName(qs(warning->accessibility));
        text->setContentsMargins(14, 0, 14, 2);
        column->addWidget(text);
    }
    return header;
}

// ---- Removal notice

QWidget* MixerPanelView::buildNotice()
{
    const auto removed = client_.removedApp();
    if (!removed) return new QWidget;
    auto* notice = new Surface(Tokens::node(), 0);
    notice->setObjectName("removal-notice");
    auto* row = hbox(notice, 8, {14, 8, 14, 8});
    row->addWidget(label("Removed " + removed->name, Tokens::sans(10.5), Tokens::text()));
    row->addStretch(1);
    auto* undo = new QPushButton("Undo");
    undo->setObjectName("undo");
    undo->setFlat(true);
    undo->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
    undo->setStyleSheet(QString("QPushButton { color: %1; border: none; background: transparent; }").arg(css(Tokens::signal())));
    const auto app = *removed;
    connect(undo, &QPushButton::clicked, this, [this, app] { client_.setAppVisible(app.id, app.name, true); });
    row->addWidget(undo);
    auto* dismiss = glyph("xmark", 10, Tokens::dim());
    dismiss->setAccessibleName("Dismiss removal notice");
    connect(dismiss, &QToolButton::clicked, this, [this] { client_.clearRemovedApp(); });
    row->addWidget(dismiss);
    return notice;
}

// ---- SYSTEM card

QWidget* MixerPanelView::buildSystem()
{
    const auto& status = client_.status();
    auto& actions = MixerPanelActions::shared();
    const bool trusted = actions.accessibilityTrusted ? actions.accessibilityTrusted() : false;
    const auto out = systemOutput(status, client_.pendingOutputUID(), client_.localConfig().superVolumeKeys, trusted);
    auto* content = new QWidget;
    auto* column = vbox(content, 0);

    // Output row.
    auto* outputRow = new QWidget;
    outputRow->setObjectName("system-output");
    const auto selectDevice = [this](const std::string& id) {
        if (auto uid = deviceFromEntry(id)) client_.send(TolvanRequest::SetOutputDevice{*uid});
    };
    const auto menuSnapshot = out.menu;
    auto* deviceMenu = deviceMenuButton(out.menu.selectedName, out.menu.accessibilityText(),
                                        [menuSnapshot] { return menuSnapshot.entries(); }, selectDevice);
    deviceMenu->setObjectName("output-device-menu");
    auto* muteButton = glyph(out.muted ? "speaker.slash.fill" : "speaker.wave.2.fill", 12,
                             out.muted ? Tokens::meterRed() : Tokens::dim());
    setHelp(muteButton, out.muted ? "Unmute" : "Mute", out.muted ? "Unmute" : "Mute");
    const bool muted = out.muted;
    connect(muteButton, &QToolButton::clicked, this, [this, muted] { client_.toggleOutputMute(!muted); });
    auto* fader = new QSlider(Qt::Horizontal);
    fader->setObjectName("output-fader");
    fader->setRange(0, 1000);
    fader->setValue(int(std::lround(std::clamp(out.volume, 0.0, 1.0) * 1000)));
    fader->setEnabled(!out.faderDisabled);
    fader->setToolTip(qs(out.faderHelp).toHtmlEscaped());
    fader->setAccessibleName("Output volume");
    fader->setStyleSheet(QString("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                                 "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                                 "QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px; background: %3; }")
                             .arg(css(Tokens::groove()), css(out.faderDisabled ? Tokens::faint() : Tokens::level()),
                                  css(Tokens::text())));
    const auto sendVolume = [this](double value, bool final) {
        client_.liveVolume("output", value, final, [](double v) {
            return TolvanRequest{TolvanRequest::SetOutputVolume{std::clamp(v, 0.0, 1.0)}};
        });
    };
    auto* readout = label(out.readout, out.readout == "fixed" ? Tokens::sans(10.5) : Tokens::mono(11),
                          out.readout == "fixed" ? Tokens::faint() : (out.readoutSignal ? Tokens::signal() : Tokens::dim()));
    readout->setObjectName("output-readout");
    readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (!out.readoutHelp.empty()) readout->setToolTip(qs(out.readoutHelp).toHtmlEscaped());
    connect(fader, &QSlider::sliderPressed, this, [this] { panelState_.setFaderDragging(true); });
    connect(fader, &QSlider::valueChanged, this, [fader, sendVolume, readout](int v) {
        // The readout follows the drag, not only its end.
        readout->setText(qs(outputPercent(v / 1000.0, false)));
        sendVolume(v / 1000.0, !fader->isSliderDown());
    });
    connect(fader, &QSlider::sliderReleased, this, [this, fader, sendVolume] {
        sendVolume(fader->value() / 1000.0, true);
        panelState_.setFaderDragging(false);
    });
    auto* switching = out.switching ? label(*out.switching, Tokens::sans(10.5), Tokens::signal()) : nullptr;
    if (switching) {
        switching->setObjectName("switching");
        switching->setAccessibleName("Output device switch in progress");
    }
    if (!adaptiveCompact_) {
        auto* row = hbox(outputRow, 6, {12, 5, 12, 5});
        row->addSpacing(22 + 6 + 22);
        auto* identity = new QWidget;
        identity->setMinimumWidth(88);
        auto* id = hbox(identity, 12);
        auto* icon = symbolLabel("speaker.wave.2.circle.fill", 17, Tokens::dim());
        icon->setFixedSize(32, 32);
        id->addWidget(icon);
        id->addWidget(label("Output", Tokens::sans(13, FontWeight::medium), Tokens::text()), 1);
        row->addWidget(identity, 1);
        auto* level = new QWidget;
        level->setFixedWidth(190);
        auto* lv = hbox(level, 6);
        lv->addWidget(muteButton);
        lv->addWidget(fader, 1);
        readout->setFixedWidth(36);
        lv->addWidget(readout);
        row->addWidget(level);
        row->addSpacing(50);
        auto* deviceColumn = new QWidget;
        deviceColumn->setFixedWidth(244);
        auto* dc = vbox(deviceColumn, 3);
        dc->addWidget(deviceMenu);
        auto* under = new QWidget;
        auto* u = hbox(under, 6, {2, 0, 0, 0});
        if (switching) u->addWidget(switching);
        if (out.sampleRate) {
            auto* rate = label(*out.sampleRate, Tokens::mono(9.5), Tokens::faint());
            rate->setObjectName("sample-rate");
            u->addWidget(rate);
        }
        if (out.volumeKeyTitle) {
            auto* keys = new QPushButton(qs(*out.volumeKeyTitle));
            keys->setObjectName("volume-keys");
            keys->setFont(tolvan::font(Tokens::sans(10.5)));
            keys->setFlat(true);
            keys->setStyleSheet(QString("QPushButton { color: %1; border: none; background: transparent; }").arg(css(Tokens::signal())));
            keys->setToolTip(SystemOutputTexts::keysHelp);
            connect(keys, &QPushButton::clicked, this, [this] {
                auto& a = MixerPanelActions::shared();
                client_.mutableLocalConfig().superVolumeKeys = true;
                client_.saveAppOwnedSettings();
                if (a.installVolumeKeys) a.installVolumeKeys();
                if (!(a.accessibilityTrusted && a.accessibilityTrusted())) {
                    if (a.promptForAccessibility) a.promptForAccessibility();
                    if (a.openURL) a.openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
                }
                signatures_.erase(Part::system);
                scheduleRefresh();
            });
            u->addWidget(keys);
        }
        u->addStretch(1);
        dc->addWidget(under);
        row->addWidget(deviceColumn);
        row->addSpacing(22);
    } else {
        auto* lines = vbox(outputRow, 8, {12, 6, 12, 6});
        auto* first = new QWidget;
        auto* l1 = hbox(first, 8);
        l1->addWidget(symbolLabel("speaker.wave.2.circle.fill", 17, Tokens::dim(), 20));
        l1->addWidget(label("Output", Tokens::sans(13, FontWeight::medium), Tokens::text()));
        l1->addStretch(1);
        // The button's own size hint ignores the name laid out inside it: ask
        // the layout, so the whole name shows up to the widest the row allows.
        deviceMenu->setMinimumWidth(std::clamp(deviceMenu->layout()->sizeHint().width(), 150, 260));
        deviceMenu->setMaximumWidth(260);
        l1->addWidget(deviceMenu);
        lines->addWidget(first);
        auto* second = new QWidget;
        auto* l2 = hbox(second, 6);
        if (switching) l2->addWidget(switching);
        l2->addWidget(muteButton);
        fader->setToolTip({});
        l2->addWidget(fader, 1);
        readout->setFont(tolvan::font(Tokens::mono(11)));
        readout->setToolTip({});
        readout->setFixedWidth(42);
        l2->addWidget(readout);
        lines->addWidget(second);
    }
    column->addWidget(outputRow);
    column->addWidget(rowDivider());

    // Capture row.
    auto* capture = new QWidget;
    capture->setObjectName("system-capture");
    auto* row = hbox(capture, 10, {12, 4, 12, 4});
    const auto input = inputMenu(status);
    row->addWidget(symbolLabel("mic.circle.fill", 15, Tokens::faint(), 18));
    row->addWidget(label("Input", Tokens::sans(13), Tokens::dim()));
    auto* inputButton = deviceMenuButton(input.selectedName, input.accessibilityText(),
                                         [input] { return input.entries(); },
                                         [this](const std::string& id) {
                                             if (auto uid = deviceFromEntry(id)) client_.send(TolvanRequest::SetInputDevice{*uid});
                                         });
    inputButton->setObjectName("input-device-menu");
    row->addWidget(inputButton, 1);
    row->addSpacing(3);
    const auto effects = soundEffectsMenu(status);
    row->addWidget(symbolLabel("bell.circle.fill", 15, Tokens::faint(), 18));
    auto* sounds = label("Sounds", Tokens::sans(13), Tokens::dim());
    sounds->setToolTip("macOS Sound Effects (alert sounds). Follows Output unless you pick another device.");
    row->addWidget(sounds);
    auto* effectsButton = deviceMenuButton(effects.selectedName, effects.accessibilityText(),
                                           [effects] { return effects.entries(); },
                                           [this](const std::string& id) {
                                               if (id == "follow") client_.send(TolvanRequest::SetSoundEffectsDevice{""});
                                               else if (auto uid = deviceFromEntry(id))
                                                   client_.send(TolvanRequest::SetSoundEffectsDevice{*uid});
                                           });
    effectsButton->setObjectName("sound-effects-menu");
    row->addWidget(effectsButton, 1);
    column->addWidget(capture);
    return sectionCard("SYSTEM", std::nullopt, content);
}

// ---- Applications section

QWidget* MixerPanelView::buildApps()
{
    rowsByID_.clear();
    if (showAllApps_) return buildAllAppsList();
    return buildMixerMode();
}

void MixerPanelView::revealInMyOrder(const std::string& id)
{
    setOrderMode("custom");
    QPointer<MixerPanelView> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self) self->panelState_.setScrollTargetID(id);
    });
}

void MixerPanelView::restored(const std::string& id)
{
    setShowAllApps(false);
    setOrderMode("custom");
    panelState_.setSelectedAppID(id);
    panelState_.setScrollTargetID(std::nullopt);
    lastScrollTarget_.reset();
    QPointer<MixerPanelView> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self) self->panelState_.setScrollTargetID(id);
    });
}

void MixerPanelView::scrollToTarget()
{
    const auto target = panelState_.scrollTargetID();
    if (!target) {
        lastScrollTarget_.reset();
        return;
    }
    if (target == lastScrollTarget_) return;
    lastScrollTarget_ = target;
    // The list may redraw first (a new order mode): look for the row after it.
    QPointer<MixerPanelView> self(this);
    QTimer::singleShot(0, this, [self, id = *target] {
        if (!self) return;
        self->refreshNow();
        const auto it = self->rowsByID_.find("row-" + id);
        if (it == self->rowsByID_.end() || !it->second) return;
        self->scroll_->ensureWidgetVisible(it->second, 0, self->scroll_->viewport()->height() / 2);
    });
}

QWidget* MixerPanelView::buildMixerMode()
{
    const auto& status = client_.status();
    auto* box = new QWidget;
    auto* column = vbox(box, 7);

    // What made that sound?
    const auto trail = SoundTrail::rows(status, clock_->tick(), true);
    if (!trail.empty()) {
        auto* strip = new Surface(withOpacity(Tokens::node(), 0.55), 8);
        strip->setObjectName("sound-trail");
        strip->setAccessibleName(qs(SoundTrail::accessibility(trail.size())));
        auto* s = vbox(strip, 6, {10, 8, 10, 8});
        auto* heading = label("WHAT MADE THAT SOUND?", Tokens::sans(10, FontWeight::semibold), Tokens::faint());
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
                        if (auto& a = MixerPanelActions::shared(); a.openURL) a.openURL(SoundTrail::soundSettingsURL);
                        break;
                    case SoundTrail::Action::backToSpeakers:
                        client_.send(TolvanRequest::SetOutputDevice{rowCopy.target});
                        break;
                    }
                });
                row->addWidget(button);
            }
            s->addWidget(rowHost);
        }
        column->addWidget(strip);
    }

    // "JUST NOW" and "PLAYING".
    const auto chip = [this](const AppLiveStatus& app, Color accent, bool draggable) -> QWidget* {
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
            QPointer<MixerPanelView> self(this);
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
    };
    const double now = wallNow();
    const auto alerts = alertApps(status, now);
    if (!alerts.empty()) {
        auto* strip = new Surface(withOpacity(Tokens::meterAmber(), 0.08), 8);
        strip->setObjectName("just-now");
        auto* s = vbox(strip, 6, {4, 4, 4, 4});
        auto* heading = label("JUST NOW", Tokens::sans(10, FontWeight::semibold), Tokens::meterAmber());
        tracked(heading, 1.2);
        s->addWidget(heading);
        auto* chips = new QWidget;
        auto* cl = hbox(chips, 6);
        for (const auto& a : alerts) cl->addWidget(chip(a, Tokens::meterAmber(), false));
        cl->addStretch(1);
        s->addWidget(chips);
        column->addWidget(strip);
    }
    const auto live = liveChipApps(status, now);
    if (!live.empty()) {
        auto* strip = new QWidget;
        strip->setObjectName("playing");
        auto* s = hbox(strip, 7, {4, 0, 4, 0});
        auto* heading = label("PLAYING", Tokens::sans(10, FontWeight::semibold), Tokens::meterGreen());
        tracked(heading, 0.7);
        s->addWidget(heading);
        for (const auto& a : live) s->addWidget(chip(a, Tokens::meterGreen(), true));
        s->addStretch(1);
        column->addWidget(strip);
    }

    // The header row: mode switch, Clear Solo, Arrange; or the arrange header.
    const auto currentMode = mode();
    const auto apps = visibleApps(status, currentMode);
    const auto order = ids(apps);
    if (!arranging_) {
        auto* header = new QWidget;
        header->setObjectName("mode-header");
        auto* h = hbox(header, 9, {2, 0, 2, 0});
        auto* modes = new QWidget;
        modes->setObjectName("order-mode");
        modes->setFixedWidth(230);
        modes->setAccessibleName("App order");
        modes->setToolTip("Live Apps keeps running audio apps and saved controls reachable during playback pauses. My "
                          "Order keeps your saved positions.");
        auto* ml = hbox(modes, 0);
        for (const auto& [raw, title] : {std::pair<std::string, const char*>{"live", "Live Apps"}, {"custom", "My Order"}}) {
            const bool on = AppOrderModes::fromStored(orderMode_) == AppOrderModes::fromStored(raw);
            auto* b = new QPushButton(title);
            b->setObjectName(qs("mode-" + raw));
            b->setCheckable(true);
            b->setChecked(on);
            b->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
            b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 4px 0px; "
                                     "border-radius: 6px; }")
                                 .arg(css(on ? Tokens::text() : Tokens::dim()), css(on ? Tokens::node() : Tokens::panel()),
                                      css(Tokens::panelEdge())));
            const std::string value = raw;
            connect(b, &QPushButton::clicked, this, [this, value] { setOrderMode(value); });
            ml->addWidget(b, 1);
        }
        h->addWidget(modes);
        h->addStretch(1);
        if (const auto clear = clearSoloState(status)) {
            ButtonLook look{"Clear Solo", "xmark", *clear ? Tokens::signal() : Tokens::faint(),
                            *clear ? Tokens::signalSoft() : Tokens::node(), std::nullopt,
                            "Clear every Solo selection and restore the mix", "Clear Solo", false};
            auto* b = pill(look, Tokens::sans(11, FontWeight::medium), 10, 6, 12);
            b->setObjectName("clear-solo");
            b->setEnabled(*clear);
            connect(b, &QPushButton::clicked, this, [this] { client_.setSoloApps({}); });
            h->addWidget(b);
        }
        ButtonLook arrange{"Arrange", "line.3.horizontal", Tokens::signal(), Tokens::signalSoft(),
                           withOpacity(Tokens::signal(), 0.38), "Open a clear list with Top, Up and Down controls",
                           "Arrange apps", false};
        auto* arrangeButton = pill(arrange, Tokens::sans(11, FontWeight::medium), 10, 6, 12);
        arrangeButton->setObjectName("arrange");
        connect(arrangeButton, &QPushButton::clicked, this, [this] { setArranging(true); });
        h->addWidget(arrangeButton);
        column->addWidget(header);
    } else {
        auto* header = new Surface(Tokens::signalSoft(), 9, withOpacity(Tokens::signal(), 0.42), 1);
        header->setObjectName("arrange-header");
        auto* outer = hbox(header, 0, {2, 0, 2, 0});
        auto* inner = new QWidget;
        outer->addWidget(inner);
        auto* h = hbox(inner, 12, {12, 9, 12, 9});
        auto* texts = new QWidget;
        auto* t = vbox(texts, 2);
        auto* title = new QWidget;
        auto* tl = hbox(title, 4);
        tl->addWidget(symbolLabel("arrow.up.arrow.down", 10, Tokens::signal()));
        auto* titleText = label("ARRANGE APPS", Tokens::sans(10, FontWeight::semibold), Tokens::signal());
        tracked(titleText, 0.9);
        tl->addWidget(titleText);
        tl->addStretch(1);
        t->addWidget(title);
        t->addWidget(label(arrangeSubtitle(currentMode), Tokens::sans(10.5), Tokens::dim(), true));
        h->addWidget(texts, 1);
        ButtonLook done{"Done", "", Tokens::bg(), Tokens::signal(), std::nullopt, "", "Finish arranging apps", false};
        auto* doneButton = pill(done, Tokens::sans(11, FontWeight::medium), 14, 7, 12);
        doneButton->setObjectName("done-arranging");
        connect(doneButton, &QPushButton::clicked, this, [this] { setArranging(false); });
        h->addWidget(doneButton);
        column->addWidget(header);
    }

    // Solo group.
    if (const auto solo = soloBarText(status)) {
        auto* bar = new Surface(Tokens::signalSoft(), 9);
        bar->setObjectName("solo-bar");
        auto* b = hbox(bar, 9, {12, 8, 12, 8});
        b->addWidget(symbolLabel("speaker.wave.2.fill", 12, Tokens::signal()));
        auto* text = label(*solo, Tokens::sans(11, FontWeight::medium), Tokens::signal());
        text->setObjectName("solo-text");
        b->addWidget(text);
        b->addStretch(1);
        column->addWidget(bar);
        for (const auto& [warning, symbol] : {std::pair{mainStageWarning(status), "info.circle"},
                                              std::pair{incompleteSoloWarning(status), "exclamationmark.triangle.fill"}}) {
            if (!warning) continue;
            auto* w = new QWidget;
            w->setObjectName("solo-warning");
            auto* wl = hbox(w, 6, {12, 0, 12, 0});
            wl->addWidget(symbolLabel(symbol, 11, Tokens::meterAmber()), 0, Qt::AlignTop);
            wl->addWidget(label(*warning, Tokens::sans(10.5), Tokens::meterAmber(), true), 1);
            column->addWidget(w);
        }
    }

    // The main card.
    auto* content = new QWidget;
    auto* list = vbox(content, 0);
    const auto count = static_cast<std::int64_t>(apps.size());
    if (apps.empty()) {
        auto* empty = label(emptyListText(client_.connected(), currentMode), Tokens::sans(10.5), Tokens::dim(), true);
        empty->setObjectName("empty-list");
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(18, 18, 18, 18);
        list->addWidget(empty);
    } else {
        if (!arranging_) {
            auto* columns = new QWidget;
            columns->setObjectName("column-header");
            auto* c = hbox(columns, 6, {12, 4, 12, 4});
            const auto title = [](const char* text, int width, Qt::Alignment align) {
                auto* l = label(text, Tokens::sans(10, FontWeight::semibold), Tokens::faint());
                tracked(l, 1.1);
                l->setAlignment(align | Qt::AlignVCenter);
                if (width) l->setFixedWidth(width);
                return l;
            };
            if (columnHeaderCompact(client_.localConfig().ui.compactWindow, adaptiveCompact_)) {
                c->addWidget(title("APP", 0, Qt::AlignLeft));
                c->addStretch(1);
                c->addWidget(title("MUTE \u00b7 SOLO \u00b7 LEVEL \u00b7 FX", 0, Qt::AlignRight));
            } else {
                c->addSpacing(22 + 6 + 22);
                c->addWidget(title("APP", 0, Qt::AlignLeft), 1);
                c->addWidget(title("LEVEL", 190, Qt::AlignHCenter));
                c->addWidget(title("BOOST", 50, Qt::AlignHCenter));
                c->addWidget(title("OUTPUT", 108, Qt::AlignLeft));
                c->addWidget(title("SOLO", 34, Qt::AlignHCenter));
                c->addWidget(title("BYPASS", 48, Qt::AlignHCenter));
                c->addWidget(title("FX", 36, Qt::AlignHCenter));
                c->addSpacing(22);
            }
            list->addWidget(columns);
            list->addWidget(line(Tokens::panelEdge()));
        }
        for (std::size_t offset = 0; offset < apps.size(); ++offset) {
            const auto& app = apps[offset];
            if (offset > 0) list->addWidget(rowDivider());
            const bool selected = panelState_.selectedAppID() == app.id;
            const std::string id = app.id;
            if (arranging_) {
                const auto texts = arrangeRow(app, static_cast<std::int64_t>(offset) + 1, count);
                auto* row = new Surface(selected ? Tokens::signalSoft() : Color{0, 0, 0, 0}, 0);
                if (selected) row->setLeadingBar(Tokens::signal());
                row->setObjectName(qs("arrange-" + id));
                auto* r = hbox(row, 11, {11, 8, 11, 8});
                auto* badge = label(std::to_string(offset + 1), Tokens::mono(11), selected ? Tokens::bg() : Tokens::signal());
                badge->setFixedSize(28, 28);
                badge->setAlignment(Qt::AlignCenter);
                badge->setAccessibleName(qs(texts.positionAccessibility));
                badge->setStyleSheet(QString("color: %1; background: %2; border: 1px solid %3; border-radius: 14px;")
                                         .arg(css(selected ? Tokens::bg() : Tokens::signal()),
                                              css(selected ? Tokens::signal() : Tokens::signalSoft()),
                                              css(withOpacity(Tokens::signal(), 0.38))));
                r->addWidget(badge);
                r->addWidget(makeAppIconTile(app.id, 34));
                auto* names = new QWidget;
                auto* n = vbox(names, 2);
                auto* name = label(app.displayName, Tokens::sans(13, FontWeight::medium), Tokens::text());
                name->setMinimumWidth(40);
                name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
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
                rowsByID_["arrange-" + id] = row;
                list->addWidget(row);
                continue;
            }
            auto* row = new DropRow([this, id](const std::vector<std::string>& items) { return dropOnRow(id, items); });
            row->setObjectName(qs("row-" + id));
            auto* r = vbox(row, 0);
            AppRowInputs inputs;
            inputs.app = app;
            inputs.pinned = client_.appConfig(id).favorite;
            inputs.selected = selected;
            inputs.compact = adaptiveCompact_;
            inputs.canMoveToTop = inputs.canMoveUp = offset > 0;
            inputs.canMoveDown = static_cast<std::int64_t>(offset) + 1 < count;
            // Held by value: a row's menu may outlive the panel's rebuild of it.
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
            QPointer<MixerPanelView> self(this);
            inputs.onArrange = [self, id] {
                if (!self) return;
                self->panelState_.setSelectedAppID(id);
                self->setArranging(true);
            };
            r->addWidget(appRowFactory()(inputs, client_, row));
            rowsByID_["row-" + id] = row;
            list->addWidget(row);
        }
    }
    auto* card = sectionCard(listTitle(currentMode, arranging_), apps.empty() ? std::nullopt : std::optional(count), content);
    card->setObjectName("main-card");
    column->addWidget(card);

    // Discovery cards.
    if (currentMode == AppOrderMode::live && !arranging_) {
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
                const std::string detail = recording ? "Using audio input \u00b7 no playback detected"
                                                     : "Used audio output " + recencyLabel(app.secondsSinceAudio) + " ago";
                n->addWidget(label(detail, Tokens::sans(10.5), Tokens::dim()));
                r->addWidget(names, 1);
                auto* show = new QPushButton("Show");
                show->setFlat(true);
                show->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
                show->setStyleSheet(QString("QPushButton { color: %1; border: none; background: transparent; }").arg(css(Tokens::signal())));
                show->setAccessibleName(qs("Show " + app.displayName + " in My Order"));
                const std::string id = app.id;
                connect(show, &QPushButton::clicked, this, [this, id] { revealInMyOrder(id); });
                r->addWidget(show);
                l->addWidget(row);
            }
            column->addWidget(sectionCard(title, static_cast<std::int64_t>(list.size()), inner));
        };
        discovery("RECORDING AUDIO", recordingApps(status, order), true);
        discovery("RECENT AUDIO", recentApps(status, order), false);
    }
    return box;
}

QWidget* MixerPanelView::buildAllAppsList()
{
    auto* box = new Surface(Tokens::panel(), 10);
    box->setObjectName("all-apps");
    auto* column = vbox(box, 1);
    const auto model = allApps(client_.installedApps(), client_.status(), search_, client_.localConfig(), removedOnly_);
    auto* segments = new QWidget;
    segments->setAccessibleName("App list");
    auto* s = hbox(segments, 0, {8, 8, 8, 8});
    for (const auto& [title, value] : {std::pair{std::string("All apps"), false}, std::pair{model.removedSegment, true}}) {
        auto* b = new QPushButton(qs(title));
        const bool on = removedOnly_ == value;
        b->setCheckable(true);
        b->setChecked(on);
        b->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
        b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 4px 0px; border-radius: 6px; }")
                             .arg(css(on ? Tokens::text() : Tokens::dim()), css(on ? Tokens::node() : Tokens::panel()),
                                  css(Tokens::panelEdge())));
        const bool v = value;
        connect(b, &QPushButton::clicked, this, [this, v] {
            removedOnly_ = v;
            signatures_.erase(Part::apps);
            scheduleRefresh();
        });
        s->addWidget(b, 1);
    }
    column->addWidget(segments);
    auto* intro = label("Claude/ChatGPT, browsers, MuseScore and DAWs are included automatically. Add, remove or "
                        "restore any other playback app here.",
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
        name->setToolTip(qs(r.name).toHtmlEscaped());
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setMinimumWidth(60);
        l->addWidget(name, 1);
        if (!r.tag.empty()) l->addWidget(label(r.tag, Tokens::sans(10.5), r.tagSignal ? Tokens::signal() : Tokens::faint()));
        auto* action = new QPushButton(qs(r.actionTitle));
        action->setObjectName("all-action");
        action->setFlat(true);
        action->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
        action->setStyleSheet(QString("QPushButton { color: %1; border: none; background: transparent; }")
                                  .arg(css(r.action == AllAppsRow::Action::remove ? Tokens::meterRed() : Tokens::signal())));
        setHelp(action, r.actionHelp, r.actionHelp);
        const auto rowCopy = r;
        QPointer<MixerPanelView> self(this);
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

// ---- Footer

QWidget* MixerPanelView::buildFooter()
{
    auto* footer = new QWidget;
    footer->setObjectName("footer");
    auto* row = hbox(footer, 8, {10, 6, 10, 6});
    const auto popover = [this](QWidget* anchor, const std::function<QWidget*(QWidget*)>& make, const char* note) {
        auto* pop = new QFrame(this, Qt::Popup);
        pop->setObjectName("popover");
        pop->setAttribute(Qt::WA_DeleteOnClose);
        // By name: a type selector would outline every label and frame inside.
        pop->setStyleSheet(QString("#popover { background: %1; border: 1px solid %2; }").arg(css(Tokens::panel()), css(Tokens::panelEdge())));
        auto* l = vbox(pop, 0, {12, 12, 12, 12});
        l->addWidget(make ? make(pop) : label(note, Tokens::sans(11), Tokens::dim(), true));
        pop->adjustSize();
        // Above the button, kept on the anchor's screen.
        QPoint at = anchor->mapToGlobal(QPoint(0, -pop->height() - 4));
        if (const auto* screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - pop->width())));
            at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - pop->height())));
        }
        pop->move(at);
        pop->show();
    };
    auto* smart = pill(smartLook(anySmartOn(client_.localConfig().smart)), Tokens::sans(11, FontWeight::medium), 8, 5, 6);
    smart->setObjectName("smart");
    connect(smart, &QPushButton::clicked, this, [popover, smart] {
        popover(smart, MixerPanelActions::shared().smartView, "Follow-Me Audio, Loudness Guard and Auto-Duck.");
    });
    row->addWidget(smart);
    auto* eq = pill(globalEQLook(client_.localConfig().globalListening.changesAudio()), Tokens::sans(11, FontWeight::medium), 8, 5, 6);
    eq->setObjectName("global-eq");
    connect(eq, &QPushButton::clicked, this, [popover, eq] {
        popover(eq, MixerPanelActions::shared().globalListeningView, "Global EQ, Audio Unit plug-ins and volume balancing.");
    });
    row->addWidget(eq);
    auto* divider = line(Tokens::panelEdge(), 14);
    divider->setFixedWidth(1);
    row->addWidget(divider);
    auto* add = pill(addAppLook(showAllApps_), Tokens::sans(11, FontWeight::medium), 8, 5, 6);
    add->setObjectName("add-app");
    connect(add, &QPushButton::clicked, this, [this] { setShowAllApps(!showAllApps_); });
    row->addWidget(add);
    row->addStretch(1);

    auto* right = new QWidget;
    auto* r = hbox(right, 4);
    auto& actions = MixerPanelActions::shared();
    auto* devices = glyph("hifispeaker", 12, Tokens::dim());
    devices->setObjectName("devices");
    setHelp(devices, "Audio Devices", "Audio Devices");
    connect(devices, &QToolButton::clicked, this, [&actions] {
        if (actions.showWindow) actions.showWindow(AuxiliaryDestination::devices);
    });
    r->addWidget(devices);
    auto* scenes = glyph("square.grid.2x2", 12, Tokens::dim());
    scenes->setObjectName("scenes");
    setHelp(scenes, "Scenes: load a saved setup, or save this one", "Scenes");
    connect(scenes, &QToolButton::clicked, this, [this, scenes, &actions] {
        popMenu(scenes, sceneEntries(client_.quickConfigs(), client_.configNames()), [this, &actions](const std::string& id) {
            const auto choice = sceneChoice(id);
            if (choice.command == FooterCommand::loadScene) client_.loadScene(choice.scene);
            if (choice.command == FooterCommand::organize) {
                client_.loadConfigNames();
                if (actions.showWindow) actions.showWindow(AuxiliaryDestination::configs);
            }
        });
    });
    r->addWidget(scenes);
    auto* settings = glyph("gearshape", 12, Tokens::dim());
    settings->setObjectName("settings");
    setHelp(settings, "Settings", "Settings");
    connect(settings, &QToolButton::clicked, this, [&actions] {
        if (actions.showWindow) actions.showWindow(AuxiliaryDestination::settings);
    });
    r->addWidget(settings);
    auto* more = glyph("ellipsis.circle", 12, Tokens::dim());
    more->setObjectName("more");
    setHelp(more, "More: Bypass All, Output Groups, Help, Check for Updates, Quit", "More actions");
    connect(more, &QToolButton::clicked, this, [this, more, &actions] {
        const auto update = actions.availableUpdate ? actions.availableUpdate() : std::nullopt;
        const auto version = QApplication::applicationVersion().toStdString();
        const auto entries =
            moreEntries(client_.status().stageMode, update,
                        versionLabel(version.empty() ? std::nullopt : std::optional(version), std::nullopt));
        popMenu(more, entries, [this, &actions](const std::string& id) {
            const auto call = [](const std::function<void()>& f) {
                if (f) f();
            };
            switch (moreChoice(id).command) {
            case FooterCommand::bypass: client_.toggleBypassAll(); break;
            case FooterCommand::groups:
                if (actions.showWindow) actions.showWindow(AuxiliaryDestination::groups);
                break;
            case FooterCommand::setup: call(actions.showSetup); break;
            case FooterCommand::help: call(actions.showSupport); break;
            case FooterCommand::updates: call(actions.checkForUpdates); break;
            case FooterCommand::quit: call(actions.quit); break;
            case FooterCommand::none:
            case FooterCommand::loadScene:
            case FooterCommand::organize: break;
            }
        });
    });
    r->addWidget(more);
    if (resizeActions_) {
        auto* d = line(Tokens::panelEdge(), 16);
        d->setFixedWidth(1);
        r->addWidget(d);
        auto* grip = new ResizeGrip(grip_);
        grip->setObjectName("resize-grip");
        r->addWidget(grip);
    }
    row->addWidget(right);
    return footer;
}

// ---- Keyboard commands

void MixerPanelView::installShortcuts()
{
    const auto add = [this](QKeySequence keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, std::move(action));
    };
    for (int n = 1; n <= 9; ++n) add(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n)), [this, n] { selectFavorite(n); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { moveSelection(-1); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { moveSelection(+1); });
    add(QKeySequence(Qt::CTRL | Qt::Key_E), [this] { toggleSelectedFX(); });
    add(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B), [this] { toggleSelectedChainBypass(); });
    add(QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F), [] {
        if (auto& a = MixerPanelActions::shared(); a.toggleFullScreen) a.toggleFullScreen(QApplication::activeWindow());
    });
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] {
        if (clearSoloState(client_.status()).value_or(false) && !showAllApps_ && !arranging_) client_.setSoloApps({});
    });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter})
        add(QKeySequence(key), [this] {
            if (arranging_ && !showAllApps_) setArranging(false);
        });
}

bool MixerPanelView::dropOnRow(const std::string& target, const std::vector<std::string>& items)
{
    const auto newOrder = rowDrop(items, target, ids(visibleApps(client_.status(), mode())));
    if (!newOrder) return false;
    panelState_.setSelectedAppID(items.front());
    client_.setAppDisplayOrder(*newOrder);
    return true;
}

bool MixerPanelView::dropOnChip(const std::string& chipID, const std::vector<std::string>& items)
{
    const auto moving = chipDrop(items, chipID);
    if (!moving) return false;
    client_.reorderLiveChip(*moving, chipID);
    return true;
}

void MixerPanelView::selectFavorite(int n)
{
    if (auto id = favoriteShortcut(favorites(client_.status(), client_.localConfig(), mode()), n))
        panelState_.setSelectedAppID(*id);
}

void MixerPanelView::moveSelection(int step)
{
    if (auto id = movedSelection(ids(visibleApps(client_.status(), mode())), panelState_.selectedAppID(), step))
        panelState_.setSelectedAppID(*id);
}

void MixerPanelView::toggleSelectedFX()
{
    if (const auto id = panelState_.selectedAppID()) panelState_.setFxOpen(toggledMembership(panelState_.fxOpen(), *id));
}

void MixerPanelView::toggleSelectedChainBypass()
{
    if (const auto id = panelState_.selectedAppID()) client_.setAppChain(*id, chainBypassToggled(client_.appConfig(*id).chain));
}

} // namespace tolvan
