#pragma once

// The listening equaliser's response graph without its widget: how
// frequency and gain map onto the plot area, the points of the response
// curve, where each band's handle sits and what a drag or an accessibility
// adjustment writes into the bands.
//
// The plot is W x H points: frequency on a logarithmic axis from 20 Hz
// (left edge) to 20 kHz (right edge), gain on a linear axis from +12 dB
// (top) through 0 dB (mid height) to -12 dB (bottom). Values beyond the
// axes sit on the edges.

#include "KelmarCore/ListeningEQSettings.hpp"
#include "TolvanAppModel/Color.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tolvan {

struct GraphPoint {
    double x = 0;
    double y = 0;
    bool operator==(const GraphPoint&) const = default;
};

struct ListeningGraphModel {
    static constexpr double lowestHz = 20.0;
    static constexpr double highestHz = 20000.0;
    static constexpr double rangeDB = 12.0;
    // The rate at which the curve is evaluated.
    static constexpr double sampleRate = 48000.0;
    // Segments of the curve (one point more than this).
    static constexpr int curveSegments = 240;
    // Inset of the plot area in the graph's frame.
    static constexpr double inset = 12.0;
    static constexpr double handleDiameter = 12.0;
    static constexpr double selectedHandleDiameter = 16.0;
    static constexpr double handleHitSize = 34.0;
    // The vertical grid lines.
    static constexpr std::array<double, 5> gridFrequencies = {20.0, 100.0, 1000.0, 10000.0, 20000.0};

    // The four mappings of the plot area.
    static double xForFrequency(double hz, double width);
    static double frequencyForX(double x, double width);
    static double yForGain(double gainDB, double height);
    static double gainForY(double y, double height);

    // The curve's 241 points, left to right.
    static std::vector<GraphPoint> curve(const kelmar::ListeningEQSettings& settings, double width, double height);

    // Pass filters sit on the 0 dB line, every other kind at its gain.
    static GraphPoint handleCentre(const kelmar::ListeningEQBand& band, double width, double height);
    static double handleSize(bool selected) { return selected ? selectedHandleDiameter : handleDiameter; }
    // Signal while the graph is active and the band is on, else dim.
    static Color handleFill(bool active, bool bandEnabled);
    static Color curveColor(bool active);

    // One movement of a drag of band `index` to (x, y) in the plot area:
    // selects the band, sets its frequency and, unless it is a pass filter,
    // its gain. False (and nothing changed) when the index is out of range.
    static bool drag(kelmar::ListeningEQSettings& settings, std::string& selectedID, std::size_t index, double x,
        double y, double width, double height);
    // An accessibility increment (x 1.1, at most 20 kHz) or decrement
    // (/ 1.1, at least 20 Hz) of the band's frequency, from `drawnHz`, the
    // frequency the handle was last drawn with. False when out of range.
    static bool adjust(kelmar::ListeningEQSettings& settings, std::size_t index, double drawnHz, bool increment);

    // "bell-2 EQ point".
    static std::string accessibilityLabel(const kelmar::ListeningEQBand& band);
    // "700 hertz, -3 decibels": whole numbers truncated toward zero.
    static std::string accessibilityValue(const kelmar::ListeningEQBand& band);
};

} // namespace tolvan
