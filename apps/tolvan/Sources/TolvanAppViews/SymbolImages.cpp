#include "TolvanAppViews/SymbolImages.hpp"

#include "TolvanAppModel/SymbolNames.hpp"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace tolvan {

namespace {

QIcon themeIcon(const std::string& symbol)
{
    for (const auto name : iconCandidates(symbol)) {
        const QString iconName = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        if (QIcon::hasThemeIcon(iconName)) return QIcon::fromTheme(iconName);
    }
    return {};
}

} // namespace

void installSymbolThemes(bool lightPalette)
{
    QStringList folders;
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    const QString dirs = dataDirs.isEmpty() ? QString("/usr/local/share:/usr/share") : QString::fromLocal8Bit(dataDirs);
    folders << QDir::homePath() + "/.local/share/icons";
    for (const QString& dir : dirs.split(':', Qt::SkipEmptyParts)) folders << dir + "/icons";
    installSymbolThemes(lightPalette, folders);
}

void installSymbolThemes(bool lightPalette, const QStringList& iconFolders)
{
    // The application's own symbols are compiled in under ":/icons".
    constexpr const char* ownSymbols = "TolvanSymbols";
    QIcon::setThemeSearchPaths(QStringList(iconFolders) << ":/icons");
    const QString papirus = lightPalette ? "Papirus" : "Papirus-Dark";
    const bool papirusInstalled = std::any_of(iconFolders.begin(), iconFolders.end(),
        [&](const QString& folder) { return QFileInfo::exists(folder + "/" + papirus + "/index.theme"); });
    QIcon::setThemeName(papirusInstalled ? papirus : QString(ownSymbols));
    QIcon::setFallbackThemeName(ownSymbols);
}

bool hasSymbol(const std::string& symbol) { return !themeIcon(symbol).isNull(); }

QImage symbolImage(const std::string& symbol, int size, const QColor& tint)
{
    const int side = std::clamp(size, 1, 1024);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QIcon icon = themeIcon(symbol);
    if (icon.isNull()) return image;
    QPainter painter(&image);
    icon.paint(&painter, QRect(0, 0, side, side));
    // Keep the symbol's shape and coverage, take the colour from the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    return image;
}

} // namespace tolvan
