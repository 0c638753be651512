#include "KelmarCore/ControlRequest.hpp"

#include "Support/JSONCoding.hpp"

#include <array>
#include <utility>

namespace kelmar {
namespace {

using json::Json;
using R = ControlRequest;

// Wire names, in the order of the variant's alternatives.
constexpr std::array<std::string_view, 17> caseNames = {
    "panic",           "release",     "muteAll",     "unmuteAll",     "loadTemplate",  "setDeviceMuted",
    "status",          "measure",     "listDevices", "performanceLock", "captureApp",  "stopCapture",
    "setAppLatency",   "setMicLatency", "calibrate", "skewTest",      "ping",
};
static_assert(caseNames.size() == std::variant_size_v<R::Case>);

// ---- payloads, one pair of functions per case with a payload ---------------

template <class Empty>
Json payload(const Empty&)
{
    return Json::object();
}
template <class Empty>
void fill(Empty&, const Json&)
{
}

Json payload(const R::LoadTemplate& p) { return {{"_0", p.name}}; }
void fill(R::LoadTemplate& p, const Json& o) { p.name = json::required<std::string>(o, "_0"); }

Json payload(const R::SetDeviceMuted& p) { return {{"deviceID", p.deviceID}, {"muted", p.muted}}; }
void fill(R::SetDeviceMuted& p, const Json& o)
{
    p.deviceID = json::required<std::string>(o, "deviceID");
    p.muted = json::required<bool>(o, "muted");
}

Json payload(const R::PerformanceLock& p) { return {{"_0", p.on}}; }
void fill(R::PerformanceLock& p, const Json& o) { p.on = json::required<bool>(o, "_0"); }

Json payload(const R::CaptureApp& p) { return {{"bundleID", p.bundleID}, {"deviceID", p.deviceID}}; }
void fill(R::CaptureApp& p, const Json& o)
{
    p.bundleID = json::required<std::string>(o, "bundleID");
    p.deviceID = json::required<std::string>(o, "deviceID");
}

Json payload(const R::StopCapture& p) { return {{"deviceID", p.deviceID}}; }
void fill(R::StopCapture& p, const Json& o) { p.deviceID = json::required<std::string>(o, "deviceID"); }

Json payload(const R::SetAppLatency& p)
{
    return {{"bundleID", p.bundleID}, {"ms", json::encode(p.ms)}, {"locked", p.locked}};
}
void fill(R::SetAppLatency& p, const Json& o)
{
    p.bundleID = json::required<std::string>(o, "bundleID");
    p.ms = json::required<double>(o, "ms");
    p.locked = json::required<bool>(o, "locked");
}

Json payload(const R::SetMicLatency& p) { return {{"ms", json::encode(p.ms)}, {"locked", p.locked}}; }
void fill(R::SetMicLatency& p, const Json& o)
{
    p.ms = json::required<double>(o, "ms");
    p.locked = json::required<bool>(o, "locked");
}

Json payload(const R::Calibrate& p) { return {{"bundleID", p.bundleID}}; }
void fill(R::Calibrate& p, const Json& o) { p.bundleID = json::required<std::string>(o, "bundleID"); }

Json payload(const R::SkewTest& p) { return {{"bundleID", p.bundleID}, {"seconds", json::encode(p.seconds)}}; }
void fill(R::SkewTest& p, const Json& o)
{
    p.bundleID = json::required<std::string>(o, "bundleID");
    p.seconds = json::required<double>(o, "seconds");
}

// ---- reading by case index -------------------------------------------------

using Reader = ControlRequest (*)(const Json&);

template <std::size_t I>
ControlRequest readCase(const Json& body)
{
    std::variant_alternative_t<I, R::Case> value{};
    fill(value, body);
    return {std::move(value)};
}

template <std::size_t... I>
constexpr std::array<Reader, sizeof...(I)> makeReaders(std::index_sequence<I...>)
{
    return {&readCase<I>...};
}

constexpr auto readers = makeReaders(std::make_index_sequence<caseNames.size()>());

} // namespace

std::string_view ControlRequest::caseName() const { return caseNames[value.index()]; }

Json ControlRequest::toJSON() const
{
    Json out = Json::object();
    out[std::string(caseName())] = std::visit([](const auto& p) { return payload(p); }, value);
    return out;
}

ControlRequest ControlRequest::fromJSON(const Json& value)
{
    json::requireObject(value, "ControlRequest");
    std::size_t found = 0;
    std::size_t index = 0;
    for (std::size_t i = 0; i < caseNames.size(); ++i) {
        if (value.contains(caseNames[i])) {
            ++found;
            index = i;
        }
    }
    if (found != 1) throw json::DecodingError("Invalid number of keys found, expected one.");
    const Json& body = value.at(std::string(caseNames[index]));
    json::requireObject(body, caseNames[index]);
    return readers[index](body);
}

} // namespace kelmar
