#include "WorkerProtocol/TapWorkerEvent.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/JSONLines.hpp"

namespace tolvan {

namespace json = kelmar::json;

TapWorkerEvent TapWorkerEvent::failure(std::string message)
{
    TapWorkerEvent event;
    event.kind = failureKind;
    event.message = std::move(message);
    return event;
}

TapWorkerEvent TapWorkerEvent::auFailure(std::string slotID, std::string message)
{
    TapWorkerEvent event;
    event.kind = auFailureKind;
    event.slotID = std::move(slotID);
    event.message = std::move(message);
    return event;
}

TapWorkerEvent TapWorkerEvent::auCrash(std::string slotID, std::string pluginName)
{
    TapWorkerEvent event = auFailure(std::move(slotID), std::move(pluginName));
    event.kind = auCrashKind;
    return event;
}

TapWorkerEvent TapWorkerEvent::resync()
{
    TapWorkerEvent event;
    event.kind = resyncKind;
    return event;
}

TapWorkerEvent TapWorkerEvent::moveMarked()
{
    TapWorkerEvent event;
    event.kind = moveMarkedKind;
    return event;
}

TapWorkerEvent TapWorkerEvent::applied(std::int64_t sequence)
{
    TapWorkerEvent event;
    event.kind = appliedKind;
    event.sequence = sequence;
    return event;
}

nlohmann::json TapWorkerEvent::toJSON() const
{
    json::Json out = json::Json::object();
    out["kind"] = kind;
    json::putOptional(out, "message", message);
    json::putOptional(out, "slotID", slotID);
    json::putOptional(out, "level", level);
    json::putOptional(out, "sampleRate", sampleRate);
    json::putOptional(out, "tapBufferFrames", tapBufferFrames);
    json::putOptional(out, "outputBufferFrames", outputBufferFrames);
    json::putOptional(out, "latencySamples", latencySamples);
    json::putOptional(out, "sourceDeviceUID", sourceDeviceUID);
    json::putOptional(out, "targetDeviceUID", targetDeviceUID);
    json::putOptional(out, "lastIOAt", lastIOAt);
    json::putOptional(out, "lastRawAudioAt", lastRawAudioAt);
    json::putOptional(out, "ioRunning", ioRunning);
    json::putOptional(out, "rawAudioRunning", rawAudioRunning);
    json::putOptional(out, "sequence", sequence);
    json::putOptional(out, "protocol", protocol);
    return out;
}

TapWorkerEvent TapWorkerEvent::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "TapWorkerEvent");
    TapWorkerEvent event;
    event.kind = json::required<std::string>(value, "kind");
    event.message = json::optional<std::string>(value, "message");
    event.slotID = json::optional<std::string>(value, "slotID");
    event.level = json::optional<float>(value, "level");
    event.sampleRate = json::optional<double>(value, "sampleRate");
    event.tapBufferFrames = json::optional<std::int64_t>(value, "tapBufferFrames");
    event.outputBufferFrames = json::optional<std::int64_t>(value, "outputBufferFrames");
    event.latencySamples = json::optional<std::int64_t>(value, "latencySamples");
    event.sourceDeviceUID = json::optional<std::string>(value, "sourceDeviceUID");
    event.targetDeviceUID = json::optional<std::string>(value, "targetDeviceUID");
    event.lastIOAt = json::optional<double>(value, "lastIOAt");
    event.lastRawAudioAt = json::optional<double>(value, "lastRawAudioAt");
    event.ioRunning = json::optional<bool>(value, "ioRunning");
    event.rawAudioRunning = json::optional<bool>(value, "rawAudioRunning");
    event.sequence = json::optional<std::int64_t>(value, "sequence");
    event.protocol = json::optional<std::int64_t>(value, "protocol");
    return event;
}

std::optional<std::string> TapWorkerEvent::encodedLine() const { return json::encodeLine(*this); }

std::optional<TapWorkerEvent> TapWorkerEvent::decodeLine(std::string_view line) { return json::decodeLine<TapWorkerEvent>(line); }

} // namespace tolvan
