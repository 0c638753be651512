#include "TolvanAppViews/AppRowControls.hpp"

#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/AppRowModel.hpp"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tolvan {
namespace approw {

namespace {

bool dragging = false;

} // namespace

void drawSymbol(QPainter& p, const std::string& symbol, int size, const Color& color, const QPointF& centre)
{
    if (symbol.empty()) return;
    const QImage image = symbolImage(symbol, size, qColor(color));
    p.drawImage(QPointF(centre.x() - size / 2.0, centre.y() - size / 2.0), image);
}

TapButton::TapButton(ControlLook look, QSize size, QWidget* parent) : QAbstractButton(parent), look_(std::move(look))
{
    setFixedSize(size);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    spring_ = new TapSpring(this, [this](double, bool) { update(); });
}

void TapButton::setLook(ControlLook look)
{
    look_ = std::move(look);
    update();
}

TapLook TapButton::currentTap() const { return tapLook(look_.style, spring_->amount()); }

void TapButton::paintEvent(QPaintEvent*)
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

void TapButton::paintBody(QPainter& p)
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

DragHandle::DragHandle(ControlLook look, std::string bundleID, bool selected, QWidget* row, QWidget* parent)
    : TapButton(std::move(look), QSize(22, 22), parent), bundleID_(std::move(bundleID)), selected_(selected), row_(row)
{
}

Color DragHandle::symbolColor() const
{
    return selected_ || (row_ && row_->underMouse()) ? Tokens::tint() : Tokens::dim();
}

void DragHandle::mousePressEvent(QMouseEvent* e)
{
    pressAt_ = e->position().toPoint();
    dragged_ = false;
    TapButton::mousePressEvent(e);
}

void DragHandle::mouseMoveEvent(QMouseEvent* e)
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

void DragHandle::mouseReleaseEvent(QMouseEvent* e)
{
    if (dragged_) {
        // The drag ended it: no click.
        setDown(false);
        e->accept();
        return;
    }
    TapButton::mouseReleaseEvent(e);
}

void DragHandle::setSelected(bool selected)
{
    selected_ = selected;
    update();
}

} // namespace approw

bool rowDragInProgress() { return approw::dragging; }

} // namespace tolvan
