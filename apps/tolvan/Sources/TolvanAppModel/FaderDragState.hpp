#pragma once

// The arithmetic of one horizontal fader drag: whether the press grabs the
// thumb or makes it jump under the pointer, and how each later pointer
// movement changes the value, relative to the pointer's travel and a tenth
// as fast in fine mode. Coordinates are the fader's own, in points.

namespace tolvan {

struct FaderDragState {
    // The position the drag stands at, always within 0...1.
    double value = 0;
    // The pointer's x at the last event.
    double previousX = 0;

    // Starts a drag at a press: grabs the thumb when the press is within
    // half a thumb plus 3 points of its centre (or whenever `fine`), else
    // jumps to the pointer.
    FaderDragState(double value, double x, double width, double thumbWidth, bool fine);

    // Moves by the pointer's travel since the last event; returns the value.
    double move(double x, double width, double thumbWidth, bool fine);

    bool operator==(const FaderDragState&) const = default;
};

} // namespace tolvan
