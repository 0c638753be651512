#pragma once

// One plug-in slot tried out where a crash harms no one: the plug-in is
// loaded, prepared with the slot's saved state at the render rate, made to
// render one silent buffer and let go, and the result says how far it got.
// The service sends each request as a line to its check process (see
// PluginCheckMain) and reads the result line; `perform` is what that process
// does with a request.

#include "KelmarCore/AUComponentKey.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct PluginCheckRequest {
    std::string slotID;
    kelmar::AUComponentKey key;
    std::optional<std::vector<std::uint8_t>> preset; // the slot's saved state
    double sampleRate = 48000;

    friend bool operator==(const PluginCheckRequest&, const PluginCheckRequest&) = default;

    nlohmann::json toJSON() const;
    // Throws kelmar::json::DecodingError.
    static PluginCheckRequest fromJSON(const nlohmann::json& value);
    std::optional<std::string> encodedLine() const;
    static std::optional<PluginCheckRequest> decodeLine(std::string_view line);
};

struct PluginCheckResult {
    // Where it failed: "load" (no instance), "prepare" (it would not take the
    // format or the saved state), "render" (its first buffer failed).
    static constexpr std::string_view loadStage = "load";
    static constexpr std::string_view prepareStage = "prepare";
    static constexpr std::string_view renderStage = "render";

    std::string slotID;
    std::optional<std::int64_t> latencySamples; // present when it passed
    std::optional<std::string> stage;           // present when it failed
    std::optional<std::string> reason;

    friend bool operator==(const PluginCheckResult&, const PluginCheckResult&) = default;

    static PluginCheckResult passed(std::string slotID, std::int64_t latencySamples);
    static PluginCheckResult failed(std::string slotID, std::string_view stage, std::string reason);

    nlohmann::json toJSON() const;
    // Throws kelmar::json::DecodingError.
    static PluginCheckResult fromJSON(const nlohmann::json& value);
    std::optional<std::string> encodedLine() const;
    static std::optional<PluginCheckResult> decodeLine(std::string_view line);
};

namespace PluginCheck {

// The longest a plug-in may take to load (and the most a check waits).
inline constexpr double loadTimeout = 30.0;
// The buffer it renders.
inline constexpr std::uint32_t renderFrames = 512;

// Runs the plug-in in this process: instantiation (up to `loadTimeout`),
// preparation at 4096 frames at most, one silent buffer.
PluginCheckResult perform(const PluginCheckRequest& request);

} // namespace PluginCheck

} // namespace tolvan
