#include "KelmarCore/ControlReply.hpp"
#include "KelmarCore/ControlRequest.hpp"

#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmar;
using kelmar::json::Json;

namespace {

struct WireCase {
    ControlRequest request;
    const char* text; // its JSON form
};

std::ostream& operator<<(std::ostream& os, const WireCase& c) { return os << c.text; }

class ControlRequestWire : public testing::TestWithParam<WireCase> {};

TEST_P(ControlRequestWire, WritesItsFormAndReadsBack)
{
    const auto& c = GetParam();
    const Json expected = json::parse(c.text);
    EXPECT_EQ(c.request.toJSON(), expected);
    EXPECT_EQ(ControlRequest::fromJSON(expected), c.request);
    EXPECT_EQ(ControlRequest::fromJSON(json::parse(json::dump(c.request.toJSON()))), c.request);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCase, ControlRequestWire,
    testing::Values(
        WireCase{ControlRequest::panic(), R"({"panic":{}})"},
        WireCase{ControlRequest::release(), R"({"release":{}})"},
        WireCase{ControlRequest::muteAll(), R"({"muteAll":{}})"},
        WireCase{ControlRequest::unmuteAll(), R"({"unmuteAll":{}})"},
        WireCase{ControlRequest::loadTemplate("Podcast"), R"({"loadTemplate":{"_0":"Podcast"}})"},
        WireCase{ControlRequest::setDeviceMuted("dev-1", true), R"({"setDeviceMuted":{"deviceID":"dev-1","muted":true}})"},
        WireCase{ControlRequest::status(), R"({"status":{}})"},
        WireCase{ControlRequest::measure(), R"({"measure":{}})"},
        WireCase{ControlRequest::listDevices(), R"({"listDevices":{}})"},
        WireCase{ControlRequest::performanceLock(true), R"({"performanceLock":{"_0":true}})"},
        WireCase{ControlRequest::captureApp("com.x", "dev"), R"({"captureApp":{"bundleID":"com.x","deviceID":"dev"}})"},
        WireCase{ControlRequest::stopCapture("dev"), R"({"stopCapture":{"deviceID":"dev"}})"},
        WireCase{ControlRequest::setAppLatency("com.x", 7.25, true),
                 R"({"setAppLatency":{"bundleID":"com.x","ms":7.25,"locked":true}})"},
        WireCase{ControlRequest::setMicLatency(12.5, false), R"({"setMicLatency":{"ms":12.5,"locked":false}})"},
        WireCase{ControlRequest::calibrate("com.y"), R"({"calibrate":{"bundleID":"com.y"}})"},
        WireCase{ControlRequest::skewTest("com.y", 3), R"({"skewTest":{"bundleID":"com.y","seconds":3}})"},
        WireCase{ControlRequest::ping(), R"({"ping":{}})"}));

TEST(ControlRequest, CasesWithoutPayloadIgnoreTheirMembersAndUnknownKeys)
{
    EXPECT_EQ(ControlRequest::fromJSON(json::parse(R"({"ping":{"seconds":1}})")), ControlRequest::ping());
    EXPECT_EQ(ControlRequest::fromJSON(json::parse(R"({"ping":{},"ok":true})")), ControlRequest::ping());
    EXPECT_EQ(ControlRequest::fromJSON(json::parse(R"({"stopCapture":{"deviceID":"d","extra":5}})")),
              ControlRequest::stopCapture("d"));
}

class ControlRequestRefused : public testing::TestWithParam<const char*> {};

TEST_P(ControlRequestRefused, FailsToRead)
{
    EXPECT_THROW(ControlRequest::fromJSON(json::parse(GetParam())), json::DecodingError);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlRequestRefused,
                         testing::Values(R"([])", R"("ping")", R"({"ping":true})", R"({"ping":null})",
                                         R"({"loadTemplate":"Podcast"})", R"({"loadTemplate":{"name":"Podcast"}})",
                                         R"({"loadTemplate":{"_0":5}})", R"({"setMicLatency":{"ms":5}})",
                                         R"({"setMicLatency":{"ms":5,"locked":1}})",
                                         R"({"setMicLatency":{"ms":"5","locked":true}})",
                                         R"({"setDeviceMuted":{"deviceID":"d"}})",
                                         R"({"performanceLock":{"_0":"yes"}})",
                                         R"({"skewTest":{"bundleID":"a","seconds":null}})"));

TEST(ControlRequest, NeedsExactlyOneCaseKey)
{
    for (const char* text : {R"({})", R"({"ok":{}})", R"({"ping":{},"status":{}})"}) {
        try {
            ControlRequest::fromJSON(json::parse(text));
            ADD_FAILURE() << text << " was read";
        } catch (const json::DecodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.") << text;
        }
    }
}

TEST(ControlRequest, NonFiniteNumberCannotBeWritten)
{
    EXPECT_THROW(ControlRequest::setMicLatency(std::numeric_limits<double>::infinity(), false).toJSON(),
                 json::EncodingError);
    EXPECT_THROW(ControlRequest::skewTest("a", std::numeric_limits<double>::quiet_NaN()).toJSON(),
                 json::EncodingError);
}

StatusSnapshot sampleStatus()
{
    const SourceStatus mic{"s1", "Mic", 0.25f, false, HealthState::silent, AlignmentState::notMeasured, 12.5, 3.0};
    const SourceStatus app{"s2", "App", 0.1f, true, HealthState::broken, AlignmentState::adjusting, 0, 0.5};
    return StatusSnapshot{true, false, true, 21.5, 4.25, 48000, 128, 7.5,
                          {DeviceStatus{"d1", "Desk", true, false, 0.7f, HealthState::flowing,
                                        AlignmentState::aligned, {mic, app}},
                           DeviceStatus{"d2", "Empty", false, true, 0, HealthState::silent, AlignmentState::direct, {}}}};
}

TEST(ControlReply, RoundTripsWithAndWithoutStatus)
{
    const ControlReply bare{true, "pong", std::nullopt};
    const Json bareJSON = bare.toJSON();
    EXPECT_EQ(bareJSON, json::parse(R"({"ok":true,"message":"pong"})")) << "no status key when absent";
    EXPECT_EQ(ControlReply::fromJSON(bareJSON), bare);
    EXPECT_EQ(ControlReply::fromJSON(json::parse(R"({"ok":true,"message":"pong","status":null})")), bare);

    const ControlReply full{false, "busy", sampleStatus()};
    const Json fullJSON = full.toJSON();
    EXPECT_EQ(ControlReply::fromJSON(json::parse(json::dump(fullJSON))), full);
    EXPECT_EQ(fullJSON.at("status").at("devices").at(1).at("sources"), Json::array());
    EXPECT_EQ(fullJSON.at("status").at("devices").at(0).at("health"), "flowing");
    EXPECT_EQ(fullJSON.at("status").at("devices").at(0).at("sources").at(0).at("alignment"), "notMeasured");
}

// Each case removes or replaces one member of a full reply's status tree.
struct ReplyCase {
    const char* name;
    const char* at;
    std::optional<Json> value;
};

std::ostream& operator<<(std::ostream& os, const ReplyCase& c) { return os << c.name; }

class ControlReplyRefused : public testing::TestWithParam<ReplyCase> {};

TEST_P(ControlReplyRefused, FailsTheWholeReply)
{
    const auto& c = GetParam();
    Json doc = ControlReply{true, "ok", sampleStatus()}.toJSON();
    const Json::json_pointer at(c.at);
    if (c.value) doc[at] = *c.value;
    else ASSERT_EQ(doc[at.parent_pointer()].erase(at.back()), 1u);
    EXPECT_THROW(ControlReply::fromJSON(doc), json::DecodingError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlReplyRefused,
    testing::Values(ReplyCase{"MissingOk", "/ok", std::nullopt}, ReplyCase{"MissingMessage", "/message", std::nullopt},
                    ReplyCase{"OkAsNumber", "/ok", Json(1)},
                    ReplyCase{"StatusNotObject", "/status", Json("x")},
                    ReplyCase{"MissingCpuPercent", "/status/cpuPercent", std::nullopt},
                    ReplyCase{"BufferFramesFraction", "/status/bufferFrames", Json(128.5)},
                    ReplyCase{"UnknownHealth", "/status/devices/0/health", Json("Flowing")},
                    ReplyCase{"UnknownAlignment", "/status/devices/0/sources/1/alignment", Json("unknown")},
                    ReplyCase{"SourceLevelAsText", "/status/devices/0/sources/0/level", Json("0.5")},
                    ReplyCase{"MissingAppliedDelay", "/status/devices/0/sources/0/appliedDelayMS", std::nullopt},
                    ReplyCase{"MissingSources", "/status/devices/1/sources", std::nullopt}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(EngineStates, StoredAsTheirCaseNames)
{
    EXPECT_EQ(rawValue(HealthState::flowing), "flowing");
    EXPECT_EQ(rawValue(HealthState::broken), "broken");
    EXPECT_EQ(alignmentStateFromRawValue("notMeasured"), AlignmentState::notMeasured);
    EXPECT_EQ(alignmentStateFromRawValue("NotMeasured"), std::nullopt);
    for (const auto s : allHealthStates) EXPECT_EQ(healthStateFromRawValue(rawValue(s)), s);
    for (const auto s : allAlignmentStates) EXPECT_EQ(alignmentStateFromRawValue(rawValue(s)), s);
}

} // namespace
