#include "TolvanAppViews/AppRowView.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/AppMeterModel.hpp"
#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/VolumeLaw.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvan {

namespace {

QString plain(const std::string& text) { return QString::fromStdString(text); }
// Outside text in menu titles: "&" is shown, never a mnemonic.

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

QString css(const Color& c)
{
    return QString("rgba(%1,%2,%3,%4)")
        .arg(int(c.red * 255))
        .arg(int(c.green * 255))
        .arg(int(c.blue * 255))
        .arg(c.opacity);
}

Color faded(Color c, double opacity)
{
    c.opacity *= opacity;
    return c;
}

QToolButton* iconButton(const RowButton& b, const Color& tint, int size, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(size, size);
    if (hasSymbol(b.symbol)) {
        button->setIcon(QIcon(QPixmap::fromImage(symbolImage(b.symbol, 14, qColor(tint)))));
        button->setIconSize(QSize(14, 14));
    } else {
        button->setText(plain(b.symbol));
        button->setFont(tolvan::font(Tokens::sans(10, FontWeight::semibold)));
    }
    button->setToolTip(plain(b.help).toHtmlEscaped());
    button->setAccessibleName(plain(b.accessibility));
    button->setEnabled(b.enabled);
    return button;
}

// A well around an icon control, lit when the control is on.
void styleWell(QToolButton* button, bool active, const Color& fill, const Color& edge, const Color& text,
               double radius)
{
    button->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid %2; border-radius: %3px; color: %4; }")
                              .arg(css(active ? fill : Color{0, 0, 0, 0}), css(active ? edge : Color{0, 0, 0, 0}))
                              .arg(radius)
                              .arg(css(text)));
}

class MeterView : public QWidget {
public:
    MeterView(AppMeterModel& model, bool measured, QWidget* parent) : QWidget(parent), model_(&model), measured_(measured)
    {
        setFixedSize(58, 9);
        connect(&model, &AppMeterModel::segmentsChanged, this, [this] {
            setAccessibleName(plain(RowMeter::accessibility(model_->segments(), measured_)));
            update();
        });
        setAccessibleName(plain(RowMeter::accessibility(model.segments(), measured)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!model_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto colors = RowMeter::capsuleColors(model_->segments(), measured_);
        for (int i = 0; i < RowMeter::capsules; ++i) {
            QPainterPath path;
            path.addRoundedRect(QRectF(i * 6, 1, 4, 7), 2, 2);
            p.fillPath(path, qColor(colors[i]));
        }
    }

private:
    QPointer<AppMeterModel> model_;
    bool measured_;
};

class IconTile : public QWidget {
public:
    IconTile(const std::string& bundleID, const std::string& name, QWidget* parent)
        : QWidget(parent), color_(qColor(appTileColor(bundleID))), letter_(plain(name).left(1).toUpper())
    {
        setFixedSize(32, 33);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0.4, 1.4, 31.2, 31.2);
        QPainterPath path;
        path.addRoundedRect(r, 8, 8);
        QColor fill = color_;
        fill.setAlphaF(Tokens::light ? 0.16f : 0.22f);
        p.fillPath(path, fill);
        QColor edge = color_;
        edge.setAlphaF(Tokens::light ? 0.45f : 0.5f);
        p.setPen(QPen(edge, 0.8));
        p.drawPath(path);
        p.setPen(color_);
        p.setFont(tolvan::font(Tokens::sans(14, FontWeight::semibold)));
        p.drawText(r, Qt::AlignCenter, letter_);
    }

private:
    QColor color_;
    QString letter_;
};

class AppRowWidget : public QWidget {
public:
    AppRowWidget(const AppRowInputs& in, TolvanClient& client, QWidget* parent)
        : QWidget(parent), in_(in), client_(&client)
    {
        setObjectName(plain("app-row-" + in.app.id));
        const AppLiveStatus& app = in.app;
        const TolvanStatus& status = client.status();
        const AppAudioState stored = client.appConfig(app.id);
        const bool stripOpen = PanelState::shared().fxOpen().count(app.id) != 0;

        setAutoFillBackground(false);
        setAccessibleName(plain(AppRowTexts::accessibilitySummary(app, status)));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* line = new QWidget;
        line->setMinimumHeight(34);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(12, 7, 12, 7);
        row->setSpacing(6);
        column->addWidget(line);

        // Favourite and drag handle.
        const auto fav = AppRowButtons::favorite(app, in.pinned);
        auto* star = iconButton(fav, in.pinned ? Tokens::signal() : Tokens::dim(), 22, line);
        star->setObjectName("favorite");
        styleWell(star, in.pinned, Tokens::signalSoft(), Tokens::signalSoft(), Tokens::signal(), 6);
        connect(star, &QToolButton::clicked, this, [this] { toggleFavorite(); });
        auto* handle = iconButton(AppRowButtons::dragHandle(app), in.selected ? Tokens::signal() : Tokens::dim(), 22, line);
        handle->setObjectName("drag-handle");
        if (!in.compact) {
            row->addWidget(star);
            row->addWidget(handle);
        }

        // Identity block.
        row->addWidget(new IconTile(app.id, app.displayName, line), 0, Qt::AlignTop);
        auto* identity = new QWidget(line);
        identity->setMinimumWidth(88);
        auto* lines = new QVBoxLayout(identity);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        auto* name = textLabel(app.displayName, Tokens::sans(13, FontWeight::medium), Tokens::text());
        name->setObjectName("row-name");
        name->setToolTip(plain(app.displayName).toHtmlEscaped());
        lines->addWidget(name);
        int index = 0;
        for (const auto& l : AppRowTexts::stateLines(app, status)) {
            auto* holder = new QWidget;
            auto* h = new QHBoxLayout(holder);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(4);
            if (!l.symbol.empty() && hasSymbol(l.symbol)) {
                auto* icon = new QLabel;
                icon->setPixmap(QPixmap::fromImage(symbolImage(l.symbol, 11, qColor(l.color))));
                h->addWidget(icon);
            }
            auto* t = textLabel(l.text, Tokens::sans(10.5), l.color);
            t->setObjectName(QString("row-line-%1").arg(index++));
            h->addWidget(t);
            h->addStretch(1);
            if (!l.help.empty()) holder->setToolTip(plain(l.help).toHtmlEscaped());
            lines->addWidget(holder);
        }
        if (AppRowTexts::showsMeter(app)) {
            auto* meterLine = new QWidget;
            auto* m = new QHBoxLayout(meterLine);
            m->setContentsMargins(0, 0, 0, 0);
            m->setSpacing(6);
            auto* meter = new MeterView(client.meter(app.id), app.engaged, meterLine);
            meter->setObjectName("meter");
            m->addWidget(meter);
            if (app.engaged) {
                auto* badge = textLabel(RowMeter::latencyText(app.addedLatencyMS), Tokens::mono(9.5), Tokens::dim());
                badge->setObjectName("latency");
                badge->setStyleSheet(QString("background: %1; border-radius: 7px; padding: 1px 6px;").arg(css(Tokens::node())));
                badge->setToolTip(plain(RowMeter::latencyHelp(app.addedLatencySamples)).toHtmlEscaped());
                badge->setAccessibleName(plain(RowMeter::latencyAccessibility(app.addedLatencyMS)));
                m->addWidget(badge);
            }
            m->addStretch(1);
            lines->addWidget(meterLine);
        }
        row->addWidget(identity, 1);

        // Volume column: speaker, fader, readout.
        auto* volume = new QWidget(line);
        volume->setFixedWidth(190);
        auto* v = new QHBoxLayout(volume);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(6);
        const auto speaker = AppRowButtons::muteSpeaker(app.muted, app.volume);
        auto* mute = iconButton(speaker, app.muted ? Tokens::meterRed() : Tokens::dim(), 22, volume);
        mute->setObjectName("mute");
        mute->setEnabled(AppRowButtons::muteEnabled(app, status));
        styleWell(mute, app.muted, faded(Tokens::meterRed(), 0.14), faded(Tokens::meterRed(), 0.32), Tokens::meterRed(), 6);
        connect(mute, &QToolButton::clicked, this, [this] { client_->toggleMute(in_.app.id, !in_.app.muted); });
        v->addWidget(mute);
        fader_ = new MixerFaderView(volume);
        fader_->setObjectName("fader");
        fader_->setToolTip(plain(AppRowButtons::faderHelp(app)).toHtmlEscaped());
        v->addWidget(fader_, 1);
        readout_ = textLabel(VolumeLaw::displayDBFromFader(app.volume), Tokens::mono(11),
                             app.muted ? Tokens::faint() : Tokens::dim());
        readout_->setObjectName("readout");
        readout_->setFixedWidth(68);
        readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        readout_->setToolTip(plain("Fader gain before Boost and effects. 0 dB is unity; \u2212\u221e is silence. "
                                   "Shift-drag for fine adjustment.")
                                 .toHtmlEscaped());
        v->addWidget(readout_);
        configureFader(app.volume);
        row->addWidget(volume);

        // Boost and output menus.
        const BoostMenuSnapshot boost{app.id, app.boost};
        auto* boostButton = new QToolButton(line);
        boostButton->setObjectName("boost");
        boostButton->setText(plain(boost.label()));
        boostButton->setFont(tolvan::font(Tokens::mono(10)));
        boostButton->setFixedSize(50, 24);
        boostButton->setAccessibleName(plain(boost.accessibilityText()));
        boostButton->setToolTip(plain(BoostMenuSnapshot::helpText()).toHtmlEscaped());
        boostButton->setStyleSheet(
            QString("QToolButton { background: %1; border: 1px solid %2; border-radius: 6px; color: %3; } "
                    "QToolButton::menu-indicator { image: none; }")
                .arg(css(boost.boosted() ? faded(Tokens::signal(), 0.28) : Tokens::node()),
                     css(boost.boosted() ? faded(Tokens::signal(), 0.45) : Tokens::panelEdge()),
                     css(boost.boosted() ? Tokens::signal() : Tokens::faint())));
        boostButton->setPopupMode(QToolButton::InstantPopup);
        boostButton->setMenu(entriesMenu(boost.entries(), boostButton, [this](const std::string& id) {
            if (auto m = BoostMenuSnapshot::choice(id)) selectBoost(*m);
        }));
        row->addWidget(boostButton);

        const DeviceRedirectSnapshot redirect(app, status, redirectNickname(app, client.localConfig()));
        auto* output = new QToolButton(line);
        output->setObjectName("redirect");
        output->setFixedSize(108, 24);
        output->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        const Color outputColor = redirect.isDefault ? Tokens::dim() : Tokens::signal();
        if (hasSymbol(redirect.labelGlyph))
            output->setIcon(QIcon(QPixmap::fromImage(symbolImage(redirect.labelGlyph, 12, qColor(outputColor)))));
        output->setText(QFontMetrics(tolvan::font(Tokens::sans(11, FontWeight::medium)))
                            .elidedText(plain(redirect.label), Qt::ElideRight, 70));
        output->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
        output->setAccessibleName(plain(redirect.accessibilityText()));
        output->setToolTip(plain(redirect.helpText).toHtmlEscaped());
        output->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid %2; border-radius: 6px; color: %3; "
                                      "padding: 0 7px; text-align: left; } QToolButton::menu-indicator { image: none; }")
                                  .arg(css(Tokens::node()), css(Tokens::panelEdge()), css(outputColor)));
        output->setPopupMode(QToolButton::InstantPopup);
        output->setMenu(entriesMenu(redirect.entries(), output, [this](const std::string& id) {
            if (auto uid = DeviceRedirectSnapshot::choice(id)) selectRedirect(*uid);
        }));
        row->addWidget(output);

        // Solo slot, bypass, effects, remove.
        auto* soloSlot = new QWidget(line);
        soloSlot->setFixedWidth(34);
        if (auto solo = AppRowButtons::solo(app, status)) {
            auto* s = new QToolButton(soloSlot);
            s->setObjectName("solo");
            s->setText("S");
            s->setFixedSize(30, 30);
            s->move(2, 0);
            s->setFont(tolvan::font(Tokens::sans(11, FontWeight::semibold)));
            s->setAccessibleName(plain(solo->accessibility));
            s->setToolTip(plain(solo->help).toHtmlEscaped());
            s->setEnabled(solo->enabled);
            s->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid %2; border-radius: 15px; color: %3; }")
                                 .arg(css(solo->active ? Tokens::signal() : Tokens::node()),
                                      css(solo->active ? Tokens::signal() : Tokens::panelEdge()),
                                      css(solo->active ? Tokens::bg() : Tokens::dim())));
            connect(s, &QToolButton::clicked, this, [this] {
                client_->toggleSolo(in_.app.id, QApplication::keyboardModifiers().testFlag(Qt::AltModifier));
            });
        }
        row->addWidget(soloSlot);
        const auto power = AppRowButtons::bypass(app);
        auto* bypass = iconButton(power, power.active ? Tokens::meterGreen() : Tokens::dim(), 30, line);
        bypass->setObjectName("bypass");
        bypass->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid %2; border-radius: 15px; }")
                                  .arg(css(power.active ? faded(Tokens::meterGreen(), 0.18) : Tokens::node()),
                                       css(power.active ? faded(Tokens::meterGreen(), 0.7) : Tokens::panelEdge())));
        connect(bypass, &QToolButton::clicked, this, [this] { client_->toggleAppBypass(in_.app.id); });
        auto* bypassSlot = new QWidget(line);
        bypassSlot->setFixedWidth(48);
        bypass->setParent(bypassSlot);
        bypass->move(9, 0);
        bypassSlot->setFixedHeight(30);
        row->addWidget(bypassSlot);
        const auto effects = AppRowButtons::effects(app, stored, stripOpen);
        auto* fx = new QToolButton(line);
        fx->setObjectName("fx");
        fx->setText("FX");
        fx->setFixedSize(36, 22);
        fx->setFont(tolvan::font(Tokens::sans(10, FontWeight::semibold)));
        fx->setAccessibleName(plain(effects.accessibility));
        fx->setToolTip(plain(effects.help).toHtmlEscaped());
        fx->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid %2; border-radius: 6px; color: %3; }")
                              .arg(css(effects.active ? faded(Tokens::signal(), 0.25) : Tokens::node()),
                                   css(effects.active ? faded(Tokens::signal(), 0.4) : Tokens::panelEdge()),
                                   css(effects.active ? Tokens::signal() : Tokens::dim())));
        connect(fx, &QToolButton::clicked, this, [this] { setFXOpen(!PanelState::shared().fxOpen().count(in_.app.id)); });
        row->addWidget(fx);
        auto* remove = iconButton(AppRowButtons::remove(app), Tokens::dim(), 22, line);
        remove->setObjectName("remove");
        remove->setFixedSize(22, 28);
        connect(remove, &QToolButton::clicked, this,
                [this] { client_->setAppVisible(in_.app.id, in_.app.displayName, false); });
        row->addWidget(remove);

        // Pinned chips.
        const auto chips = PinnedChips::slots(stored);
        if (!chips.empty()) {
            auto* chipLine = new QWidget;
            auto* c = new QHBoxLayout(chipLine);
            c->setContentsMargins(10, 0, 10, 5);
            c->setSpacing(5);
            c->addSpacing(34);
            for (const auto& slot : chips) {
                auto* chip = new QToolButton(chipLine);
                chip->setObjectName(plain("chip-" + slot.id));
                chip->setText(menuTitle(PinnedChips::label(slot)));
                chip->setFont(tolvan::font(Tokens::sans(10, FontWeight::semibold)));
                chip->setAccessibleName(plain(PinnedChips::accessibility(slot)));
                chip->setAccessibleDescription("Toggles this effect");
                chip->setStyleSheet(QString("QToolButton { background: %1; border: none; border-radius: 9px; color: %2; "
                                            "padding: 3px 7px; }")
                                        .arg(css(slot.bypassed ? Tokens::node() : faded(Tokens::signal(), 0.25)),
                                             css(slot.bypassed ? Tokens::dim() : Tokens::signal())));
                const std::string slotID = slot.id;
                connect(chip, &QToolButton::clicked, this, [this, slotID] { toggleChip(slotID); });
                c->addWidget(chip);
            }
            c->addStretch(1);
            column->addWidget(chipLine);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (in_.app.soloed.value_or(false)) p.fillRect(rect(), qColor(faded(Tokens::signalSoft(), 0.55)));
        else if (underMouse()) p.fillRect(rect(), qColor(faded(Tokens::nodeEdge(), 0.35)));
        if (in_.app.engaged) p.fillRect(QRectF(0, 0, 3, height()), qColor(Tokens::signal()));
        if (in_.selected) {
            QPainterPath path;
            path.addRoundedRect(QRectF(4, 1, width() - 8, height() - 2), 6, 6);
            p.setPen(QPen(qColor(faded(Tokens::signal(), 0.55)), 1.5));
            p.drawPath(path);
        }
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu menu(this);
        menu.setToolTipsVisible(true);
        buildMenu(menu, RowMenu::items(rowMenuInputs(), client_->status(), client_->localConfig()));
        menu.exec(event->globalPos());
    }

private:
    RowMenuInputs rowMenuInputs() const { return RowMenuInputs{in_.app, in_.pinned, false, false, false}; }

    void buildMenu(QMenu& menu, const std::vector<RowMenuItem>& items)
    {
        for (const auto& item : items) {
            switch (item.kind) {
            case RowMenuItem::Kind::divider: menu.addSeparator(); break;
            case RowMenuItem::Kind::submenu: {
                QMenu* sub = menu.addMenu(menuTitle(item.title));
                sub->setEnabled(item.enabled);
                buildMenu(*sub, item.children);
                break;
            }
            case RowMenuItem::Kind::button:
            case RowMenuItem::Kind::toggle: {
                QAction* a = menu.addAction(menuTitle(item.title));
                a->setEnabled(item.enabled);
                if (item.kind == RowMenuItem::Kind::toggle) {
                    a->setCheckable(true);
                    a->setChecked(item.checked);
                }
                if (!item.toolTip.empty()) a->setToolTip(plain(item.toolTip).toHtmlEscaped());
                if (item.destructive) a->setProperty("destructive", true);
                const std::string id = item.id;
                connect(a, &QAction::triggered, this, [this, id](bool checked) { chooseMenuItem(id, checked); });
                break;
            }
            }
        }
    }

    void chooseMenuItem(const std::string& id, bool checked)
    {
        const auto in = rowMenuInputs();
        if (auto request = RowMenu::request(id, in, client_->localConfig(), checked)) {
            client_->send(*request);
            if (id == "favorite") client_->syncLocalConfigSoon();
            return;
        }
        if (id == "add-plugin") setFXOpen(true);
        else if (id == "leave-alone") client_->setSmart(RowMenu::leaveAlone(client_->smart(), in.app.id, checked));
        else if (id == "bypass") client_->toggleAppBypass(in.app.id);
        else if (id == "remove") client_->setAppVisible(in.app.id, in.app.displayName, false);
    }

    void configureFader(double value)
    {
        const AppLiveStatus& app = in_.app;
        fader_->configure(value, !AppRowButtons::faderEnabled(app),
                          qColor(app.isPlayingAudio ? Tokens::meterGreen() : Tokens::faint()), true,
                          [this](double v, bool final) { faderChanged(v, final); });
    }

    void faderChanged(double reported, bool final)
    {
        const std::string id = in_.app.id;
        const double value = std::clamp(reported, 0.0, 1.0);
        readout_->setText(plain(VolumeLaw::displayDBFromFader(value)));
        client_->liveVolume("app:" + id, value, final, [id](double v) {
            return TolvanRequest{TolvanRequest::SetAppVolume{id, v}};
        });
    }

    void toggleFavorite()
    {
        client_->send(AppRowButtons::favoriteRequest(in_.app, in_.pinned, client_->localConfig()));
        client_->syncLocalConfigSoon();
    }

    // A boost is sent as the chain with its new overdrive, so a later effects
    // edit carries it rather than the old value.
    void selectBoost(double multiplier)
    {
        client_->setAppChain(in_.app.id, boostedChain(client_->appConfig(in_.app.id), multiplier));
    }

    void selectRedirect(const std::string& uid)
    {
        client_->send(TolvanRequest{TolvanRequest::SetAppRedirect{in_.app.id, uid}});
    }

    void toggleChip(const std::string& slotID)
    {
        if (auto chain = PinnedChips::toggled(client_->appConfig(in_.app.id).chain, slotID)) {
            client_->setAppChain(in_.app.id, *chain);
            client_->syncLocalConfigSoon();
        }
    }

    void setFXOpen(bool open)
    {
        auto set = PanelState::shared().fxOpen();
        if (open) set.insert(in_.app.id);
        else set.erase(in_.app.id);
        PanelState::shared().setFxOpen(std::move(set));
    }

    AppRowInputs in_;
    QPointer<TolvanClient> client_;
    MixerFaderView* fader_ = nullptr;
    QLabel* readout_ = nullptr;
};

} // namespace

QWidget* makeAppRow(const AppRowInputs& inputs, TolvanClient& client, QWidget* parent)
{
    return new AppRowWidget(inputs, client, parent);
}

} // namespace tolvan
