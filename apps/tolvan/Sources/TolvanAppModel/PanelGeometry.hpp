#pragma once

// The geometry rules of both mixer windows as pure functions: default
// sizes, the floating panel's first size, grip resize, full screen and
// fit-on-screen, the menu-bar panel's shown size, grip drag and fit, and
// the compact width probe. Rectangles use the window system's convention
// of the Parts: origin at the bottom left, y upwards (`maxY` is the top).

#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool contains(const Rect& other) const;
    double intersectionArea(const Rect& other) const;
    // The smallest rectangle with whole-point edges that contains this one.
    Rect integral() const;
    bool operator==(const Rect&) const = default;
};

namespace MixerPanelSizingPolicy {
// From a screen's visible frame; none: a 1440 x 900 frame at the origin.
Size floatingDefault(std::optional<Rect> visibleFrame);
Size menuBarDefault(std::optional<Rect> visibleFrame);
} // namespace MixerPanelSizingPolicy

namespace FloatingPanelGeometry {
inline constexpr Size minimumContent{500, 420};
inline constexpr Size maximumContent{1100, 1100};

Size firstSize(std::optional<Rect> mainVisibleFrame, bool compactWindow, double windowHeight);
// The frame during a grip drag that began at `start`, bounded by the
// visible frame of the panel's screen (none: by the start frame itself).
Rect gripResize(const Rect& start, Size translation, std::optional<Rect> visibleFrame);
// The available size for the row fit: the visible frame less 48 each way,
// 1392 x 852 without a screen.
Size fitAvailable(std::optional<Rect> visibleFrame);
// The frame moved and shrunk into the visible frame of the screen it
// mostly covers; none when it already lies inside (or there is no screen).
std::optional<Rect> fitOnScreen(const Rect& frame, const std::vector<Rect>& visibleFrames,
    std::optional<Rect> mainVisibleFrame);
// The compact switch's new content size.
Size compactSwitchSize(bool compact, std::optional<double> currentContentHeight);
// Whether a height change is stored: grip resize (more than 1 point) and
// window-edge resize (more than 8 points).
bool storesHeight(double newHeight, double storedHeight, double threshold);
} // namespace FloatingPanelGeometry

namespace MenuBarPanelSizing {
inline constexpr int currentGeneration = 3;

struct Stored {
    double width = 0;
    double height = 0;
    long long generation = 0;
};

Size shownSize(const Stored& stored, std::optional<Rect> mainVisibleFrame, std::optional<Size> liveSize);
// What the first appearance stores under an older generation (nothing when current).
std::optional<Stored> migrated(const Stored& stored, std::optional<Rect> mainVisibleFrame);
Size dragSize(Size start, Size translation, std::optional<Rect> visibleFrame);
Size fitted(long long visibleApps, bool compact, std::optional<Rect> visibleFrame);
} // namespace MenuBarPanelSizing

// The compact judgement of a width, with hysteresis: compact below 860,
// back at 900 or more, the first judgement at 880.
class CompactWidthProbe {
public:
    // The new state when it changed (to be reported), none otherwise.
    std::optional<bool> judge(double width);
    bool compact() const { return compact_; }
    bool hasValue() const { return hasValue_; }

private:
    bool compact_ = false;
    bool hasValue_ = false;
};

// The order mode of the row fit: "custom" exactly, else "live".
std::string orderModeFromDefault(const std::optional<std::string>& stored);

} // namespace tolvan
