#include "TolvanAppViews/ListeningGraphView.hpp"

#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/ListeningGraphModel.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tolvan {

using G = ListeningGraphModel;

// One band's handle: a 34 x 34 hit square around the drawn circle.
class ListeningGraphHandle : public QWidget {
    Q_OBJECT
public:
    ListeningGraphHandle(ListeningGraphView& graph, std::size_t index) : QWidget(&graph), graph_(graph), index_(index)
    {
        setFixedSize(int(G::handleHitSize), int(G::handleHitSize));
        setFocusPolicy(Qt::TabFocus);
        kit::ringsItself(this);
        setCursor(Qt::OpenHandCursor);
    }

    void present(const kelmar::ListeningEQBand& band, bool selected, bool active)
    {
        drawnHz_ = band.frequencyHz;
        selected_ = selected;
        fill_ = qColor(G::handleFill(active, band.enabled));
        setAccessibleName(QString::fromStdString(G::accessibilityLabel(band)));
        setAccessibleDescription(QString::fromStdString(G::accessibilityValue(band)));
        QWidget::update();
    }

    void adjust(bool increment) { graph_.adjust(index_, increment); }
    double drawnHz() const { return drawnHz_; }
    std::size_t index() const { return index_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double d = G::handleSize(selected_);
        const QRectF circle(rect().center().x() + 0.5 - d / 2, rect().center().y() + 0.5 - d / 2, d, d);
        p.setBrush(fill_);
        p.setPen(QPen(qColor(Tokens::bg()), 2));
        p.drawEllipse(circle);
        if (kit::showsKeyboardFocus(this)) kit::paintFocusRing(p, circle.adjusted(-4, -4, 4, 4), d);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) return;
        dragging_ = true;
        setCursor(Qt::ClosedHandCursor);
        graph_.dragTo(index_, plotPoint(event));
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (dragging_) graph_.dragTo(index_, plotPoint(event));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (!dragging_ || event->button() != Qt::LeftButton) return;
        dragging_ = false;
        setCursor(Qt::OpenHandCursor);
        graph_.endDrag();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Right: adjust(true); break;
        case Qt::Key_Down:
        case Qt::Key_Left: adjust(false); break;
        default: QWidget::keyPressEvent(event);
        }
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::update();
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::update();
        QWidget::focusOutEvent(event);
    }

private:
    QPointF plotPoint(QMouseEvent* event) const
    {
        return mapTo(&graph_, event->position()) - graph_.plotRect().topLeft();
    }

    ListeningGraphView& graph_;
    std::size_t index_;
    double drawnHz_ = 0;
    bool selected_ = false;
    bool dragging_ = false;
    QColor fill_;
};

namespace {

// An adjustable element for assistive technology: its label, its value and
// increment and decrement actions.
class HandleAccessible : public QAccessibleWidget {
public:
    explicit HandleAccessible(ListeningGraphHandle* handle) : QAccessibleWidget(handle, QAccessible::Slider) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) return widget()->accessibleName();
        if (t == QAccessible::Value) return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    void doAction(const QString& name) override
    {
        auto* handle = static_cast<ListeningGraphHandle*>(widget());
        if (name == QAccessibleActionInterface::increaseAction()) handle->adjust(true);
        else if (name == QAccessibleActionInterface::decreaseAction()) handle->adjust(false);
    }
};

QAccessibleInterface* handleAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("tolvan::ListeningGraphHandle") && object && object->isWidgetType())
        return new HandleAccessible(static_cast<ListeningGraphHandle*>(object));
    return nullptr;
}

} // namespace

ListeningGraphView::ListeningGraphView(QWidget* parent) : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(handleAccessibleFactory);
        return true;
    }();
    (void)installed;
    setAccessibleName("Listening EQ response");
    setMinimumHeight(int(2 * G::inset + 40));
}

ListeningGraphView::~ListeningGraphView() = default;

QRectF ListeningGraphView::plotRect() const
{
    return QRectF(rect()).adjusted(G::inset, G::inset, -G::inset, -G::inset);
}

QWidget* ListeningGraphView::handle(std::size_t index) const
{
    return index < handles_.size() ? handles_[index] : nullptr;
}

void ListeningGraphView::setInputs(const kelmar::ListeningEQSettings& settings, const std::string& selectedID, bool active)
{
    settings_ = settings;
    selectedID_ = selectedID;
    active_ = active;
    while (handles_.size() > settings_.bands.size()) {
        delete handles_.back();
        handles_.pop_back();
    }
    while (handles_.size() < settings_.bands.size()) {
        auto* h = new ListeningGraphHandle(*this, handles_.size());
        handles_.push_back(h);
        h->show();
    }
    layoutHandles();
    update();
}

void ListeningGraphView::layoutHandles()
{
    const QRectF plot = plotRect();
    for (std::size_t i = 0; i < handles_.size(); ++i) {
        const auto& band = settings_.bands[i];
        const GraphPoint c = G::handleCentre(band, plot.width(), plot.height());
        const QPointF centre = plot.topLeft() + QPointF(c.x, c.y);
        handles_[i]->move(int(std::lround(centre.x() - G::handleHitSize / 2)),
            int(std::lround(centre.y() - G::handleHitSize / 2)));
        handles_[i]->present(band, band.id == selectedID_, active_);
    }
    // The selected handle lies on top of its neighbours.
    for (std::size_t i = 0; i < handles_.size(); ++i)
        if (settings_.bands[i].id == selectedID_) handles_[i]->raise();
}

void ListeningGraphView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutHandles();
}

void ListeningGraphView::dragTo(std::size_t index, QPointF plotPoint)
{
    const QRectF plot = plotRect();
    auto settings = settings_;
    auto selected = selectedID_;
    if (!G::drag(settings, selected, index, plotPoint.x(), plotPoint.y(), plot.width(), plot.height())) return;
    if (onEditingChanged) onEditingChanged(true);
    settings_ = settings;
    selectedID_ = selected;
    layoutHandles();
    update();
    if (onEdited) onEdited(settings_, selectedID_);
}

void ListeningGraphView::endDrag()
{
    if (onEditingChanged) onEditingChanged(false);
    if (onCommit) onCommit();
}

void ListeningGraphView::adjust(std::size_t index, bool increment)
{
    if (index >= handles_.size()) return;
    auto settings = settings_;
    if (!G::adjust(settings, index, handles_[index]->drawnHz(), increment)) return;
    settings_ = settings;
    layoutHandles();
    update();
    if (onEdited) onEdited(settings_, selectedID_);
    if (onCommit) onCommit();
}

void ListeningGraphView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath groove;
    groove.addRoundedRect(frame, 10, 10);
    p.fillPath(groove, qColor(Tokens::groove()));
    p.setPen(QPen(qColor(Tokens::panelEdge()), 1));
    p.drawPath(groove);

    const QRectF plot = plotRect();
    p.translate(plot.topLeft());
    const double w = plot.width(), h = plot.height();

    p.setPen(QPen(qColor(Tokens::panelEdge()), 1));
    for (const double hz : G::gridFrequencies) {
        const double x = G::xForFrequency(hz, w);
        p.drawLine(QPointF(x, 0), QPointF(x, h));
    }
    QColor zero = qColor(Tokens::dim());
    zero.setAlphaF(zero.alphaF() * 0.5f);
    p.setPen(QPen(zero, 1));
    p.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));

    const auto points = G::curve(settings_, w, h);
    QPainterPath curve;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const QPointF point(points[i].x, points[i].y);
        if (i == 0) curve.moveTo(point);
        else curve.lineTo(point);
    }
    p.setPen(QPen(qColor(G::curveColor(active_)), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);
}

} // namespace tolvan

#include "ListeningGraphView.moc"
