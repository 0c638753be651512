#include "TolvanAppModel/SmartViewModel.hpp"

#include "TolvanAppModel/NumericConversion.hpp"

#include "TolvanCore/SmartLiveStatus.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanStatus.hpp"

namespace tolvan::SmartViewModel {

namespace {

std::string whole(double value) { return std::to_string(truncatedInteger(value)); }

bool present(const std::optional<std::string>& name) { return name && !name->empty(); }

std::string others(std::int64_t count)
{
    return std::to_string(count) + " other app" + (count == 1 ? "" : "s") + ".";
}

} // namespace

std::string backgroundReadout(double percent) { return percent < 1 ? "Muted" : whole(percent) + "%"; }

std::string backgroundSentence(double percent)
{
    if (percent < 1) return "Other apps are muted while you focus.";
    return "Other apps play at " + whole(percent) + "% under the focused app.";
}

std::string ceilingReadout(double dbfs) { return whole(dbfs) + " dB"; }

std::string ceilingSentence(double dbfs)
{
    return "Peaks above " + whole(dbfs) + " dBFS are limited; quieter audio is left alone.";
}

std::string depthReadout(double depthDB) { return whole(depthDB) + " dB"; }

std::string depthSentence(double depthDB)
{
    if (depthDB >= -6) return "A gentle dip: the music stays clearly audible.";
    if (depthDB >= -15) return "Clearly under your voice, still there.";
    return "Nearly silent while the mic is live.";
}

double duckSliderPosition(double depthDB) { return -depthDB; }

double depthFromDuckSlider(double position) { return -position; }

std::string followMeLiveLine(const std::optional<SmartLiveStatus>& live)
{
    if (live && present(live->followMeHeroName)) return "Focusing " + *live->followMeHeroName + " right now.";
    return "Waiting for a playing app in front of you.";
}

std::string loudnessLiveLine(const std::optional<SmartLiveStatus>& live)
{
    if (!live || !live->loudnessGuardActive) return "Waiting for Bluetooth or headphones. Speakers are left alone.";
    if (present(live->loudnessGuardOutputName)) return "Guarding " + *live->loudnessGuardOutputName + ".";
    return "Limiter is on this headphone output.";
}

std::string autoDuckLiveLine(const std::optional<SmartLiveStatus>& live)
{
    if (!live || !live->autoDuckActive) return "Waiting for a call, recording, or any app using the mic.";
    std::string names;
    for (std::size_t i = 0; i < live->autoDuckMicNames.size(); ++i)
        names += (i == 0 ? "" : ", ") + live->autoDuckMicNames[i];
    if (!names.empty()) return names + " is on the mic. Easing " + others(live->autoDuckCount);
    return "Mic is live. Easing " + others(live->autoDuckCount);
}

std::string micFollowLiveLine(const std::optional<SmartLiveStatus>& live)
{
    if (live && present(live->micFollowName)) return "Using " + *live->micFollowName + ".";
    return "Waiting for an input device.";
}

std::vector<std::string> learnedMics(const SmartSettings& smart, const TolvanStatus& status)
{
    std::vector<std::string> mics;
    for (const auto& uid : smart.preferredMicUIDs) {
        const auto device = status.device(uid);
        if (!device) {
            mics.emplace_back("A mic that isn't connected");
            continue;
        }
        mics.push_back(device->nickname.empty() ? device->name : device->nickname);
    }
    return mics;
}

} // namespace tolvan::SmartViewModel
