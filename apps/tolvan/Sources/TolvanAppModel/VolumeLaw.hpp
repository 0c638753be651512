#pragma once

// The fader law every volume fader rests on: a fader position 0...1 (what
// the configuration stores and the service receives) is a square-law gain,
// and its decibel text is what people and screen readers are told.

#include <string>

namespace tolvan::VolumeLaw {

// Position to linear gain: f² within 0...1; at or below 0 gives 0, at or
// above 1 gives 1.
double gainFromFader(double fader);
// Linear gain to position: √g within 0...1.
double faderFromGain(double gain);
// Position to decibels; −120 for silence (also when the square underflows),
// never above 0.
double dbFromFader(double fader);
// "−∞ dB" for silence (and NaN); otherwise "%.1f dB" with a magnitude below
// 0.05 shown as 0.0, never -0.0.
std::string displayDBFromFader(double fader);

} // namespace tolvan::VolumeLaw
