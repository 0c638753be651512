#pragma once

// What a process tap captures and how: which processes (or all but some),
// whether as a stereo mixdown or as one device's stream, and what happens to
// the tapped processes' own output.

#include "Simulated/AudioHost/AudioTypes.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace platform::audio {

enum class CATapMuteBehavior : std::uint32_t {
    unmuted = 0,          // the processes keep playing to their devices
    muted = 1,            // muted for as long as the tap exists
    mutedWhenTapped = 2,  // muted only while the tap is being read
};

class CATapDescription {
public:
    // A stereo mixdown of the listed process objects.
    static CATapDescription stereoMixdownOfProcesses(std::vector<AudioObjectID> processes);
    // The listed processes as heard on one stream of one device.
    static CATapDescription withProcesses(std::vector<AudioObjectID> processes, std::string deviceUID,
        std::uint32_t stream);
    // A stereo mixdown of every process except the listed ones.
    static CATapDescription stereoGlobalTapButExcludeProcesses(std::vector<AudioObjectID> excluded);

    // A new random UUID per description, in upper-case text form.
    const std::string& uuid() const { return uuid_; }
    const std::string& name() const { return name_; }
    bool isPrivate() const { return private_; }
    CATapMuteBehavior muteBehavior() const { return muteBehavior_; }
    const std::vector<AudioObjectID>& processes() const { return processes_; }
    // True when `processes` lists those left out rather than those tapped.
    bool isExclusive() const { return exclusive_; }
    bool isMixdown() const { return mixdown_; }
    const std::string& deviceUID() const { return deviceUID_; }
    std::uint32_t stream() const { return stream_; }

    void setName(std::string name) { name_ = std::move(name); }
    void setPrivate(bool value) { private_ = value; }
    void setMuteBehavior(CATapMuteBehavior value) { muteBehavior_ = value; }

    nlohmann::json toJSON() const;
    // Throws kelmar::json::DecodingError on a malformed description.
    static CATapDescription fromJSON(const nlohmann::json& json);

    friend bool operator==(const CATapDescription&, const CATapDescription&) = default;

private:
    CATapDescription();

    std::string uuid_;
    std::string name_;
    bool private_ = false;
    CATapMuteBehavior muteBehavior_ = CATapMuteBehavior::unmuted;
    std::vector<AudioObjectID> processes_;
    bool exclusive_ = false;
    bool mixdown_ = true;
    std::string deviceUID_;
    std::uint32_t stream_ = 0;
};

} // namespace platform::audio
