#include "LiveSamples.hpp"

#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace tolvan;
using kelmar::json::DecodingError;
using kelmar::json::EncodingError;
using kelmar::json::Json;

namespace {

TolvanReply readReply(const std::string& text) { return TolvanReply::fromJSON(kelmar::json::parse(text)); }
std::string write(const TolvanReply& reply) { return kelmar::json::dump(reply.toJSON()); }

TEST(TolvanReply, OkAndMessageAloneLeaveStatusAndPayloadAbsent)
{
    const auto reply = readReply(R"({"ok":true,"message":""})");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.message, "");
    EXPECT_FALSE(reply.status);
    EXPECT_FALSE(reply.payload);
    EXPECT_EQ(kelmar::json::parse(write(reply)), Json({{"ok", true}, {"message", ""}}));
}

TEST(TolvanReply, NullStatusAndPayloadReadAsAbsent)
{
    const auto reply = readReply(R"({"ok":false,"message":"no","status":null,"payload":null})");
    EXPECT_FALSE(reply.status);
    EXPECT_FALSE(reply.payload);
}

TEST(TolvanReply, PayloadIsStandardBase64AndZeroBytesIsEmptyText)
{
    TolvanReply reply{true, "", std::nullopt, std::vector<std::uint8_t>{}};
    Json j = reply.toJSON();
    EXPECT_EQ(j["payload"], "");
    const auto back = TolvanReply::fromJSON(j);
    ASSERT_TRUE(back.payload) << "zero bytes is not absent";
    EXPECT_TRUE(back.payload->empty());

    // Bytes that use the two non-alphanumeric letters of the standard
    // alphabet, and padding.
    reply.payload = std::vector<std::uint8_t>{0xfb, 0xff, 0xbf, 0x00};
    j = reply.toJSON();
    EXPECT_EQ(j["payload"], "+/+/AA==");
    EXPECT_EQ(TolvanReply::fromJSON(j), reply);
}

TEST(TolvanReply, PayloadThatIsNotBase64FailsTheReply)
{
    EXPECT_THROW(readReply(R"({"ok":true,"message":"","payload":"-_-_"})"), DecodingError);
    EXPECT_THROW(readReply(R"({"ok":true,"message":"","payload":"AAA"})"), DecodingError);
}

TEST(TolvanReply, StatusWithoutBufferFramesFailsTheWholeReply)
{
    Json j = TolvanReply{true, "", samples::fullStatus(), std::nullopt}.toJSON();
    j["status"].erase("bufferFrames");
    EXPECT_THROW(TolvanReply::fromJSON(j), DecodingError);
}

TEST(TolvanReply, AppRowWithoutBoostFailsTheWholeReply)
{
    Json j = TolvanReply{true, "", samples::fullStatus(), std::nullopt}.toJSON();
    j["status"]["apps"][1].erase("boost");
    EXPECT_THROW(TolvanReply::fromJSON(j), DecodingError);
}

TEST(TolvanReply, FailureReplyKeepsItsOtherFields)
{
    const TolvanReply reply{false, "unknown device", samples::bareStatus(), std::nullopt};
    EXPECT_EQ(readReply(write(reply)), reply);
}

TEST(TolvanStatus, WithAndWithoutOptionalFieldsRoundTrip)
{
    for (const auto& status : {samples::fullStatus(), samples::bareStatus()}) {
        const auto back = TolvanStatus::fromJSON(kelmar::json::parse(kelmar::json::dump(status.toJSON())));
        EXPECT_EQ(back, status);
    }
}

TEST(TolvanStatus, EmptySoloListDiffersFromAbsent)
{
    auto status = samples::bareStatus();
    status.soloAppIDs = std::vector<std::string>{};
    Json j = status.toJSON();
    ASSERT_TRUE(j.contains("soloAppIDs"));
    EXPECT_EQ(j["soloAppIDs"], Json::array());
    EXPECT_EQ(TolvanStatus::fromJSON(j).soloAppIDs, std::vector<std::string>{});

    j.erase("soloAppIDs");
    const auto absent = TolvanStatus::fromJSON(j);
    EXPECT_FALSE(absent.soloAppIDs);
    EXPECT_FALSE(absent.toJSON().contains("soloAppIDs"));
}

TEST(TolvanStatus, WithoutSmartLiveDecodes)
{
    Json j = samples::fullStatus().toJSON();
    j.erase("smartLive");
    EXPECT_FALSE(TolvanStatus::fromJSON(j).smartLive);
}

TEST(TolvanStatus, ExtraKeysAnywhereAreIgnored)
{
    const auto status = samples::fullStatus();
    Json j = status.toJSON();
    j["future"] = 1;
    j["apps"][0]["future"] = "x";
    j["smartLive"]["future"] = Json::object();
    EXPECT_EQ(TolvanStatus::fromJSON(j), status);
}

TEST(TolvanStatus, DeviceLookupIsExactAndFirstWins)
{
    auto status = samples::fullStatus();
    EXPECT_EQ(status.device("USB-DAC"), status.devices[1]);
    EXPECT_EQ(status.device("usb-dac"), std::nullopt);
    EXPECT_EQ(status.device("missing"), std::nullopt);

    auto duplicate = status.devices[0];
    duplicate.name = "later row";
    status.devices.push_back(duplicate);
    EXPECT_EQ(status.device(duplicate.id)->name, status.devices[0].name);
}

TEST(TolvanStatus, EqualityComparesEveryFieldAndOrder)
{
    const auto status = samples::fullStatus();
    auto louder = status;
    louder.apps[0].level = 0.2f;
    EXPECT_NE(louder, status);

    auto reordered = status;
    std::swap(reordered.apps[0], reordered.apps[1]);
    EXPECT_NE(reordered, status);

    auto nan = status;
    nan.outputVolume = std::nan("");
    EXPECT_NE(nan, nan) << "a NaN never equals itself";
}

// The reply's text is written without its document, byte for byte what the
// document dumps to: the desktop application and older readers read it.
struct TextCase {
    const char* name;
    std::function<void(TolvanReply&)> arrange;
};

class ReplyTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReplyTextTest, IsTheDumpOfItsDocument)
{
    TolvanReply reply{true, "done", samples::fullStatus(), std::nullopt};
    GetParam().arrange(reply);
    EXPECT_EQ(reply.toJSONText(), write(reply));
}

AppLiveStatus& firstRow(TolvanReply& reply) { return reply.status->apps.front(); }

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTextTest,
    ::testing::Values(
        TextCase{"fullStatus", [](TolvanReply&) {}},
        TextCase{"bareStatus", [](TolvanReply& r) { r.status = samples::bareStatus(); }},
        TextCase{"noStatus", [](TolvanReply& r) { r.status.reset(); }},
        TextCase{"refusalWithWarningAndPayload",
                 [](TolvanReply& r) {
                     r.ok = false;
                     r.warning = "the change is in force but could not be saved: disk full";
                     r.payload = std::vector<std::uint8_t>{0xfb, 0xff, 0xbf, 0x00};
                 }},
        TextCase{"emptyPayload", [](TolvanReply& r) { r.payload = std::vector<std::uint8_t>{}; }},
        TextCase{"bareRows",
                 [](TolvanReply& r) { r.status->apps = {samples::bareApp(), samples::fullApp(), samples::bareApp()}; }},
        TextCase{"noRows", [](TolvanReply& r) { r.status->apps.clear(); }},
        TextCase{"escapedText",
                 [](TolvanReply& r) {
                     r.message = "quote \" backslash \\ tab \t newline \n bell \a delete \x7f";
                     firstRow(r).displayName = "Caf\xc3\xa9 \xe2\x99\xab \xf0\x9f\x8e\xb5"; // UTF-8 as it is
                     firstRow(r).id = "com.example.\x01\x1f";
                     firstRow(r).controlIssue = "bad \xff\xfe UTF-8 \xc3"; // replaced, as the dump does
                     r.status->soloAppIDs = std::vector<std::string>{"a\"b", "c\\d", ""};
                 }},
        TextCase{"numbers",
                 [](TolvanReply& r) {
                     auto& row = firstRow(r);
                     row.level = 0.1f;
                     row.volume = 1.0;
                     row.boost = 1e-7;
                     row.addedLatencyMS = 1e21;
                     row.secondsSinceAudio = -0.0;
                     row.addedLatencySamples = std::numeric_limits<std::int64_t>::min();
                     row.pid = std::numeric_limits<std::int64_t>::max();
                     row.displayRank = -1;
                     r.status->outputVolume = 0.30000000000000004;
                     r.status->sampleRate = 44100;
                     r.status->configRevision = std::numeric_limits<std::uint64_t>::max();
                     r.status->reportedFrontmostPID = std::numeric_limits<std::int32_t>::min();
                 }},
        TextCase{"flagsSet",
                 [](TolvanReply& r) {
                     r.status->frontmostReportsWanted = true;
                     r.status->audioSystemGone = true;
                     r.status->restartDue = true;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TolvanReply, TextOfANonFiniteNumberIsRefusedAsTheDocumentIs)
{
    TolvanReply reply{true, "", samples::fullStatus(), std::nullopt};
    firstRow(reply).level = std::numeric_limits<float>::infinity();
    EXPECT_THROW(reply.toJSONText(), EncodingError);
    reply = TolvanReply{true, "", samples::fullStatus(), std::nullopt};
    firstRow(reply).secondsSinceAudio = std::nan("");
    EXPECT_THROW(reply.toJSONText(), EncodingError);
    reply = TolvanReply{true, "", samples::fullStatus(), std::nullopt};
    reply.status->health[0].at = -std::numeric_limits<double>::infinity();
    EXPECT_THROW(reply.toJSONText(), EncodingError);
}

} // namespace
