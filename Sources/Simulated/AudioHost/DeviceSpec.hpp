#pragma once

#include "Simulated/AudioHost/AudioTypes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::audio {

// How a device offers volume control.
enum class VolumeControl {
    mainAndChannels, // 'volm' on the main element and each channel (up to 4)
    main,            // 'volm' on the main element only
    channels,        // 'volm' on channels 1..n only
    virtualMain,     // no 'volm', only the virtual main volume 'vmvc'
    none,
};

// A device of the simulated machine as a world command adds it.
struct DeviceSpec {
    std::string uid;
    std::string name;
    std::uint32_t transport = kAudioDeviceTransportTypeBuiltIn;
    std::uint32_t outputChannels = 2;
    std::uint32_t inputChannels = 0;
    double nominalSampleRate = 48000;
    std::vector<double> availableSampleRates{44100, 48000};
    VolumeControl volumeControl = VolumeControl::mainAndChannels;
    float volume = 1.0f;
    bool hasMute = true;
    bool muted = false;
    ValueRange bufferFrameSizeRange{15, 4096};
    std::uint32_t bufferFrameSize = 512;
    std::vector<std::string> relatedUIDs;

    nlohmann::json toJSON() const;
    // Fields other than "uid" may be absent and keep their defaults.
    static DeviceSpec fromJSON(const nlohmann::json& json);
};

} // namespace platform::audio
