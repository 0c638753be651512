#include "TolvanAppModel/ListeningGraphModel.hpp"

#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

// log2(20000 / 20): the decades of the frequency axis in octaves.
constexpr double axisOctaves = 9.965784284662087;

bool isPassFilter(kelmar::ListeningFilterKind kind)
{
    return kind == kelmar::ListeningFilterKind::highPass || kind == kelmar::ListeningFilterKind::lowPass;
}

} // namespace

double ListeningGraphModel::xForFrequency(double hz, double width)
{
    // fmax also takes a frequency that is not a number to the left edge.
    const double f = std::fmax(hz, lowestHz);
    if (f >= highestHz) return width;
    return width * std::log2(f / lowestHz) / axisOctaves;
}

double ListeningGraphModel::frequencyForX(double x, double width)
{
    const double clampedX = std::clamp(std::isfinite(x) ? x : 0.0, 0.0, std::fmax(width, 0.0));
    return lowestHz * std::pow(1000.0, clampedX / std::fmax(width, 1.0));
}

double ListeningGraphModel::yForGain(double gainDB, double height)
{
    if (gainDB >= rangeDB) return 0.0;
    const double v = 0.5 - std::fmax(gainDB, -rangeDB) / (2 * rangeDB);
    return height * v;
}

double ListeningGraphModel::gainForY(double y, double height)
{
    const double g = (0.5 - y / std::fmax(height, 1.0)) * (2 * rangeDB);
    if (!std::isfinite(g)) return 0.0;
    return std::clamp(g, -rangeDB, rangeDB);
}

std::vector<GraphPoint> ListeningGraphModel::curve(
    const kelmar::ListeningEQSettings& settings, double width, double height)
{
    std::vector<GraphPoint> points;
    points.reserve(curveSegments + 1);
    for (int i = 0; i <= curveSegments; ++i) {
        const double x = std::clamp(i * width / curveSegments, 0.0, std::fmax(width, 0.0));
        const double f = frequencyForX(x, width);
        points.push_back({x, yForGain(settings.responseDB(f, sampleRate), height)});
    }
    return points;
}

GraphPoint ListeningGraphModel::handleCentre(const kelmar::ListeningEQBand& band, double width, double height)
{
    return {xForFrequency(band.frequencyHz, width), yForGain(isPassFilter(band.kind) ? 0.0 : band.gainDB, height)};
}

Color ListeningGraphModel::handleFill(bool active, bool bandEnabled)
{
    return active && bandEnabled ? Tokens::signal() : Tokens::dim();
}

Color ListeningGraphModel::curveColor(bool active) { return active ? Tokens::signal() : Tokens::dim(); }

bool ListeningGraphModel::drag(kelmar::ListeningEQSettings& settings, std::string& selectedID, std::size_t index,
    double x, double y, double width, double height)
{
    if (index >= settings.bands.size()) return false;
    auto& band = settings.bands[index];
    selectedID = band.id;
    band.frequencyHz = frequencyForX(x, width);
    if (!isPassFilter(band.kind)) band.gainDB = gainForY(y, height);
    return true;
}

bool ListeningGraphModel::adjust(kelmar::ListeningEQSettings& settings, std::size_t index, double drawnHz, bool increment)
{
    if (index >= settings.bands.size()) return false;
    settings.bands[index].frequencyHz
        = increment ? std::fmin(drawnHz * 1.1, highestHz) : std::fmax(drawnHz / 1.1, lowestHz);
    return true;
}

std::string ListeningGraphModel::accessibilityLabel(const kelmar::ListeningEQBand& band)
{
    return band.id + " EQ point";
}

std::string ListeningGraphModel::accessibilityValue(const kelmar::ListeningEQBand& band)
{
    return std::to_string(truncatedInteger(band.frequencyHz)) + " hertz, " + std::to_string(truncatedInteger(band.gainDB))
        + " decibels";
}

} // namespace tolvan
