#include "TolvanAppViews/AppIconTile.hpp"

#include "TolvanAppViews/AppRowControls.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/AppIconModel.hpp"
#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <map>
#include <memory>

namespace tolvan {
namespace approw {

namespace {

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

} // namespace

QWidget* makeIconTile(const std::string& bundleID, int side, int top, QWidget* parent)
{
    return new IconTile(bundleID, side, top, parent);
}

} // namespace approw

QWidget* makeAppIconTile(const std::string& bundleID, int side, QWidget* parent)
{
    return approw::makeIconTile(bundleID, side, 0, parent);
}

QIcon applicationIcon(const std::string& location, const QByteArray& data)
{
    // Looked up once per location; the theme's own cache does the rest.
    static std::map<std::string, QIcon> icons;
    auto it = icons.find(location);
    if (it != icons.end()) return it->second;
    QIcon icon;
    const QString where = approw::plain(location);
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
