#include "TolvanAppViews/TapPress.hpp"

#include <QAbstractButton>
#include <QGraphicsEffect>
#include <QPainter>

#include <algorithm>

namespace tolvan {

namespace {

qreal springCurve(qreal progress)
{
    return progress >= 1 ? 1.0 : tapSpring(progress * tapSpringSettleSeconds);
}

// The button drawn faded, scaled about its centre and lowered by the press.
class TapEffect : public QGraphicsEffect {
public:
    TapEffect(TapStyle style, QObject* parent) : QGraphicsEffect(parent), style_(style) {}

    void setAmount(double amount)
    {
        amount_ = amount;
        update();
    }

protected:
    QRectF boundingRectFor(const QRectF& rect) const override
    {
        // Room for the half point it sinks.
        return rect.adjusted(0, 0, 0, 1);
    }

    void draw(QPainter* painter) override
    {
        const TapLook tap = tapLook(style_, amount_);
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull()) return;
        const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setOpacity(painter->opacity() * std::clamp(tap.opacity, 0.0, 1.0));
        painter->translate(centre + QPointF(0, tap.offsetY));
        painter->scale(tap.scale, tap.scale);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    TapStyle style_;
    double amount_ = 0;
};

} // namespace

TapSpring::TapSpring(QAbstractButton* button, Moved moved) : QObject(button), moved_(std::move(moved))
{
    animation_.setDuration(int(tapSpringSettleSeconds * 1000));
    QEasingCurve curve;
    curve.setCustomType(springCurve);
    animation_.setEasingCurve(curve);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        amount_ = value.toDouble();
        moved_(amount_, false);
    });
    connect(&animation_, &QAbstractAnimation::finished, this, [this] { moved_(amount_, true); });
    connect(button, &QAbstractButton::pressed, this, [this] { springTo(1); });
    connect(button, &QAbstractButton::released, this, [this] { springTo(0); });
}

void TapSpring::springTo(double target)
{
    animation_.stop();
    animation_.setStartValue(amount_);
    animation_.setEndValue(target);
    animation_.start();
}

void tapPress(QAbstractButton* button, TapStyle style)
{
    new TapSpring(button, [button, style](double amount, bool resting) {
        auto* effect = dynamic_cast<TapEffect*>(button->graphicsEffect());
        if (resting && amount == 0) {
            if (effect) button->setGraphicsEffect(nullptr);
            return;
        }
        if (!effect) {
            // An effect of the button's own is never replaced.
            if (button->graphicsEffect()) return;
            effect = new TapEffect(style, button);
            button->setGraphicsEffect(effect);
        }
        effect->setAmount(amount);
    });
}

} // namespace tolvan
