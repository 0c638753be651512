#include "TolvanAppViews/AppRowView.hpp"

#include "TolvanAppViews/AppRowWidget.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AppMeterModel.hpp"
#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/VolumeLaw.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvan {
namespace approw {

namespace {


QLabel* textLabel(const std::string& text, const FontSpec& spec, const Color& color, QWidget* parent = nullptr)
{
    auto* l = new QLabel(plain(text), parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font(spec));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, qColor(color));
    l->setPalette(p);
    return l;
}

// The latency badge: its text's height with this much above and below.
constexpr int latencyBadgeInset = 1;

int latencyBadgeHeight()
{
    return QFontMetrics(font(Tokens::mono(9.5))).height() + 2 * latencyBadgeInset;
}

QString rowCss(const Color& c)
{
    return QString("rgba(%1,%2,%3,%4)")
        .arg(int(c.red * 255))
        .arg(int(c.green * 255))
        .arg(int(c.blue * 255))
        .arg(c.opacity);
}
} // namespace

AppRowWidget::AppRowWidget(const AppRowInputs& in, TolvanClient& client, QWidget* parent)
    : QWidget(parent), in_(in), client_(&client)
{
    setObjectName(plain("app-row-" + in.app.id));
    setAttribute(Qt::WA_Hover);
    const AppLiveStatus& app = in.app;
    const TolvanStatus& status = client.status();
    const AppAudioState stored = client.appConfig(app.id);
    const bool stripOpen = PanelState::shared().fxOpen().count(app.id) != 0;
    compact_ = rowUsesCompactLayout(client.localConfig().ui.compactWindow, in.compact);
    layout_ = layoutSignature(in, client);
    setProperty("compact", compact_);
    setAccessibleName(plain(AppRowTexts::accessibilitySummary(app, status)));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* line = new QWidget;
    line->setObjectName("row-line");
    line->setMinimumHeight(34);
    column->addWidget(line);

    QWidget* star = favoriteButton(line);
    QWidget* handle = dragHandle(line);
    QWidget* identity = identityBlock(client, line);
    QWidget* volume = volumeControls(status, line);
    QWidget* boost = boostMenu(line);
    QWidget* redirect = redirectMenu(status, client.localConfig(), line);
    QWidget* solo = soloSlot(status, line);
    QWidget* bypass = bypassSlot(line);
    QWidget* fx = effectsButton(stored, stripOpen, line);
    QWidget* remove = removeButton(line);

    if (!compact_) {
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(12, 7, 12, 7);
        row->setSpacing(6);
        row->addWidget(star);
        row->addWidget(handle);
        row->addWidget(identity, 1);
        volume->setFixedWidth(190);
        row->addWidget(volume);
        row->addWidget(boost);
        // Room for a device's name of some length (the column header's OUTPUT is as wide).
        redirect->setFixedWidth(140);
        row->addWidget(redirect);
        row->addWidget(solo);
        row->addWidget(bypass);
        row->addWidget(fx);
        row->addWidget(remove);
    } else {
        auto* lines = new QVBoxLayout(line);
        lines->setContentsMargins(12, 7, 12, 7);
        lines->setSpacing(7);
        auto* first = new QHBoxLayout;
        first->setSpacing(6);
        first->addWidget(identity, 1);
        first->addSpacing(8);
        first->addWidget(star);
        first->addWidget(handle);
        first->addWidget(solo);
        first->addWidget(bypass);
        first->addWidget(fx);
        first->addWidget(remove);
        lines->addLayout(first);
        auto* second = new QHBoxLayout;
        second->setSpacing(6);
        second->setContentsMargins(38, 0, 0, 0);
        volume->setMinimumWidth(150);
        volume->setMaximumWidth(220);
        volume->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        second->addWidget(volume, 1);
        second->addWidget(boost);
        // The output picker takes the line's spare room, so a long
        // device name shows whole where the panel has the width.
        redirect->setMinimumWidth(108);
        redirect->setMaximumWidth(260);
        redirect->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        second->addWidget(redirect, 1);
        lines->addLayout(second);
    }

    if (QWidget* chips = pinnedChipsRow(stored)) column->addWidget(chips);
    if (stripOpen && effectsStripFactory()) {
        auto* holder = new QWidget;
        holder->setObjectName("effects-strip");
        auto* h = new QVBoxLayout(holder);
        h->setContentsMargins(34, 0, 10, 8);
        if (QWidget* strip = effectsStripFactory()(app, client, holder)) h->addWidget(strip);
        column->addWidget(holder);
    }
}

std::string AppRowWidget::layoutSignature(const AppRowInputs& in, TolvanClient& client)
{
    return rowLayoutSignature(in.app, client.status(), client.localConfig()) +
           (rowUsesCompactLayout(client.localConfig().ui.compactWindow, in.compact) ? "|C" : "|R") +
           (PanelState::shared().fxOpen().count(in.app.id) ? "|x" : "");
}

bool AppRowWidget::apply(const AppRowInputs& in)
{
    if (!client_ || in.app.id != in_.app.id || layoutSignature(in, *client_) != layout_) return false;
    in_ = in;
    const AppLiveStatus& app = in_.app;
    const TolvanStatus& status = client_->status();
    setAccessibleName(plain(AppRowTexts::accessibilitySummary(app, status)));
    const auto lines = AppRowTexts::stateLines(app, status);
    for (std::size_t i = 0; i < lines.size() && i < lines_.size(); ++i) {
        const auto& l = lines[i];
        auto& shown = lines_[i];
        shown.text->setText(plain(l.text));
        QPalette palette = shown.text->palette();
        palette.setColor(QPalette::WindowText, qColor(l.color));
        shown.text->setPalette(palette);
        shown.holder->setToolTip(l.help.empty() ? QString() : tip(l.help));
        if (shown.icon) shown.icon->setPixmap(QPixmap::fromImage(symbolImage(l.symbol, 11, qColor(l.color))));
    }
    if (mute_) {
        mute_->setLook(muteLook(app));
        describe(mute_, AppRowButtons::muteSpeaker(app.muted, app.volume));
        mute_->setEnabled(AppRowButtons::muteEnabled(app, status));
    }
    if (fader_) {
        fader_->setToolTip(tip(AppRowButtons::faderHelp(app)));
        configureFader();
    }
    if (solo_) {
        if (const auto solo = AppRowButtons::solo(app, status)) {
            solo_->setLook(soloLook(*solo));
            describe(solo_, *solo);
        }
    }
    if (readout_) {
        if (!fader_ || !fader_->dragging()) readout_->setText(plain(VolumeLaw::displayDBFromFader(app.volume)));
        QPalette palette = readout_->palette();
        palette.setColor(QPalette::WindowText, qColor(app.muted ? Tokens::faint() : Tokens::dim()));
        readout_->setPalette(palette);
    }
    if (auto* handle = dynamic_cast<DragHandle*>(handle_.data())) handle->setSelected(in_.selected);
    update();
    return true;
}

void AppRowWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The line itself, not the chips or the strip under it.
    const QRect lineRect = findChild<QWidget*>("row-line")->geometry();
    if (in_.app.soloed.value_or(false)) p.fillRect(lineRect, qColor(faded(Tokens::signalSoft(), 0.55)));
    else if (underMouse()) p.fillRect(lineRect, qColor(faded(Tokens::nodeEdge(), 0.35)));
    if (in_.app.engaged) p.fillRect(QRectF(0, lineRect.top(), 3, lineRect.height()), qColor(Tokens::signal()));
    if (in_.selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(lineRect).adjusted(4, 1, -4, -1), 6, 6);
        p.setPen(QPen(qColor(faded(Tokens::signal(), 0.55)), 1.5));
        p.drawPath(path);
    }
}

void AppRowWidget::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = contextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void AppRowWidget::hoverChanged()
{
    update();
    if (handle_) handle_->update();
}

// -- Pieces

QWidget* AppRowWidget::favoriteButton(QWidget* parent)
{
    const auto b = AppRowButtons::favorite(in_.app, in_.pinned);
    ControlLook look;
    look.shape = ControlLook::Shape::roundedRect;
    look.fillRule = ControlLook::Fill::well;
    look.active = in_.pinned;
    look.symbol = b.symbol;
    look.symbolColor = in_.pinned ? Tokens::tint() : Tokens::dim();
    auto* star = new TapButton(look, QSize(22, 22), parent);
    star->setObjectName("favorite");
    describe(star, b);
    connect(star, &QAbstractButton::clicked, this, [this] { toggleFavorite(); });
    return star;
}

QWidget* AppRowWidget::dragHandle(QWidget* parent)
{
    const auto b = AppRowButtons::dragHandle(in_.app);
    ControlLook look;
    look.shape = ControlLook::Shape::roundedRect;
    look.fillRule = ControlLook::Fill::well;
    look.symbol = b.symbol;
    look.symbolSize = 13;
    auto* handle = new DragHandle(look, in_.app.id, in_.selected, this, parent);
    handle->setObjectName("drag-handle");
    describe(handle, b);
    handle_ = handle;
    return handle;
}

QWidget* AppRowWidget::identityBlock(TolvanClient& client, QWidget* parent)
{
    const AppLiveStatus& app = in_.app;
    const TolvanStatus& status = client.status();
    auto* block = new QWidget(parent);
    block->setObjectName("identity");
    auto* h = new QHBoxLayout(block);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(makeIconTile(app.id, 32, 1, block), 0, Qt::AlignTop);
    auto* identity = new QWidget(block);
    identity->setMinimumWidth(88);
    identity->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* lines = new QVBoxLayout(identity);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    // A long name ends in "…" where the room ends, never mid-letter.
    auto* name = kit::elidedLabel(app.displayName, Tokens::sans(13, FontWeight::medium), Tokens::text());
    name->setObjectName("row-name");
    name->setToolTip(tip(app.displayName));
    lines->addWidget(name);
    int index = 0;
    for (const auto& l : AppRowTexts::stateLines(app, status)) {
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        QLabel* icon = nullptr;
        if (!l.symbol.empty() && hasSymbol(l.symbol)) {
            icon = new QLabel;
            icon->setPixmap(QPixmap::fromImage(symbolImage(l.symbol, 11, qColor(l.color))));
            row->addWidget(icon);
        }
        auto* t = textLabel(l.text, Tokens::sans(10.5), l.color);
        t->setObjectName(QString("row-line-%1").arg(index++));
        t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(t, 1);
        if (!l.help.empty()) holder->setToolTip(tip(l.help));
        lines->addWidget(holder);
        lines_.push_back({holder, icon, t});
    }
    if (AppRowTexts::showsMeter(app)) {
        auto* meterLine = new QWidget;
        meterLine->setObjectName("meter-line");
        // As tall with the latency badge as without: the badge, which
        // comes with control, takes no height of its own and moves no
        // row below it.
        meterLine->setFixedHeight(latencyBadgeHeight());
        auto* m = new QHBoxLayout(meterLine);
        m->setContentsMargins(0, 0, 0, 0);
        m->setSpacing(6);
        auto* meter = makeMeter(client.meter(app.id), app.engaged, meterLine);
        meter->setObjectName("meter");
        m->addWidget(meter);
        if (app.engaged) {
            auto* badge = textLabel(RowMeter::latencyText(app.addedLatencyMS), Tokens::mono(9.5), Tokens::dim());
            badge->setObjectName("latency");
            badge->setStyleSheet(QString("background: %1; border-radius: 7px; padding: %2px 6px;")
                                     .arg(rowCss(Tokens::node()))
                                     .arg(latencyBadgeInset));
            badge->setFixedHeight(latencyBadgeHeight());
            badge->setToolTip(tip(RowMeter::latencyHelp(app.addedLatencySamples)));
            badge->setAccessibleName(plain(RowMeter::latencyAccessibility(app.addedLatencyMS)));
            m->addWidget(badge);
            // Never narrower than the meter and its badge side by side: a
            // squeezed line would draw the badge over the meter.
            badge->ensurePolished();
            identity->setMinimumWidth(std::max(identity->minimumWidth(),
                                               meter->width() + m->spacing() + badge->sizeHint().width()));
        }
        m->addStretch(1);
        lines->addWidget(meterLine);
    }
    lines->addStretch(1);
    h->addWidget(identity, 1);
    return block;
}

QWidget* AppRowWidget::volumeControls(const TolvanStatus& status, QWidget* parent)
{
    const AppLiveStatus& app = in_.app;
    auto* volume = new QWidget(parent);
    volume->setObjectName("volume");
    auto* v = new QHBoxLayout(volume);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* mute = new TapButton(muteLook(app), QSize(22, 22), volume);
    mute->setObjectName("mute");
    describe(mute, AppRowButtons::muteSpeaker(app.muted, app.volume));
    mute_ = mute;
    mute->setEnabled(AppRowButtons::muteEnabled(app, status));
    connect(mute, &QAbstractButton::clicked, this, [this] {
        if (client_) client_->toggleMute(in_.app.id, !in_.app.muted);
    });
    v->addWidget(mute);
    fader_ = new MixerFaderView(volume);
    fader_->setObjectName("fader");
    fader_->setToolTip(tip(AppRowButtons::faderHelp(app)));
    v->addWidget(fader_, 1);
    readout_ = textLabel(VolumeLaw::displayDBFromFader(app.volume), Tokens::mono(11),
                         app.muted ? Tokens::faint() : Tokens::dim());
    readout_->setObjectName("readout");
    // Room for the widest level the fader shows, in the readout's own font.
    readout_->setFixedWidth(std::max(68, readout_->fontMetrics().horizontalAdvance(plain("-88.8 dB")) + 2));
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    readout_->setToolTip(tip("Fader gain before Boost and effects. 0 dB is unity; \u2212\u221e is silence. "
                             "Shift-drag for fine adjustment."));
    v->addWidget(readout_);
    configureFader();
    return volume;
}

ControlLook AppRowWidget::muteLook(const AppLiveStatus& app)
{
    ControlLook look;
    look.shape = ControlLook::Shape::roundedRect;
    look.fillRule = ControlLook::Fill::speaker;
    look.active = app.muted;
    look.stroke = app.muted ? faded(Tokens::meterRed(), 0.32) : clear();
    look.strokeWidth = 1;
    look.symbol = AppRowButtons::muteSpeaker(app.muted, app.volume).symbol;
    look.symbolColor = app.muted ? Tokens::meterRed() : Tokens::dim();
    return look;
}

void AppRowWidget::configureFader()
{
    const AppLiveStatus& app = in_.app;
    const std::string id = app.id;
    QPointer<TolvanClient> client = client_;
    QPointer<QLabel> readout = readout_;
    fader_->configure(app.volume, !AppRowButtons::faderEnabled(app),
                      qColor(app.isPlayingAudio ? Tokens::meterGreen() : Tokens::faint()), true,
                      [client, readout, id](double reported, bool final) {
                          const double value = std::clamp(reported, 0.0, 1.0);
                          if (readout) readout->setText(plain(VolumeLaw::displayDBFromFader(value)));
                          if (!client) return;
                          client->liveVolume("app:" + id, value, final, [id](double v) {
                              return TolvanRequest{TolvanRequest::SetAppVolume{id, v}};
                          });
                      });
}

QWidget* AppRowWidget::soloSlot(const TolvanStatus& status, QWidget* parent)
{
    auto* slot = new QWidget(parent);
    slot->setObjectName("solo-slot");
    slot->setFixedSize(34, 30);
    const auto solo = AppRowButtons::solo(in_.app, status);
    if (!solo) return slot;
    auto* s = new TapButton(soloLook(*solo), QSize(30, 30), slot);
    s->setObjectName("solo");
    solo_ = s;
    s->move(2, 0);
    describe(s, *solo);
    connect(s, &QAbstractButton::clicked, this, [this] {
        if (client_) client_->toggleSolo(in_.app.id, QApplication::keyboardModifiers().testFlag(Qt::AltModifier));
    });
    return slot;
}

ControlLook AppRowWidget::soloLook(const RowButton& solo)
{
    ControlLook look;
    look.shape = ControlLook::Shape::circle;
    look.fill = solo.active ? Tokens::tint() : Tokens::node();
    look.stroke = solo.active ? Tokens::tint() : Tokens::panelEdge();
    look.strokeWidth = 1;
    look.text = "S";
    look.textFont = Tokens::sans(11, FontWeight::bold);
    look.textColor = solo.active ? Tokens::bg() : Tokens::dim();
    return look;
}

QWidget* AppRowWidget::bypassSlot(QWidget* parent)
{
    const auto power = AppRowButtons::bypass(in_.app);
    auto* slot = new QWidget(parent);
    slot->setObjectName("bypass-slot");
    slot->setFixedSize(48, 30);
    ControlLook look;
    look.shape = ControlLook::Shape::circle;
    look.fill = power.active ? faded(Tokens::meterGreen(), 0.18) : Tokens::node();
    look.stroke = power.active ? faded(Tokens::meterGreen(), 0.7) : Tokens::panelEdge();
    look.strokeWidth = 1;
    if (power.active) look.glow = faded(Tokens::meterGreen(), 0.4);
    look.symbol = power.symbol;
    look.symbolSize = 12;
    look.symbolColor = power.active ? Tokens::meterGreen() : Tokens::dim();
    auto* b = new TapButton(look, QSize(30, 30), slot);
    b->setObjectName("bypass");
    b->move(9, 0);
    describe(b, power);
    connect(b, &QAbstractButton::clicked, this, [this] {
        if (client_) client_->toggleAppBypass(in_.app.id);
    });
    return slot;
}

QWidget* AppRowWidget::effectsButton(const AppAudioState& stored, bool stripOpen, QWidget* parent)
{
    const auto effects = AppRowButtons::effects(in_.app, stored, stripOpen);
    ControlLook look;
    look.shape = ControlLook::Shape::roundedRect;
    look.fill = effects.active ? faded(Tokens::tint(), 0.25) : Tokens::node();
    look.stroke = effects.active ? faded(Tokens::tint(), 0.4) : Tokens::panelEdge();
    look.strokeWidth = 0.5;
    look.text = "FX";
    look.textFont = Tokens::sans(10, FontWeight::semibold);
    look.textColor = effects.active ? Tokens::tint() : Tokens::dim();
    auto* fx = new TapButton(look, QSize(36, 22), parent);
    fx->setObjectName("fx");
    describe(fx, effects);
    connect(fx, &QAbstractButton::clicked, this,
            [this] { setFXOpen(!PanelState::shared().fxOpen().count(in_.app.id)); });
    return fx;
}

QWidget* AppRowWidget::removeButton(QWidget* parent)
{
    const auto b = AppRowButtons::remove(in_.app);
    ControlLook look;
    look.symbol = b.symbol;
    look.symbolSize = 12;
    look.symbolColor = Tokens::dim();
    auto* remove = new TapButton(look, QSize(22, 28), parent);
    remove->setObjectName("remove");
    describe(remove, b);
    connect(remove, &QAbstractButton::clicked, this, [this] {
        if (!client_) return;
        // Its plug-in editors close before the application leaves the mixer.
        if (auto* editors = AudioUnitEditorCoordinator::shared())
            editors->closeEditors(client_->appConfig(in_.app.id).chain.slots);
        client_->setAppVisible(in_.app.id, in_.app.displayName, false);
    });
    return remove;
}

QWidget* AppRowWidget::pinnedChipsRow(const AppAudioState& stored)
{
    const auto chips = PinnedChips::slots(stored);
    if (chips.empty()) return nullptr;
    auto* chipLine = new QWidget;
    chipLine->setObjectName("chips");
    auto* c = new QHBoxLayout(chipLine);
    c->setContentsMargins(10, 0, 10, 5);
    c->setSpacing(5);
    c->addSpacing(34);
    const QFont f = tolvan::font(Tokens::sans(10, FontWeight::semibold));
    for (const auto& slot : chips) {
        ControlLook look;
        look.shape = ControlLook::Shape::capsule;
        look.fill = slot.bypassed ? Tokens::node() : faded(Tokens::signal(), 0.25);
        look.text = plain(PinnedChips::label(slot));
        look.textFont = Tokens::sans(10, FontWeight::semibold);
        look.textColor = slot.bypassed ? Tokens::dim() : Tokens::signal();
        const int width = QFontMetrics(f).horizontalAdvance(look.text) + 14 + 2;
        auto* chip = new TapButton(look, QSize(width, QFontMetrics(f).height() + 6), chipLine);
        chip->setObjectName(plain("chip-" + slot.id));
        chip->setAccessibleName(plain(PinnedChips::accessibility(slot)));
        chip->setAccessibleDescription("Toggles this effect");
        const std::string slotID = slot.id;
        connect(chip, &QAbstractButton::clicked, this, [this, slotID] { toggleChip(slotID); });
        c->addWidget(chip);
    }
    c->addStretch(1);
    return chipLine;
}

void AppRowWidget::describe(QWidget* w, const RowButton& b)
{
    w->setToolTip(tip(b.help));
    w->setAccessibleName(plain(b.accessibility));
    w->setEnabled(b.enabled);
}

// -- Actions

void AppRowWidget::toggleFavorite()
{
    if (!client_) return;
    client_->send(AppRowButtons::favoriteRequest(in_.app, in_.pinned, client_->localConfig()));
    client_->syncLocalConfigSoon();
}

void AppRowWidget::toggleChip(const std::string& slotID)
{
    if (!client_) return;
    if (auto chain = PinnedChips::toggled(client_->appConfig(in_.app.id).chain, slotID)) {
        client_->setAppChain(in_.app.id, *chain);
        client_->syncLocalConfigSoon();
    }
}

void AppRowWidget::setFXOpen(bool open) { PanelState::shared().setEffectsStripOpen(in_.app.id, open); }

} // namespace approw

QWidget* makeAppRow(const AppRowInputs& inputs, TolvanClient& client, QWidget* parent)
{
    return new approw::AppRowWidget(inputs, client, parent);
}

bool updateAppRow(QWidget* row, const AppRowInputs& inputs)
{
    auto* r = dynamic_cast<approw::AppRowWidget*>(row);
    return r && r->apply(inputs);
}

QMenu* appRowContextMenu(QWidget* row)
{
    auto* r = dynamic_cast<approw::AppRowWidget*>(row);
    return r ? r->contextMenu() : nullptr;
}

EffectsStripFactory& effectsStripFactory()
{
    static EffectsStripFactory factory;
    return factory;
}

} // namespace tolvan
