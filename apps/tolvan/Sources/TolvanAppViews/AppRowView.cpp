#include "TolvanAppViews/AppRowView.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TapPress.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AppIconModel.hpp"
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
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <memory>

namespace tolvan {

namespace {

bool dragging = false;

QString plain(const std::string& text) { return QString::fromStdString(text); }
QString tip(const std::string& text) { return kit::toolTip(text); }

Color faded(Color c, double opacity)
{
    c.opacity *= opacity;
    return c;
}

Color clear() { return Color{0, 0, 0, 0}; }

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

void drawSymbol(QPainter& p, const std::string& symbol, int size, const Color& color, const QPointF& centre)
{
    if (symbol.empty()) return;
    const QImage image = symbolImage(symbol, size, qColor(color));
    p.drawImage(QPointF(centre.x() - size / 2.0, centre.y() - size / 2.0), image);
}

// ---- Tapped controls

// How one control looks. A chrome well takes its fill from the well rule
// (lit when active, shaded under the pointer); a speaker from the mute rule.
struct ControlLook {
    enum class Shape { none, roundedRect, circle, capsule };
    enum class Fill { plain, well, speaker };
    TapStyle style = TapStyle::icon;
    Shape shape = Shape::none;
    Fill fillRule = Fill::plain;
    bool active = false;
    double radius = 6;
    QSizeF shapeSize;      // empty: the whole control
    Color fill = clear();
    Color stroke = clear();
    double strokeWidth = 0;
    std::optional<Color> glow;
    std::string symbol;
    int symbolSize = 14;
    Color symbolColor = clear();
    QString text;
    FontSpec textFont;
    Color textColor = clear();
};

// A button drawn from a look that moves with its press (see TapPress).
class TapButton : public QAbstractButton {
public:
    TapButton(ControlLook look, QSize size, QWidget* parent = nullptr) : QAbstractButton(parent), look_(std::move(look))
    {
        setFixedSize(size);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::ArrowCursor);
        setFocusPolicy(Qt::TabFocus);
        spring_ = new TapSpring(this, [this](double, bool) { update(); });
    }

    void setLook(ControlLook look)
    {
        look_ = std::move(look);
        update();
    }
    const ControlLook& look() const { return look_; }
    // The transform drawn now.
    TapLook currentTap() const { return tapLook(look_.style, spring_->amount()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const TapLook tap = currentTap();
        const QPointF centre = QRectF(rect()).center();
        p.setOpacity(std::clamp(tap.opacity, 0.0, 1.0) * (isEnabled() ? 1.0 : 0.5));
        p.translate(centre);
        p.scale(tap.scale, tap.scale);
        p.translate(-centre + QPointF(0, tap.offsetY));
        paintBody(p);
    }

    virtual Color symbolColor() const { return look_.symbolColor; }

    void paintBody(QPainter& p)
    {
        const QPointF centre = QRectF(rect()).center();
        const QSizeF size = look_.shapeSize.isEmpty() ? QSizeF(this->size()) : look_.shapeSize;
        const QRectF box(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
        QPainterPath path;
        switch (look_.shape) {
        case ControlLook::Shape::none: break;
        case ControlLook::Shape::roundedRect: path.addRoundedRect(box, look_.radius, look_.radius); break;
        case ControlLook::Shape::circle: path.addEllipse(box); break;
        case ControlLook::Shape::capsule: {
            const double r = box.height() / 2;
            path.addRoundedRect(box, r, r);
            break;
        }
        }
        if (!path.isEmpty()) {
            const bool hovering = underMouse();
            Color fill = look_.fill;
            if (look_.fillRule == ControlLook::Fill::well) fill = chromeWellColor(look_.active, hovering, Tokens::light);
            if (look_.fillRule == ControlLook::Fill::speaker) fill = muteSpeakerFill(look_.active, hovering, Tokens::light);
            if (look_.glow) {
                // A soft halo, as a shadow of radius 5 without offset.
                for (int i = 5; i >= 1; --i) {
                    QColor g = qColor(*look_.glow);
                    g.setAlphaF(g.alphaF() * 0.22f);
                    p.setPen(QPen(g, i * 1.6));
                    p.drawPath(path);
                }
            }
            p.fillPath(path, qColor(fill));
            if (look_.strokeWidth > 0 && look_.stroke.opacity > 0) {
                p.setPen(QPen(qColor(look_.stroke), look_.strokeWidth));
                const double inset = look_.strokeWidth / 2;
                QPainterPath edge;
                const QRectF e = box.adjusted(inset, inset, -inset, -inset);
                if (look_.shape == ControlLook::Shape::circle) edge.addEllipse(e);
                else {
                    const double r = look_.shape == ControlLook::Shape::capsule ? e.height() / 2 : look_.radius;
                    edge.addRoundedRect(e, r, r);
                }
                p.drawPath(edge);
            }
        }
        if (!look_.symbol.empty()) drawSymbol(p, look_.symbol, look_.symbolSize, symbolColor(), centre);
        if (!look_.text.isEmpty()) {
            p.setPen(qColor(look_.textColor));
            p.setFont(tolvan::font(look_.textFont));
            p.drawText(rect(), Qt::AlignCenter, look_.text);
        }
    }

private:
    ControlLook look_;
    TapSpring* spring_ = nullptr;
};

// The drag handle: dragging it carries the application's bundle identifier
// as text to another row; a click does nothing. Lit while its row is hovered
// or selected.
class DragHandle : public TapButton {
public:
    DragHandle(ControlLook look, std::string bundleID, bool selected, QWidget* row, QWidget* parent)
        : TapButton(std::move(look), QSize(22, 22), parent), bundleID_(std::move(bundleID)), selected_(selected), row_(row)
    {
    }

protected:
    Color symbolColor() const override
    {
        return selected_ || (row_ && row_->underMouse()) ? Tokens::tint() : Tokens::dim();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        pressAt_ = e->position().toPoint();
        dragged_ = false;
        TapButton::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton) || dragged_ ||
            (e->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) {
            TapButton::mouseMoveEvent(e);
            return;
        }
        dragged_ = true;
        setDown(false);
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setText(plain(bundleID_));
        drag->setMimeData(data);
        if (row_) drag->setPixmap(row_->grab());
        QPointer<DragHandle> self(this);
        dragging = true;
        drag->exec(Qt::MoveAction | Qt::CopyAction);
        dragging = false;
        if (self) self->update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (dragged_) {
            // The drag ended it: no click.
            setDown(false);
            e->accept();
            return;
        }
        TapButton::mouseReleaseEvent(e);
    }

public:
    void setSelected(bool selected)
    {
        selected_ = selected;
        update();
    }

private:
    std::string bundleID_;
    bool selected_;
    QPointer<QWidget> row_;
    QPoint pressAt_;
    bool dragged_ = false;
};

// ---- Meter

class MeterView : public QWidget {
public:
    MeterView(AppMeterModel& model, bool measured, QWidget* parent) : QWidget(parent), model_(&model), measured_(measured)
    {
        setFixedSize(58, 9);
        connect(&model, &AppMeterModel::segmentsChanged, this, [this] {
            if (!model_) return;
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

// ---- Icon tile

// An application's icon on a tile tinted by its kind, `side` points square,
// `top` points below the widget's top edge. The placeholder glyph shows
// until the icon is found.
class IconTile : public QWidget {
public:
    IconTile(const std::string& bundleID, int side, int top, QWidget* parent)
        : QWidget(parent), bundleID_(bundleID), side_(side), top_(top), color_(qColor(appTileColor(bundleID))),
          model_(AppIconCache::model(bundleID))
    {
        setObjectName("icon-tile");
        setFixedSize(side, side + top);
        connect(model_.get(), &AppIconModel::iconChanged, this, [this] { update(); });
    }

protected:
    void showEvent(QShowEvent*) override { model_->refresh(bundleID_); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF r(0, top_, side_, side_);
        // Small tiles round less, as the places that show them clip them.
        const double radius = side_ >= 28 ? 8 : 4;
        QPainterPath tile;
        tile.addRoundedRect(r, radius, radius);
        QColor fill = color_;
        fill.setAlphaF(Tokens::light ? 0.16f : 0.22f);
        p.fillPath(tile, fill);
        p.save();
        p.setClipPath(tile);
        const QRectF inner = r.adjusted(2, 2, -2, -2);
        const QIcon icon = model_->icon() ? applicationIcon(*model_->icon(), model_->iconData()) : QIcon();
        if (!icon.isNull()) {
            QPainterPath clip;
            const double innerRadius = side_ >= 28 ? 6 : 3;
            clip.addRoundedRect(inner, innerRadius, innerRadius);
            p.setClipPath(clip, Qt::IntersectClip);
            const qreal dpr = devicePixelRatioF();
            const QPixmap pixmap = icon.pixmap(inner.size().toSize(), dpr);
            QSizeF shown = pixmap.deviceIndependentSize();
            shown.scale(inner.size(), Qt::KeepAspectRatio);
            p.drawPixmap(QRectF(inner.center() - QPointF(shown.width() / 2, shown.height() / 2), shown), pixmap,
                         pixmap.rect());
        } else {
            drawSymbol(p, "app.dashed", std::max(8, int(side_ / 2)), Tokens::dim(), inner.center());
        }
        p.restore();
        QColor edge = color_;
        edge.setAlphaF(Tokens::light ? 0.45f : 0.5f);
        p.setPen(QPen(edge, 0.8));
        p.drawPath(tile);
    }

private:
    std::string bundleID_;
    int side_;
    int top_;
    QColor color_;
    std::shared_ptr<AppIconModel> model_;
};

// ---- Menu labels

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
        p.setPen(qColor(boosted ? Tokens::signal() : Tokens::faint()));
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
        const Color color = snapshot_.isDefault ? Tokens::dim() : Tokens::signal();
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

// ---- The row

class AppRowWidget : public QWidget {
public:
    AppRowWidget(const AppRowInputs& in, TolvanClient& client, QWidget* parent)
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

    // What decides the row's controls and lines; anything else is drawn in place.
    static std::string layoutSignature(const AppRowInputs& in, TolvanClient& client)
    {
        return rowLayoutSignature(in.app, client.status(), client.localConfig()) +
               (rowUsesCompactLayout(client.localConfig().ui.compactWindow, in.compact) ? "|C" : "|R") +
               (PanelState::shared().fxOpen().count(in.app.id) ? "|x" : "");
    }

    // Takes new inputs in place: the level, mute, state texts, selection and
    // the panel's order actions. False when the row must be laid out anew.
    bool apply(const AppRowInputs& in)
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

    QMenu* contextMenu()
    {
        auto* menu = new QMenu(this);
        applyMenuLook(menu);
        menu->setToolTipsVisible(true);
        buildMenu(*menu, RowMenu::items(rowMenuInputs(), client_ ? client_->status() : TolvanStatus{},
                                        client_ ? client_->localConfig() : TolvanConfig{}));
        return menu;
    }

protected:
    void paintEvent(QPaintEvent*) override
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
    void enterEvent(QEnterEvent*) override { hoverChanged(); }
    void leaveEvent(QEvent*) override { hoverChanged(); }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = contextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    void hoverChanged()
    {
        update();
        if (handle_) handle_->update();
    }

    // -- Pieces

    QWidget* favoriteButton(QWidget* parent)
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

    QWidget* dragHandle(QWidget* parent)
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

    QWidget* identityBlock(TolvanClient& client, QWidget* parent)
    {
        const AppLiveStatus& app = in_.app;
        const TolvanStatus& status = client.status();
        auto* block = new QWidget(parent);
        block->setObjectName("identity");
        auto* h = new QHBoxLayout(block);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(new IconTile(app.id, 32, 1, block), 0, Qt::AlignTop);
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
            auto* meter = new MeterView(client.meter(app.id), app.engaged, meterLine);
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

    QWidget* volumeControls(const TolvanStatus& status, QWidget* parent)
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

    static ControlLook muteLook(const AppLiveStatus& app)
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

    void configureFader()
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

    QWidget* boostMenu(QWidget* parent)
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

    QWidget* redirectMenu(const TolvanStatus& status, const TolvanConfig& config, QWidget* parent)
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

    QWidget* soloSlot(const TolvanStatus& status, QWidget* parent)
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

    static ControlLook soloLook(const RowButton& solo)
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

    QWidget* bypassSlot(QWidget* parent)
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

    QWidget* effectsButton(const AppAudioState& stored, bool stripOpen, QWidget* parent)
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

    QWidget* removeButton(QWidget* parent)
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

    QWidget* pinnedChipsRow(const AppAudioState& stored)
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

    static void describe(QWidget* w, const RowButton& b)
    {
        w->setToolTip(tip(b.help));
        w->setAccessibleName(plain(b.accessibility));
        w->setEnabled(b.enabled);
    }

    // -- Menu

    RowMenuInputs rowMenuInputs() const
    {
        return RowMenuInputs{in_.app, in_.pinned, in_.canMoveToTop, in_.canMoveUp, in_.canMoveDown};
    }

    void buildMenu(QMenu& menu, const std::vector<RowMenuItem>& items)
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

    void chooseMenuItem(const std::string& id, bool checked)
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

    // -- Actions

    void toggleFavorite()
    {
        if (!client_) return;
        client_->send(AppRowButtons::favoriteRequest(in_.app, in_.pinned, client_->localConfig()));
        client_->syncLocalConfigSoon();
    }

    void toggleChip(const std::string& slotID)
    {
        if (!client_) return;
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

    struct ShownLine {
        QWidget* holder;
        QLabel* icon;
        QLabel* text;
    };

    AppRowInputs in_;
    QPointer<TolvanClient> client_;
    bool compact_ = false;
    std::string layout_;
    std::vector<ShownLine> lines_;
    TapButton* mute_ = nullptr;
    TapButton* solo_ = nullptr;
    MixerFaderView* fader_ = nullptr;
    QLabel* readout_ = nullptr;
    QPointer<QWidget> handle_;
};

} // namespace

QWidget* makeAppRow(const AppRowInputs& inputs, TolvanClient& client, QWidget* parent)
{
    return new AppRowWidget(inputs, client, parent);
}

bool updateAppRow(QWidget* row, const AppRowInputs& inputs)
{
    auto* r = dynamic_cast<AppRowWidget*>(row);
    return r && r->apply(inputs);
}

bool rowDragInProgress() { return dragging; }

QMenu* appRowContextMenu(QWidget* row)
{
    auto* r = dynamic_cast<AppRowWidget*>(row);
    return r ? r->contextMenu() : nullptr;
}

QWidget* makeAppIconTile(const std::string& bundleID, int side, QWidget* parent)
{
    return new IconTile(bundleID, side, 0, parent);
}

EffectsStripFactory& effectsStripFactory()
{
    static EffectsStripFactory factory;
    return factory;
}

QIcon applicationIcon(const std::string& location, const QByteArray& data)
{
    // Looked up once per location; the theme's own cache does the rest.
    static std::map<std::string, QIcon> icons;
    auto it = icons.find(location);
    if (it != icons.end()) return it->second;
    QIcon icon;
    const QString where = plain(location);
    if (where.startsWith('/')) {
        // Decoded from the bytes the icon model read off this thread: the
        // file itself is never opened here (see AppIconModel).
        const QImage image = QImage::fromData(data);
        if (!image.isNull()) icon = QIcon(QPixmap::fromImage(image));
    } else if (!where.isEmpty()) {
        icon = QIcon::fromTheme(where);
    }
    icons[location] = icon;
    return icon;
}

} // namespace tolvan
