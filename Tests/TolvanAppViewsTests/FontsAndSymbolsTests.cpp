#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MessageBoxAlertPresenter.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/ScenesModel.hpp"
#include "TolvanAppModel/SettingsWindowModel.hpp"
#include "TolvanAppModel/SymbolNames.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <utility>
#include <vector>

using namespace tolvan;

namespace {

bool installed(const char* family) { return QFontDatabase::families().contains(family); }

// Each face resolves to the design's family when the system has it, else
// to the compiled-in substitute from Debian's packages, else to DejaVu; and
// the font Qt then draws with is that family at that weight.
TEST(Fonts, ResolveToTheNamedFamiliesOrTheirSubstitutes)
{
    registerApplicationFonts();
    struct Case {
        FontSpec spec;
        const char* family;
        const char* substitute;
        QFont::Weight weight;
    };
    const Case cases[] = {
        {Tokens::sans(13, FontWeight::bold), "IBM Plex Sans", "Inter", QFont::DemiBold},
        {Tokens::sans(13, FontWeight::medium), "IBM Plex Sans", "Inter", QFont::Medium},
        {Tokens::sans(13, FontWeight::light), "IBM Plex Sans", "Inter", QFont::Normal},
        {Tokens::mono(11), "IBM Plex Mono", "JetBrains Mono", QFont::Normal},
        {Tokens::monoMedium(11), "IBM Plex Mono", "JetBrains Mono", QFont::Medium},
        {Tokens::display(21), "Bricolage Grotesque", "Inter Display", QFont::Bold},
    };
    for (const auto& c : cases) {
        const char* expected = installed(c.family)       ? c.family
                               : installed(c.substitute) ? c.substitute
                                                         : nullptr;
        const QFontInfo info(font(c.spec));
        if (expected == nullptr) {
            EXPECT_TRUE(info.family().startsWith("DejaVu")) << c.spec.postScriptName;
            continue;
        }
        EXPECT_EQ(info.family().toStdString(), expected) << c.spec.postScriptName;
        EXPECT_EQ(info.weight(), c.weight) << c.spec.postScriptName;
        EXPECT_EQ(info.pixelSize(), std::lround(c.spec.size * 96 / 72)) << c.spec.postScriptName;
    }
    EXPECT_TRUE(QFontInfo(font(Tokens::mono(11))).fixedPitch());
    // Points at the screen's resolution: a 10-point caption on the tests'
    // 96-dpi screens is 13 pixels high, not 10.
    EXPECT_EQ(QFontInfo(font(Tokens::sans(10))).pixelSize(), 13);
}

// With no icon theme installed at all (no Papirus, no Adwaita), every symbol
// still draws, from the symbols the application carries.
TEST(SymbolImages, EverySymbolDrawsWithoutAnyInstalledTheme)
{
    for (bool light : {true, false}) {
        installSymbolThemes(light, {});
        for (const auto& entry : symbolTable())
            EXPECT_TRUE(hasSymbol(std::string(entry.symbol))) << entry.symbol << (light ? " (light)" : " (dark)");
    }
    const QImage image = symbolImage("speaker.wave.2.fill", 32, Qt::black);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) inked += image.pixelColor(x, y).alpha() > 128;
    EXPECT_GT(inked, 20);
    installSymbolThemes(false);
}

TEST(SymbolImages, EverySymbolMapsToAnInstalledIconAndIsDrawnInTheTint)
{
    installSymbolThemes(false);
    if (!hasSymbol("xmark")) GTEST_SKIP() << "neither Papirus nor Adwaita is installed";
    for (const auto& entry : symbolTable())
        EXPECT_TRUE(hasSymbol(std::string(entry.symbol))) << entry.symbol;

    const QColor tint = qColor(Tokens::signal());
    const QImage image = symbolImage("speaker.wave.2.fill", 32, tint);
    ASSERT_EQ(image.size(), QSize(32, 32));
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 250) continue;
            ++inked;
            EXPECT_EQ(pixel.rgb(), tint.rgb());
        }
    EXPECT_GT(inked, 20);

    const QImage unknown = symbolImage("no.such.symbol", 16, tint);
    EXPECT_EQ(unknown.size(), QSize(16, 16));
    EXPECT_EQ(unknown.pixelColor(8, 8).alpha(), 0);
}

// A tinted symbol keeps only its shape: an icon whose picture lives in its
// colours (a plus drawn in white on a coloured badge) becomes a filled
// circle and shows as a plain dot. Only the record symbol is meant to be one.
TEST(SymbolImages, KeepTheirShapeOnceTinted)
{
    installSymbolThemes(false);
    if (!hasSymbol("xmark")) GTEST_SKIP() << "neither Papirus nor Adwaita is installed";
    constexpr int side = 48;
    const auto inked = [](const QImage& image, int x, int y) { return image.pixelColor(x, y).alpha() > 128; };
    for (const bool ownOnly : {false, true})
    for (bool light : {true, false}) {
        if (ownOnly)
            installSymbolThemes(light, {});
        else
            installSymbolThemes(light);
        for (const auto& entry : symbolTable()) {
            if (entry.symbol == "record.circle") continue;
            const QImage image = symbolImage(std::string(entry.symbol), side, Qt::black);
            QRect box;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    if (inked(image, x, y)) box |= QRect(x, y, 1, 1);
            if (box.isEmpty()) continue;
            // The disc that fills the symbol's own bounds, against what was drawn.
            QImage disc(side, side, QImage::Format_ARGB32_Premultiplied);
            disc.fill(Qt::transparent);
            QPainter painter(&disc);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
            painter.drawEllipse(QRectF(box));
            painter.end();
            int both = 0;
            int either = 0;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    both += inked(image, x, y) && inked(disc, x, y);
                    either += inked(image, x, y) || inked(disc, x, y);
                }
            EXPECT_LT(both, either * 97 / 100)
                << entry.symbol << (light ? " (light)" : " (dark)") << (ownOnly ? ", Tolvan's own" : "");
        }
    }
    installSymbolThemes(false);
}

// Where the user picks by symbol (a scene's icon, an accent), no two choices
// may look alike once drawn.
TEST(SymbolImages, ChoicesInOnePickerLookDifferent)
{
    installSymbolThemes(false);
    if (!hasSymbol("xmark")) GTEST_SKIP() << "neither Papirus nor Adwaita is installed";
    std::vector<std::string> accents;
    for (const auto& accent : SettingsWindowModel::accents()) accents.emplace_back(accent.symbol);
    for (const bool ownOnly : {false, true})
    for (const auto* picker : {&ScenesModel::iconChoices(), &std::as_const(accents)})
        for (bool light : {true, false}) {
            if (ownOnly)
                installSymbolThemes(light, {});
            else
                installSymbolThemes(light);
            for (std::size_t i = 0; i < picker->size(); ++i)
                for (std::size_t j = i + 1; j < picker->size(); ++j)
                    EXPECT_NE(symbolImage((*picker)[i], 24, Qt::black), symbolImage((*picker)[j], 24, Qt::black))
                        << (*picker)[i] << " and " << (*picker)[j] << (light ? " (light)" : " (dark)")
                        << (ownOnly ? ", Tolvan's own" : "");
        }
    installSymbolThemes(false);
}

TEST(Alerts, ShowOutsideTextAsPlainTextWithTheDefaultButton)
{
    MessageBoxAlertPresenter presenter;
    int chosen = -1;
    presenter.present(Alert{"Tolvan repaired its settings", "<img src=/etc/passwd> kept <b>state.json</b>", {}},
                      [&](int button) { chosen = button; });
    QMessageBox* box = nullptr;
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "TolvanAlert" && widget->isVisible()) box = qobject_cast<QMessageBox*>(widget);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    for (auto* label : box->findChildren<QLabel*>()) {
        if (label->text().contains("state.json")) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    ASSERT_NE(box->defaultButton(), nullptr);
    box->defaultButton()->click();
    EXPECT_EQ(chosen, 0);
}

} // namespace
