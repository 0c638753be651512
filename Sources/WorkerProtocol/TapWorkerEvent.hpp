#pragma once

// What a tap worker reports to the service, one JSON object per line on its
// standard output: "ready" once its tap plays (with the worker protocol it
// speaks, see TapWorkerLaunch), "metrics" when what the
// service keeps of them changed (see MetricsGate),
// "failure" when start-up fails, "applied" once a numbered state is in force
// (its `sequence`), "resync" when it could not read or apply a state line
// and needs the whole state again, "move-marked" when it marked its
// application's output as moved by another program to a device its tap
// does not play to (see PipeWireOptions::moveMarked), "au-failure" when a hosted plug-in fails,
// "au-crash" as the worker dies in a hosted plug-in's code (the slot, and the
// plug-in's name as the message).
// Every field but `kind` is optional and omitted when absent; a reader takes
// an explicit null as absent and ignores keys it does not know.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

struct TapWorkerEvent {
    static constexpr std::string_view readyKind = "ready";
    static constexpr std::string_view metricsKind = "metrics";
    static constexpr std::string_view failureKind = "failure";
    static constexpr std::string_view appliedKind = "applied";
    static constexpr std::string_view resyncKind = "resync";
    static constexpr std::string_view auFailureKind = "au-failure";
    static constexpr std::string_view auCrashKind = "au-crash";
    static constexpr std::string_view moveMarkedKind = "move-marked";

    // Above this a worker's level counts as audio activity.
    static constexpr float audibleLevel = 0.0005f;
    // A worker whose figures stay as they were still sends its metrics this
    // often: what it says runs is taken to run only while it is heard from,
    // so a worker that hangs whole (stopped, deadlocked) is seen as stale.
    static constexpr double keepAliveSeconds = 2.0;

    std::string kind;
    std::optional<std::string> message;
    std::optional<std::string> slotID;
    std::optional<float> level;              // linear meter level
    std::optional<double> sampleRate;        // Hz
    std::optional<std::int64_t> tapBufferFrames;
    std::optional<std::int64_t> outputBufferFrames;
    std::optional<std::int64_t> latencySamples; // of its effects and hosted plug-ins
    std::optional<std::string> sourceDeviceUID;
    std::optional<std::string> targetDeviceUID;
    std::optional<double> lastIOAt;          // seconds since 1970
    std::optional<double> lastRawAudioAt;    // seconds since 1970, 0 for never
    // Whether the I/O, and the raw audio, still ran at the time the line
    // was made: while one runs, the service takes its time as now until a
    // line says it stopped, so a worker whose I/O runs on need not tell
    // the time again and again. Absent: the time as given.
    std::optional<bool> ioRunning;
    std::optional<bool> rawAudioRunning;
    std::optional<std::int64_t> sequence;    // of the state applied
    std::optional<std::int64_t> protocol;    // the worker protocol, on "ready"

    static TapWorkerEvent failure(std::string message);
    static TapWorkerEvent auFailure(std::string slotID, std::string message);
    static TapWorkerEvent auCrash(std::string slotID, std::string pluginName);
    static TapWorkerEvent applied(std::int64_t sequence);
    static TapWorkerEvent resync();
    static TapWorkerEvent moveMarked();

    friend bool operator==(const TapWorkerEvent&, const TapWorkerEvent&) = default;

    // Throws kelmar::json::EncodingError for a NaN or infinite number.
    nlohmann::json toJSON() const;
    // Throws kelmar::json::DecodingError: not an object, `kind` missing or
    // not a string, or a field of the wrong type.
    static TapWorkerEvent fromJSON(const nlohmann::json& value);

    // The compact JSON and one line feed; nothing when a number has no JSON
    // form.
    std::optional<std::string> encodedLine() const;
    // One line without its line feed; nothing when it cannot be read.
    static std::optional<TapWorkerEvent> decodeLine(std::string_view line);
};

} // namespace tolvan
