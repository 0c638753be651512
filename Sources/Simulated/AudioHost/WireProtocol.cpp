#include "Simulated/AudioHost/WireProtocol.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/DescriptorIO.hpp"
#include "Support/JSONCoding.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <unistd.h>

namespace platform::audio::wire {

namespace json = kelmar::json;
using kelmar::ControlTransport::TransportError;

namespace {

json::Json encodeFloat(double v)
{
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return v;
}

double decodeFloat(const json::Json& v, std::string_view context)
{
    if (v.is_string()) {
        const auto s = v.get<std::string>();
        if (s == "nan") return std::nan("");
        if (s == "inf") return INFINITY;
        if (s == "-inf") return -INFINITY;
    }
    return json::decode<double>(v, context);
}

struct Writer {
    Writer() = default;
    explicit Writer(std::vector<std::uint8_t>& target) : bytes(target) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    std::vector<std::uint8_t> own;
    std::vector<std::uint8_t>& bytes{own};
    template <class T>
    void put(const T& v)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    void putFloats(const float* data, std::size_t count)
    {
        if (count == 0) return;
        const auto* p = reinterpret_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + count * sizeof(float));
    }
};

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
    template <class T>
    T get()
    {
        if (bytes.size() - position < sizeof(T)) throw json::DecodingError("cycle frame: truncated");
        T v;
        std::memcpy(&v, bytes.data() + position, sizeof(T));
        position += sizeof(T);
        return v;
    }
    void getFloats(std::vector<float>& out, std::size_t count)
    {
        if (count > (bytes.size() - position) / sizeof(float)) throw json::DecodingError("cycle frame: truncated");
        out.resize(count);
        if (count == 0) return;
        std::memcpy(out.data(), bytes.data() + position, count * sizeof(float));
        position += count * sizeof(float);
    }
};

void readExactly(int fd, std::uint8_t* data, std::size_t size)
{
    const auto result = kelmar::DescriptorIO::readExactly(fd, data, size);
    switch (result.status) {
    case kelmar::DescriptorIO::ReadStatus::complete: return;
    case kelmar::DescriptorIO::ReadStatus::endOfStream: throw TransportError::io("end of stream");
    case kelmar::DescriptorIO::ReadStatus::failed: throw TransportError::io(std::strerror(result.error));
    }
}

} // namespace

nlohmann::json encodeAddress(const AudioObjectPropertyAddress& a)
{
    return json::Json::array({a.mSelector, a.mScope, a.mElement});
}

AudioObjectPropertyAddress decodeAddress(const nlohmann::json& v)
{
    const auto parts = json::decodeArrayOf<std::uint32_t>(v, "address");
    if (parts.size() != 3) throw json::DecodingError("address: expected [selector, scope, element]");
    return {parts[0], parts[1], parts[2]};
}

nlohmann::json encodeValue(const PropertyValue& value)
{
    struct Encode {
        json::Json operator()(std::monostate) const { return {{"t", "none"}}; }
        json::Json operator()(std::uint32_t v) const { return {{"t", "u32"}, {"v", v}}; }
        json::Json operator()(std::int32_t v) const { return {{"t", "i32"}, {"v", v}}; }
        json::Json operator()(float v) const
        {
            return {{"t", "f32"}, {"v", std::isfinite(v) ? json::encode(v) : encodeFloat(v)}};
        }
        json::Json operator()(double v) const { return {{"t", "f64"}, {"v", encodeFloat(v)}}; }
        json::Json operator()(const std::string& v) const { return {{"t", "str"}, {"v", v}}; }
        json::Json operator()(const std::vector<AudioObjectID>& v) const { return {{"t", "ids"}, {"v", v}}; }
        json::Json operator()(const StreamConfiguration& v) const { return {{"t", "streams"}, {"v", v.bufferChannels}}; }
        json::Json operator()(const ValueRange& v) const
        {
            return {{"t", "range"}, {"v", {encodeFloat(v.minimum), encodeFloat(v.maximum)}}};
        }
        json::Json operator()(const std::vector<ValueRange>& v) const
        {
            json::Json list = json::Json::array();
            for (const auto& r : v) list.push_back({encodeFloat(r.minimum), encodeFloat(r.maximum)});
            return {{"t", "ranges"}, {"v", list}};
        }
        json::Json operator()(const StreamFormat& v) const
        {
            return {{"t", "format"}, {"v", {encodeFloat(v.sampleRate), v.channelsPerFrame, v.bitsPerChannel}}};
        }
        json::Json operator()(const IOProcStreamUsage& v) const
        {
            return {{"t", "usage"}, {"proc", v.ioProc.value}, {"v", v.streamIsOn}};
        }
    };
    return std::visit(Encode{}, value);
}

PropertyValue decodeValue(const nlohmann::json& in)
{
    json::requireObject(in, "value");
    const auto t = json::required<std::string>(in, "t");
    if (t == "none") return std::monostate{};
    const json::Json& v = json::member(in, "v");
    if (t == "u32") return json::decode<std::uint32_t>(v, "value");
    if (t == "i32") return json::decode<std::int32_t>(v, "value");
    if (t == "f32") return static_cast<float>(decodeFloat(v, "value"));
    if (t == "f64") return decodeFloat(v, "value");
    if (t == "str") return json::decode<std::string>(v, "value");
    if (t == "ids") return json::decodeArrayOf<AudioObjectID>(v, "value");
    if (t == "streams") return StreamConfiguration{json::decodeArrayOf<std::uint32_t>(v, "value")};
    auto range = [](const json::Json& r) {
        if (!r.is_array() || r.size() != 2) throw json::DecodingError("value: expected [minimum, maximum]");
        return ValueRange{decodeFloat(r[0], "minimum"), decodeFloat(r[1], "maximum")};
    };
    if (t == "range") return range(v);
    if (t == "ranges") return json::decodeArray(v, "value", range);
    if (t == "format") {
        if (!v.is_array() || v.size() != 3) throw json::DecodingError("value: expected [rate, channels, bits]");
        return StreamFormat{decodeFloat(v[0], "rate"), json::decode<std::uint32_t>(v[1], "channels"),
            json::decode<std::uint32_t>(v[2], "bits")};
    }
    if (t == "usage")
        return IOProcStreamUsage{{json::required<std::uint64_t>(in, "proc")}, json::decodeArrayOf<std::uint32_t>(v, "value")};
    throw json::DecodingError("value: unknown type " + t);
}

nlohmann::json encodeApplication(const RunningApplication& a)
{
    json::Json out = {{"pid", a.processIdentifier}, {"name", a.localizedName},
        {"policy", static_cast<int>(a.activationPolicy)}};
    json::putOptional(out, "bundleID", a.bundleIdentifier);
    return out;
}

RunningApplication decodeApplication(const nlohmann::json& in)
{
    RunningApplication a;
    a.processIdentifier = json::required<std::int32_t>(in, "pid");
    a.localizedName = json::required<std::string>(in, "name");
    a.bundleIdentifier = json::optional<std::string>(in, "bundleID");
    const auto policy = json::required<int>(in, "policy");
    if (policy < 0 || policy > 2) throw json::DecodingError("policy: out of range");
    a.activationPolicy = static_cast<ApplicationActivationPolicy>(policy);
    return a;
}

const char* notificationName(WorkspaceNotification name)
{
    switch (name) {
    case WorkspaceNotification::didActivateApplication: return "didActivateApplication";
    case WorkspaceNotification::willSleep: return "willSleep";
    case WorkspaceNotification::didWake: return "didWake";
    }
    return "";
}

WorkspaceNotification decodeNotification(const std::string& name)
{
    for (auto n : {WorkspaceNotification::didActivateApplication, WorkspaceNotification::willSleep, WorkspaceNotification::didWake})
        if (name == notificationName(n)) return n;
    throw json::DecodingError("name: unknown workspace notification " + name);
}

namespace {

struct DefaultWriteName {
    WorldFaults::DefaultOutputWrite mode;
    const char* name;
};
constexpr DefaultWriteName defaultWriteNames[] = {
    {WorldFaults::DefaultOutputWrite::normal, "normal"},
    {WorldFaults::DefaultOutputWrite::late, "late"},
    {WorldFaults::DefaultOutputWrite::never, "never"},
    {WorldFaults::DefaultOutputWrite::settlesOnOther, "settlesOnOther"},
};

struct OperationName {
    WorldFaults::Operation operation;
    const char* name;
};
constexpr OperationName operationNames[] = {
    {WorldFaults::Operation::createTap, "createTap"},
    {WorldFaults::Operation::createDeviceStreamTap, "createDeviceStreamTap"},
    {WorldFaults::Operation::createAggregate, "createAggregate"},
    {WorldFaults::Operation::createIOProc, "createIOProc"},
    {WorldFaults::Operation::startDevice, "startDevice"},
};

} // namespace

nlohmann::json encodeFaults(const WorldFaults& f)
{
    json::Json out = json::Json::object();
    for (const auto& n : defaultWriteNames)
        if (n.mode == f.defaultOutputWrite) out["defaultOutputWrite"] = n.name;
    out["defaultOutputDelay"] = f.defaultOutputDelay;
    out["defaultOutputSettleUID"] = f.defaultOutputSettleUID;
    out["refusedWrites"] = json::encodeArray(f.refusedWrites, [](const WorldFaults::RefusedWrite& r) {
        return json::Json{{"selector", r.selector == 0 ? std::string("*") : fourCCText(r.selector)}, {"deviceUID", r.deviceUID}};
    });
    json::Json ops = json::Json::array();
    for (auto op : f.refusedOperations)
        for (const auto& n : operationNames)
            if (n.operation == op) ops.push_back(n.name);
    out["refusedOperations"] = ops;
    out["slowReadSeconds"] = f.slowReadSeconds;
    out["slowReadsRemaining"] = f.slowReadsRemaining;
    return out;
}

WorldFaults decodeFaults(const nlohmann::json& in)
{
    json::requireObject(in, "faults");
    WorldFaults f;
    if (auto mode = json::optional<std::string>(in, "defaultOutputWrite")) {
        bool found = false;
        for (const auto& n : defaultWriteNames) {
            if (*mode == n.name) {
                f.defaultOutputWrite = n.mode;
                found = true;
            }
        }
        if (!found) throw json::DecodingError("defaultOutputWrite: unknown mode " + *mode);
    }
    f.defaultOutputDelay = json::optional<double>(in, "defaultOutputDelay").value_or(0);
    f.defaultOutputSettleUID = json::optional<std::string>(in, "defaultOutputSettleUID").value_or("");
    if (const auto* writes = json::find(in, "refusedWrites"); writes != nullptr && !writes->is_null()) {
        f.refusedWrites = json::decodeArray(*writes, "refusedWrites", [](const json::Json& w) {
            WorldFaults::RefusedWrite r;
            const auto selector = json::required<std::string>(w, "selector");
            if (selector != "*") {
                auto code = fourCCFromText(selector);
                if (!code) throw json::DecodingError("selector: expected four characters or *");
                r.selector = *code;
            }
            r.deviceUID = json::optional<std::string>(w, "deviceUID").value_or("");
            return r;
        });
    }
    if (const auto* ops = json::find(in, "refusedOperations"); ops != nullptr && !ops->is_null()) {
        for (const auto& name : json::decodeArrayOf<std::string>(*ops, "refusedOperations")) {
            bool found = false;
            for (const auto& n : operationNames) {
                if (name == n.name) {
                    f.refusedOperations.insert(n.operation);
                    found = true;
                }
            }
            if (!found) throw json::DecodingError("refusedOperations: unknown operation " + name);
        }
    }
    f.slowReadSeconds = json::optional<double>(in, "slowReadSeconds").value_or(0);
    f.slowReadsRemaining = json::optional<std::int64_t>(in, "slowReadsRemaining").value_or(0);
    return f;
}

std::vector<std::uint8_t> encodeCycle(const IOCycle& c)
{
    Writer w;
    w.put(cycleTag);
    w.put(c.procID.value);
    w.put(c.number);
    w.put(c.now.mHostTime);
    w.put(c.now.mSampleTime);
    w.put(c.now.mFlags);
    w.put(c.frames);
    w.put(c.chunkFrames);
    w.put(static_cast<std::uint32_t>(c.inputChannels.size()));
    w.put(static_cast<std::uint32_t>(c.outputChannels.size()));
    for (std::size_t i = 0; i < c.inputChannels.size(); ++i) {
        w.put(c.inputChannels[i]);
        w.put(c.inputOn[i]);
    }
    for (auto ch : c.outputChannels) w.put(ch);
    w.putFloats(c.inputData.data(), c.inputData.size());
    return std::move(w.bytes);
}

std::shared_ptr<IOCycle> decodeCycle(std::span<const std::uint8_t> frame)
{
    auto c = std::make_shared<IOCycle>();
    decodeCycleInto(frame, *c);
    return c;
}

void decodeCycleInto(std::span<const std::uint8_t> frame, IOCycle& cycle)
{
    IOCycle& c = cycle;
    c.inputChannels.clear();
    c.inputOn.clear();
    c.outputChannels.clear();
    Reader r{frame};
    if (r.get<std::uint8_t>() != cycleTag) throw json::DecodingError("cycle frame: wrong tag");
    c.procID.value = r.get<std::uint64_t>();
    c.number = r.get<std::uint64_t>();
    c.now.mHostTime = r.get<std::uint64_t>();
    c.now.mSampleTime = r.get<double>();
    c.now.mFlags = r.get<std::uint32_t>();
    c.frames = r.get<std::uint32_t>();
    c.chunkFrames = r.get<std::uint32_t>();
    const auto inputs = r.get<std::uint32_t>();
    const auto outputs = r.get<std::uint32_t>();
    // The frames of one buffer of the world, and no more output than a
    // reply frame can carry back: a frame of a hundred bytes could otherwise
    // ask for gigabytes of output.
    if (c.frames > World::maximumBufferFrames || inputs > 256 || outputs > 256)
        throw json::DecodingError("cycle frame: out of range");
    std::size_t inputSamples = 0, outputSamples = 0;
    for (std::uint32_t i = 0; i < inputs; ++i) {
        c.inputChannels.push_back(r.get<std::uint32_t>());
        c.inputOn.push_back(r.get<std::uint8_t>());
        if (c.inputChannels.back() > 256) throw json::DecodingError("cycle frame: out of range");
        if (c.inputOn.back() != 0) inputSamples += static_cast<std::size_t>(c.frames) * c.inputChannels.back();
    }
    for (std::uint32_t i = 0; i < outputs; ++i) {
        c.outputChannels.push_back(r.get<std::uint32_t>());
        if (c.outputChannels.back() > 256) throw json::DecodingError("cycle frame: out of range");
        outputSamples += static_cast<std::size_t>(c.frames) * c.outputChannels.back();
        if (outputSamples > maximumCycleBytes / sizeof(float)) throw json::DecodingError("cycle frame: out of range");
    }
    r.getFloats(c.inputData, inputSamples);
    c.outputData.assign(outputSamples, 0.0f);
}

void encodeCycleReplyFrame(const IOCycle& c, std::vector<std::uint8_t>& frame)
{
    frame.clear();
    Writer w(frame);
    w.put(std::uint32_t{0}); // the length, once known
    w.put(cycleReplyTag);
    w.put(c.procID.value);
    w.put(c.number);
    w.put(static_cast<std::uint32_t>(c.outputData.size()));
    w.putFloats(c.outputData.data(), c.outputData.size());
    const auto length = static_cast<std::uint32_t>(frame.size() - 4);
    frame[0] = static_cast<std::uint8_t>(length >> 24);
    frame[1] = static_cast<std::uint8_t>(length >> 16);
    frame[2] = static_cast<std::uint8_t>(length >> 8);
    frame[3] = static_cast<std::uint8_t>(length);
}

std::optional<CycleReply> decodeCycleReply(const std::vector<std::uint8_t>& frame)
{
    try {
        Reader r{frame};
        if (r.get<std::uint8_t>() != cycleReplyTag) return std::nullopt;
        CycleReply reply;
        reply.procID = r.get<std::uint64_t>();
        reply.number = r.get<std::uint64_t>();
        const auto count = r.get<std::uint32_t>();
        r.getFloats(reply.output, count);
        if (r.position != frame.size()) return std::nullopt;
        return reply;
    } catch (const kelmar::Error&) {
        return std::nullopt;
    }
}

std::vector<std::uint8_t> readFrameWithin(int fd, std::uint32_t limit, std::optional<std::uint32_t>& oversized)
{
    std::vector<std::uint8_t> payload;
    readFrameInto(fd, limit, payload, oversized);
    return payload;
}

void readFrameInto(int fd, std::uint32_t limit, std::vector<std::uint8_t>& payload,
    std::optional<std::uint32_t>& oversized)
{
    payload.clear();
    oversized.reset();
    std::uint8_t header[4];
    readExactly(fd, header, 4);
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16)
        | (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (length > limit) {
        std::uint8_t discard[4096];
        std::uint32_t left = length;
        while (left > 0) {
            const std::uint32_t n = std::min<std::uint32_t>(left, sizeof discard);
            readExactly(fd, discard, n);
            left -= n;
        }
        oversized = length;
        return;
    }
    payload.resize(length);
    if (length > 0) readExactly(fd, payload.data(), length);
}

} // namespace platform::audio::wire
