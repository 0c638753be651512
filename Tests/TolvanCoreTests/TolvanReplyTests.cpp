#include "LiveSamples.hpp"

#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tolvan;
using kelmar::json::DecodingError;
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

} // namespace
