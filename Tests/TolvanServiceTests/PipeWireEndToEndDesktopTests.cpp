// The desktop around the graph: Bluetooth headsets, devices plugged in,
// the focus the application reports, and logind's sleep and wake.

#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

TEST_F(PipeWireEndToEnd, ABluetoothHeadsetShowsTheGraphsCodecAndBlueZsBatteryAndSignal)
{
    if (!systemBus) GTEST_SKIP() << "no private bus for a stand-in BlueZ";
    const std::string node = "bluez_output.00_1A_7D_DA_71_13.1";
    ASSERT_TRUE(graph->addSink(node, "Headset", 2,
        "device.api=bluez5 api.bluez5.address=\"00:1A:7D:DA:71:13\" api.bluez5.codec=aac"));
    const auto headset = [&]() -> std::optional<DeviceLiveStatus> {
        const TolvanReply reply = send(TolvanRequest::Status{});
        if (!reply.status) return std::nullopt;
        for (const auto& row : reply.status->devices)
            if (row.id == node) return row;
        return std::nullopt;
    };
    const auto shows = [&](std::optional<std::int64_t> battery, std::optional<std::string> quality) {
        return eventually([&] {
            const auto row = headset();
            return row && row->codec == "AAC" && row->batteryPercent == battery && row->connectionQuality == quality;
        }, 20.0);
    };
    // BlueZ not running yet: the codec alone.
    EXPECT_TRUE(shows(std::nullopt, std::nullopt)) << (headset() ? headset()->toJSON().dump() : "no row");

    const std::string path = "/org/bluez/hci0/dev_00_1A_7D_DA_71_13";
    FakeBlueZ bluez(systemBus->address(),
        {{path, {{"org.bluez.Device1", {{"Address", std::string("00:1A:7D:DA:71:13")}, {"Connected", true},
                                           {"RSSI", std::int16_t(-66)}}},
                    {"org.bluez.Battery1", {{"Percentage", std::uint8_t(80)}}}}}});
    EXPECT_TRUE(shows(80, "fair"));
    bluez.change(path, "org.bluez.Battery1", {{"Percentage", std::uint8_t(35)}});
    EXPECT_TRUE(shows(35, "fair"));
    bluez.change(path, "org.bluez.Device1", {{"Connected", false}});
    EXPECT_TRUE(shows(std::nullopt, std::nullopt));
    EXPECT_TRUE(graph->removeSink(node));
    // The service made the new headset the output; the other tests play to the speakers.
    EXPECT_TRUE(graph->chooseDefaultOutput("speakers"));
}

// A USB headset plugged in becomes the output when it appears, and plugged
// in again after it was unplugged, when it appears again: the switch and its
// explanation (the output move among the onsets) do not wait for the next
// unrelated change of the graph.
TEST_F(PipeWireEndToEnd, AHeadsetPluggedInBecomesTheOutputWhenItAppears)
{
    const std::string headset = "usb-headset";
    const auto movedThereSince = [&](double since) {
        return eventually([&] {
            const auto now = status();
            if (now.defaultOutputUID != headset || !now.recentOnsets) return false;
            return std::any_of(now.recentOnsets->begin(), now.recentOnsets->end(), [&](const AudioOnset& onset) {
                return onset.kind == AudioOnset::Kind::output && onset.id == "output:" + headset && onset.startedAt >= since;
            });
        }, 10.0);
    };
    for (const char* plug : {"plugged in", "plugged in again"}) {
        SCOPED_TRACE(plug);
        const double pluggedAt = std::floor(kelmar::Clock::secondsSince1970());
        ASSERT_TRUE(graph->addSink(headset, "USB Headset", 2, "device.bus=usb"));
        EXPECT_TRUE(movedThereSince(pluggedAt)) << status().defaultOutputUID;
        // The user takes the speakers back, then unplugs it.
        ASSERT_TRUE(graph->chooseDefaultOutput("speakers"));
        ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == "speakers"; }, 20.0));
        ASSERT_TRUE(graph->removeSink(headset));
        ASSERT_TRUE(eventually([&] { return !status().device(headset); }, 20.0));
    }
}

// A USB headset that is a member of a combine sink, unplugged and plugged
// in again, becomes the output itself: what the session manager is told to
// use, what the status names and what the trail of onsets says are that
// headset, never the combine sink it belongs to. With the combine sink
// named after it or not (its description contains the headset's name).
// The headset's fellow member is a sink nothing plays to, not the speakers
// the fixture's tone plays on: PipeWire 0.3.65's combine sink (run by its
// PulseAudio server) races with its own audio thread when a member goes
// away while sound flows through it, and that crash takes the PulseAudio
// server down with it, so the next module could not be loaded.
TEST_F(PipeWireEndToEnd, AMemberOfACombineSinkPluggedInAgainIsTheOutputItself)
{
    const std::string headset = "usb-headphones";
    const auto configured = [&] {
        // "update: id:0 key:'default.configured.audio.sink' value:'{"name":"..."}' type:..."
        const std::string line = graph->capture("pw-metadata -n default 0 default.configured.audio.sink");
        const auto from = line.find("value:'"), to = line.find("' type:");
        if (from == std::string::npos || to == std::string::npos || to < from) return std::string();
        const auto value = nlohmann::json::parse(line.substr(from + 7, to - from - 7), nullptr, false);
        return value.is_object() && value.contains("name") && value["name"].is_string() ? value["name"].get<std::string>()
                                                                                         : std::string();
    };
    const std::string quiet = "desk-speakers";
    struct Restore {
        PrivatePipeWire* graph;
        std::string module, headset, quiet;
        ~Restore()
        {
            if (!module.empty()) graph->capture("pactl unload-module " + module);
            graph->removeSink(headset);
            graph->removeSink(quiet);
            graph->chooseDefaultOutput("speakers");
        }
    } restore{graph, {}, headset, quiet};
    ASSERT_TRUE(graph->addSink(quiet, "Desk Speakers"));
    ASSERT_TRUE(graph->addSink(headset, "USB Headphones", 2, "device.bus=usb"));
    ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == headset; }, 20.0));
    for (const char* combined : {"combined", "usb-headphones-and-speakers"}) {
        SCOPED_TRACE(combined);
        const std::string index = graph->capture(std::string("pactl load-module module-combine-sink sink_name=") + combined
            + " slaves=" + quiet + "," + headset);
        restore.module = index.substr(0, index.find('\n'));
        ASSERT_FALSE(restore.module.empty());
        ASSERT_TRUE(eventually([&] { return status().device(combined).has_value(); }, 20.0));
        for (int plug = 0; plug < 2; ++plug) {
            SCOPED_TRACE(plug);
            ASSERT_TRUE(graph->removeSink(headset));
            ASSERT_TRUE(eventually([&] { return !status().device(headset); }, 20.0));
            const double pluggedAt = std::floor(kelmar::Clock::secondsSince1970());
            ASSERT_TRUE(graph->addSink(headset, "USB Headphones", 2, "device.bus=usb"));
            EXPECT_TRUE(eventually([&] {
                const auto now = status();
                if (now.defaultOutputUID != headset || configured() != headset || !now.recentOnsets) return false;
                return std::any_of(now.recentOnsets->begin(), now.recentOnsets->end(), [&](const AudioOnset& onset) {
                    return onset.kind == AudioOnset::Kind::output && onset.startedAt >= pluggedAt;
                });
            }, 10.0)) << status().defaultOutputUID << " " << configured();
            // Settled: nothing moves it on to the combine sink afterwards.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            EXPECT_EQ(configured(), headset);
            EXPECT_EQ(status().defaultOutputUID, headset);
            for (const auto& onset : status().recentOnsets.value_or(std::vector<AudioOnset>{})) {
                if (onset.kind == AudioOnset::Kind::output && onset.startedAt >= pluggedAt) {
                    EXPECT_EQ(onset.id, "output:" + headset);
                }
            }
        }
        ASSERT_TRUE(graph->answers({"pactl", "unload-module", restore.module}, 10.0));
        restore.module.clear();
        ASSERT_TRUE(eventually([&] { return !status().device(combined); }, 20.0));
    }
}

// The service has no display: the application tells it which process has
// the focus, and Follow-Me follows that as it follows the active window.
TEST_F(PipeWireEndToEnd, WithoutADisplayFollowMeFollowsTheFocusTheApplicationReports)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "speakers");
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_NO_FATAL_FAILURE(followMe(true));
    const auto heroIs = [&](const char* id) {
        return eventually([&] {
            const auto now = status();
            return now.smartLive && now.smartLive->followMeHeroID == id;
        }, 20.0);
    };

    const TolvanReply taken = send(TolvanRequest::ReportFrontmost{radioPlays->pid()});
    EXPECT_TRUE(taken.ok) << taken.message;
    EXPECT_TRUE(heroIs(radio));
    EXPECT_EQ(status().reportedFrontmostPID, radioPlays->pid());
    EXPECT_TRUE(settles(*speakers, toneLevel, radioTone));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.4));

    ASSERT_TRUE(send(TolvanRequest::ReportFrontmost{tone->pid()}).ok);
    EXPECT_TRUE(heroIs(pipeWirePlayer));
    EXPECT_TRUE(settles(*speakers, toneLevel));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.4, radioTone));

    // A process that has ended is ignored and logged; a value that is no
    // process id is refused; the frontmost application stays.
    const TolvanReply ended = send(TolvanRequest::ReportFrontmost{0x7ffffff0});
    EXPECT_FALSE(ended.ok);
    EXPECT_EQ(ended.message, "process 2147483632 is no live process of this user");
    EXPECT_TRUE(eventually(
        [&] { return logged("report of process 2147483632, which is no live process of this user"); }, 10.0));
    EXPECT_FALSE(send(TolvanRequest::ReportFrontmost{0}).ok);
    // A request that cannot be read gets no reply, as every such request;
    // the service goes on answering.
    for (const char* unreadable : {R"({"reportFrontmost":{}})", R"({"reportFrontmost":{"pid":"12"}})",
             R"({"reportFrontmost":{"pid":1.5}})", R"({"reportFrontmost":{"pid":1e30}})"})
        EXPECT_THROW(sendText(unreadable), kelmar::ControlTransport::TransportError) << unreadable;
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
    EXPECT_EQ(status().reportedFrontmostPID, tone->pid());
    EXPECT_EQ(status().smartLive->followMeHeroID, std::optional<std::string>(pipeWirePlayer));
}

TEST_F(PipeWireEndToEnd, LogindsSleepSuspendsTheTapsAndItsWakeRebuildsThem)
{
    if (!systemBus) GTEST_SKIP() << "dbus-daemon cannot run here";
    std::string error;
    auto logind = BusPeer::connect(systemBus->address(), error);
    ASSERT_TRUE(logind) << error;
    ASSERT_TRUE(logind->own("org.freedesktop.login1"));
    ASSERT_TRUE(eventually([&] { return logged("sleep and wake follow logind"); }, 20.0));
    EXPECT_TRUE(logged("no X display can be reached"));
    // A sleep that ends during the service's warm-up is lifted by the
    // warm-up, not rebuilt by the wake: the wake is what is tested here.
    ASSERT_TRUE(eventually([&] { return logged("the audio system answers"); }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    ASSERT_FALSE(tapWorkersOf(service->pid(), pipeWirePlayer).empty());

    ASSERT_TRUE(logind->prepareForSleep(true));
    EXPECT_TRUE(eventually([&] { return logged("every tap is suspended"); }, 20.0));
    EXPECT_TRUE(eventually([&] { return tapWorkersOf(service->pid(), pipeWirePlayer).empty(); }, 20.0));
    ASSERT_TRUE(logind->prepareForSleep(false));
    EXPECT_TRUE(eventually([&] { return logged("rebuilt engaged taps after wake"); }, 20.0));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
}

} // namespace
} // namespace tolvan::test
