#pragma once

// How the application presents a polled status. The fast-changing parts are
// flattened so that two polls that would draw the same screen compare equal:
// levels go to the meters by their own path, and ages are coarsened.

#include "TolvanCore/TolvanStatus.hpp"

namespace tolvan::MixerPresentation {

// The status with every application's level at 0 and its seconds since
// audio coarsened (0 while it plays; absent and non-finite values kept).
TolvanStatus snapshot(const TolvanStatus& status);

// Seconds coarsened to 1 s below a minute, to minutes below an hour and to
// hours above, never crossing 15 s, 300 s or 86,400 s downwards.
double age(double seconds);

// Lit segments of a ten-segment meter, 0...10; 0 for a negative or
// non-finite level.
int meterSegments(float level);

} // namespace tolvan::MixerPresentation
