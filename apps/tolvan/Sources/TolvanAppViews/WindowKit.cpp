#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <string>

namespace tolvan::kit {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString css(Color c)
{
    return QString("rgba(%1,%2,%3,%4)")
        .arg(int(std::lround(c.red * 255)))
        .arg(int(std::lround(c.green * 255)))
        .arg(int(std::lround(c.blue * 255)))
        .arg(c.opacity, 0, 'f', 3);
}

Color withOpacity(Color c, double opacity)
{
    c.opacity = opacity;
    return c;
}

QSize qSize(Size size) { return QSize(int(std::lround(size.width)), int(std::lround(size.height))); }

QLabel* label(const std::string& text, const FontSpec& spec, Color color, bool wrap)
{
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setText(qs(text));
    l->setFont(tolvan::font(spec));
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
    if (wrap) {
        l->setWordWrap(true);
        l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    return l;
}

namespace {

class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode) : full_(text), mode_(mode)
    {
        setTextFormat(Qt::PlainText);
        setText(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(kit::toolTip(text));
    }
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        const QString shown = fontMetrics().elidedText(full_, mode_, width());
        if (shown != text()) setText(shown);
    }

private:
    QString full_;
    Qt::TextElideMode mode_;
};

} // namespace

QLabel* elidedLabel(const std::string& text, const FontSpec& spec, Color color, Qt::TextElideMode mode)
{
    auto* l = new ElidedLabel(qs(text), mode);
    l->setFont(tolvan::font(spec));
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
    return l;
}

QIcon symbolIcon(const std::string& symbol, int size, Color tint)
{
    return QIcon(QPixmap::fromImage(symbolImage(symbol, size, qColor(tint))));
}

QLabel* symbolLabel(const std::string& symbol, int size, Color tint, int frameWidth)
{
    auto* l = new QLabel;
    l->setPixmap(QPixmap::fromImage(symbolImage(symbol, size, qColor(tint))));
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet("background: transparent;");
    if (frameWidth) l->setFixedWidth(frameWidth);
    return l;
}

std::string paletteMark() { return (Tokens::light ? "L" : "D") + css(Tokens::tint()).toStdString(); }

QWidget* warningNote(const std::string& text, const QString& name, const FontSpec& spec)
{
    const Color amber = Tokens::readable(Tokens::meterAmber());
    auto* note = new QWidget;
    note->setObjectName(name);
    auto* h = hbox(note, 8);
    h->addWidget(symbolLabel("exclamationmark.triangle.fill", 11, amber), 0, Qt::AlignTop);
    auto* words = label(text, spec, amber, true);
    words->setObjectName(name + "-text");
    h->addWidget(words, 1);
    return note;
}

QString toolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return "<qt>" + text.toHtmlEscaped() + "</qt>";
}

QString toolTip(const std::string& text) { return toolTip(qs(text)); }

void setHelp(QWidget* w, const std::string& help, const std::string& accessible)
{
    if (!help.empty()) w->setToolTip(toolTip(help));
    if (!accessible.empty()) w->setAccessibleName(qs(accessible));
}

QHBoxLayout* hbox(QWidget* owner, int spacing, QMargins margins)
{
    auto* l = new QHBoxLayout(owner);
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

QVBoxLayout* vbox(QWidget* owner, int spacing, QMargins margins)
{
    auto* l = new QVBoxLayout(owner);
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

Surface::Surface(Color fill, double radius, std::optional<Color> stroke, double strokeWidth, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), stroke_(stroke), strokeWidth_(strokeWidth)
{
}

void Surface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double inset = stroke_ ? strokeWidth_ / 2 : 0;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    p.fillPath(path, qColor(fill_));
    if (stroke_) p.strokePath(path, QPen(qColor(*stroke_), strokeWidth_));
}

} // namespace tolvan::kit
