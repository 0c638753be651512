#include "TolvanAppViews/Fonts.hpp"

#include "Platform/Syslog/Syslog.hpp"

#include <QDirIterator>
#include <QFontDatabase>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <set>

namespace tolvan {

namespace {

struct FaceRule {
    const char* postScriptName;
    const char* family;     // the design's
    const char* substitute; // compiled in from Debian's packages
    const char* lastResort; // always on Debian
    int weight;
};

constexpr FaceRule rules[] = {
    {"IBMPlexSans-Regular", "IBM Plex Sans", "Inter", "DejaVu Sans", 400},
    {"IBMPlexSans-Medium", "IBM Plex Sans", "Inter", "DejaVu Sans", 500},
    {"IBMPlexSans-SemiBold", "IBM Plex Sans", "Inter", "DejaVu Sans", 600},
    {"IBMPlexMono-Regular", "IBM Plex Mono", "JetBrains Mono", "DejaVu Sans Mono", 400},
    {"IBMPlexMono-Medium", "IBM Plex Mono", "JetBrains Mono", "DejaVu Sans Mono", 500},
    {"BricolageGrotesque-Bold", "Bricolage Grotesque", "Inter Display", "DejaVu Sans", 700},
    {"BricolageGrotesque-Medium", "Bricolage Grotesque", "Inter Display", "DejaVu Sans", 500},
};

QFont::Weight qtWeight(int weight)
{
    switch (weight) {
    case 500:
        return QFont::Medium;
    case 600:
        return QFont::DemiBold;
    case 700:
        return QFont::Bold;
    default:
        return QFont::Normal;
    }
}

bool available(const QString& family)
{
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

} // namespace

void registerApplicationFonts()
{
    static bool registered = false;
    if (registered) return;
    registered = true;
    QDirIterator faces(":/fonts", {"*.otf", "*.ttf"}, QDir::Files);
    while (faces.hasNext()) QFontDatabase::addApplicationFont(faces.next());

    std::set<std::string> fellBack;
    for (const auto& rule : rules)
        if (!available(rule.family)) fellBack.insert(rule.family);
    if (fellBack.empty()) return;
    std::string names;
    for (const auto& family : fellBack) names += (names.empty() ? "" : ", ") + family;
    platform::syslog::log("Tolvan: fonts not installed, using substitutes: " + names);
}

FontFace resolveFace(const std::string& postScriptName)
{
    const auto* rule = std::find_if(std::begin(rules), std::end(rules),
                                    [&](const FaceRule& r) { return postScriptName == r.postScriptName; });
    if (rule == std::end(rules)) rule = &rules[0];
    for (const char* family : {rule->family, rule->substitute})
        if (available(family)) return {family, rule->weight};
    return {rule->lastResort, rule->weight};
}

QFont font(const FontSpec& spec)
{
    const FontFace face = resolveFace(spec.postScriptName);
    QFont out(face.family);
    out.setWeight(qtWeight(face.weight));
    // The sizes are points, at the display's own resolution as Qt's point
    // sizes are: a 10-point caption is 13 pixels on a 96-dpi screen, not 10.
    out.setPointSizeF(std::isfinite(spec.size) ? std::clamp(spec.size, 1.0, 512.0) : 13.0);
    out.setStyleHint(face.family.contains("Mono") ? QFont::Monospace : QFont::SansSerif);
    return out;
}

} // namespace tolvan
