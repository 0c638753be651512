#pragma once

// The Smart view's texts: slider readouts, the sentences under each slider,
// the live status lines and the learned microphones. Whole numbers are the
// stored values truncated toward zero, through the one conversion helper, so
// a hand-edited file with a non-finite value still reads as a number.

#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct SmartLiveStatus;
struct SmartSettings;
struct TolvanStatus;

namespace SmartViewModel {

std::string backgroundReadout(double percent);
std::string backgroundSentence(double percent);
std::string ceilingReadout(double dbfs);
std::string ceilingSentence(double dbfs);
std::string depthReadout(double depthDB);
std::string depthSentence(double depthDB);
// The "Duck by" slider shows the depth as a positive amount.
double duckSliderPosition(double depthDB);
double depthFromDuckSlider(double position);

std::string followMeLiveLine(const std::optional<SmartLiveStatus>& live);
std::string loudnessLiveLine(const std::optional<SmartLiveStatus>& live);
std::string autoDuckLiveLine(const std::optional<SmartLiveStatus>& live);
std::string micFollowLiveLine(const std::optional<SmartLiveStatus>& live);

// Nickname, else name, of each preferred mic in order; an unplugged one
// keeps its place as "A mic that isn't connected".
std::vector<std::string> learnedMics(const SmartSettings& smart, const TolvanStatus& status);

} // namespace SmartViewModel
} // namespace tolvan
