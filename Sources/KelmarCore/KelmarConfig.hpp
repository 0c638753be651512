#pragma once

// The engine's routing model: audio interfaces (`Device`), the sources each
// one takes, the wires that route source channels to output channels, and
// monitor feeds, plus a few global settings. Saved rigs may carry one of
// these documents; the engine's own store keeps one in a file.
//
// Reading is strict: a missing key, JSON null in a required key, or a value
// of the wrong type fails the whole document. Only `Source` and `Device`
// take defaults for some keys, and only when the key is missing or null.
// Channel numbers count from 0.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar {

// What a source takes its audio from.
enum class SourceKind { application, hardware, passThru, systemMix, hidden };

inline constexpr std::array<SourceKind, 5> allSourceKinds = {
    SourceKind::application, SourceKind::hardware, SourceKind::passThru, SourceKind::systemMix, SourceKind::hidden};

std::string_view rawValue(SourceKind kind);
// The case stored as `text`, exactly ("Hardware" names no case).
std::optional<SourceKind> sourceKindFromRawValue(std::string_view text);

// The per-source equaliser: a high-pass and three peaking bands.
struct EQSettings {
    double highpassHz;
    double lowDB;
    double midDB;
    double highDB;

    static EQSettings flat() { return {0, 0, 0, 0}; }

    nlohmann::json toJSON() const;
    static EQSettings fromJSON(const nlohmann::json& value);

    bool operator==(const EQSettings&) const = default;
};

// One input of a device.
struct Source {
    std::string id;
    std::string name;
    SourceKind kind;
    // A bundle identifier for an application source; "input" or "system" in
    // the built-in templates.
    std::string binding;
    bool muteWhenCapturing;
    double gainDB;
    double manualTrimMS;
    bool enabled;
    EQSettings eq;
    std::int64_t inputChannelOffset;
    bool inputMono;

    nlohmann::json toJSON() const;
    static Source fromJSON(const nlohmann::json& value);

    bool operator==(const Source&) const = default;
};

// One routed channel: a channel of a source to a channel of the output.
struct Wire {
    std::string id;
    std::string sourceID;
    std::int64_t sourceChannel;
    std::int64_t outputChannel;

    nlohmann::json toJSON() const;
    static Wire fromJSON(const nlohmann::json& value);

    bool operator==(const Wire&) const = default;
};

// One monitor feed of a device.
struct Monitor {
    std::string id;
    std::string name;
    std::string outputUID;
    // Output channels carried; empty carries every channel.
    std::vector<std::int64_t> channels;
    double gainDB;
    bool enabled;

    // Whether the monitor carries the stereo pair starting at `channelPair`.
    bool carries(std::int64_t channelPair) const;

    nlohmann::json toJSON() const;
    static Monitor fromJSON(const nlohmann::json& value);

    bool operator==(const Monitor&) const = default;
};

// One audio interface with its routing.
struct Device {
    std::string id;
    std::string name;
    std::int64_t channelCount;
    double sampleRate;
    bool enabled;
    double masterGainDB;
    bool muted;
    std::vector<Source> sources;
    std::vector<Wire> wires;
    std::vector<Monitor> monitors;
    // The audio device it plays to; empty when none is chosen.
    std::string outputUID;

    // Wires `source` straight through, channel i to output channel i, for
    // i below both `channels` and `channelCount`. Adds wires only: the source
    // is not added and existing wires stay, so wiring twice doubles them.
    // A negative count adds nothing.
    void autoWire(const Source& source, std::int64_t channels);

    // The first (even) output channel of the stereo pair on which the source
    // is heard, kept within the device's channels.
    std::int64_t channelPair(std::string_view sourceID) const;

    nlohmann::json toJSON() const;
    static Device fromJSON(const nlohmann::json& value);

    bool operator==(const Device&) const = default;
};

// The whole routing document.
struct KelmarConfig {
    // Read unchanged, also 0 or negative; the store raises it to at least 1.
    std::int64_t schemaVersion;
    std::vector<Device> devices;
    bool silenceOnQuit;
    std::int64_t buffered;
    std::string theme;

    static constexpr std::int64_t currentSchema() { return 1; }

    nlohmann::json toJSON() const;
    static KelmarConfig fromJSON(const nlohmann::json& value);

    bool operator==(const KelmarConfig&) const = default;
};

} // namespace kelmar
