#pragma once

// A request of the engine's own control protocol. On the wire it is one JSON
// object with exactly one member named after the case; the member holds an
// object with the payload, labelled values under their labels and an
// unlabelled value under "_0": {"ping":{}}, {"performanceLock":{"_0":true}},
// {"setMicLatency":{"ms":12.5,"locked":false}}.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace kelmar {

struct ControlRequest {
    // One type per case, in the protocol's order.
    struct Panic {
        bool operator==(const Panic&) const = default;
    };
    struct Release {
        bool operator==(const Release&) const = default;
    };
    struct MuteAll {
        bool operator==(const MuteAll&) const = default;
    };
    struct UnmuteAll {
        bool operator==(const UnmuteAll&) const = default;
    };
    struct LoadTemplate {
        std::string name;
        bool operator==(const LoadTemplate&) const = default;
    };
    struct SetDeviceMuted {
        std::string deviceID;
        bool muted;
        bool operator==(const SetDeviceMuted&) const = default;
    };
    struct Status {
        bool operator==(const Status&) const = default;
    };
    struct Measure {
        bool operator==(const Measure&) const = default;
    };
    struct ListDevices {
        bool operator==(const ListDevices&) const = default;
    };
    struct PerformanceLock {
        bool on;
        bool operator==(const PerformanceLock&) const = default;
    };
    struct CaptureApp {
        std::string bundleID;
        std::string deviceID;
        bool operator==(const CaptureApp&) const = default;
    };
    struct StopCapture {
        std::string deviceID;
        bool operator==(const StopCapture&) const = default;
    };
    struct SetAppLatency {
        std::string bundleID;
        double ms;
        bool locked;
        bool operator==(const SetAppLatency&) const = default;
    };
    struct SetMicLatency {
        double ms;
        bool locked;
        bool operator==(const SetMicLatency&) const = default;
    };
    struct Calibrate {
        std::string bundleID;
        bool operator==(const Calibrate&) const = default;
    };
    struct SkewTest {
        std::string bundleID;
        double seconds;
        bool operator==(const SkewTest&) const = default;
    };
    struct Ping {
        bool operator==(const Ping&) const = default;
    };

    using Case = std::variant<Panic, Release, MuteAll, UnmuteAll, LoadTemplate, SetDeviceMuted, Status, Measure,
                              ListDevices, PerformanceLock, CaptureApp, StopCapture, SetAppLatency, SetMicLatency,
                              Calibrate, SkewTest, Ping>;

    Case value;

    // The cases by their protocol names.
    static ControlRequest panic() { return {Panic{}}; }
    static ControlRequest release() { return {Release{}}; }
    static ControlRequest muteAll() { return {MuteAll{}}; }
    static ControlRequest unmuteAll() { return {UnmuteAll{}}; }
    static ControlRequest loadTemplate(std::string name) { return {LoadTemplate{std::move(name)}}; }
    static ControlRequest setDeviceMuted(std::string deviceID, bool muted)
    {
        return {SetDeviceMuted{std::move(deviceID), muted}};
    }
    static ControlRequest status() { return {Status{}}; }
    static ControlRequest measure() { return {Measure{}}; }
    static ControlRequest listDevices() { return {ListDevices{}}; }
    static ControlRequest performanceLock(bool on) { return {PerformanceLock{on}}; }
    static ControlRequest captureApp(std::string bundleID, std::string deviceID)
    {
        return {CaptureApp{std::move(bundleID), std::move(deviceID)}};
    }
    static ControlRequest stopCapture(std::string deviceID) { return {StopCapture{std::move(deviceID)}}; }
    static ControlRequest setAppLatency(std::string bundleID, double ms, bool locked)
    {
        return {SetAppLatency{std::move(bundleID), ms, locked}};
    }
    static ControlRequest setMicLatency(double ms, bool locked) { return {SetMicLatency{ms, locked}}; }
    static ControlRequest calibrate(std::string bundleID) { return {Calibrate{std::move(bundleID)}}; }
    static ControlRequest skewTest(std::string bundleID, double seconds)
    {
        return {SkewTest{std::move(bundleID), seconds}};
    }
    static ControlRequest ping() { return {Ping{}}; }

    // The case's name on the wire ("ping", "setMicLatency", ...).
    std::string_view caseName() const;

    // Throws json::EncodingError for a non-finite number.
    nlohmann::json toJSON() const;
    // Throws json::DecodingError; exactly one member must name a case.
    static ControlRequest fromJSON(const nlohmann::json& value);

    bool operator==(const ControlRequest&) const = default;
};

} // namespace kelmar
