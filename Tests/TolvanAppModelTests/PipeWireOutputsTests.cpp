// The application's output choices against the service on a private
// PipeWire graph: the user's virtual outputs (the graph's null sinks stand
// in for them) are outputs like any other, and the row of an application
// nobody controls shows the device it plays to.

#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/PrivatePipeWire.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tolvan {
namespace {

TEST(OnPipeWire, VirtualOutputsAreOfferedAndAnUncontrolledApplicationShowsTheDeviceItPlaysTo)
{
    std::string whyNot;
    PrivatePipeWire* graph = PrivatePipeWire::shared(whyNot);
    if (graph == nullptr) GTEST_SKIP() << "PipeWire cannot start here: " << whyNot;
    constexpr const char* radio = "org.example.Radio";
    const auto radioPlays = graph->playTone(radio, "Radio", 660, 0.4, "headphones");

    TempDir home;
    std::vector<std::string> variables = homeVariables(home.path());
    variables.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent");
    variables.push_back("DISPLAY=");
    const PrivatePipeWire::Process service({TOLVAN_TEST_SERVICE}, variables, home / "service.out");
    const std::string socket = TolvanChannel::socketPath(TolvanHomeFolders(home.path()).runtime.string());
    const std::string request = kelmar::json::dump(TolvanRequest(TolvanRequest::Status{}).toJSON());
    TolvanStatus status;
    const auto row = [&]() -> std::optional<AppLiveStatus> {
        for (const auto& app : status.apps)
            if (app.id == radio) return app;
        return std::nullopt;
    };
    // Read until the radio is listed playing to the headphones (the
    // service reads where it plays a moment after it lists it).
    ASSERT_TRUE(eventually([&] {
        try {
            const auto bytes = kelmar::ControlTransport::roundTrip(socket,
                std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()), 20.0);
            status = TolvanReply::fromJSON(kelmar::json::parse(bytes)).status.value_or(TolvanStatus{});
        } catch (const std::exception&) {
            return false;
        }
        return row() && !row()->redirectUID.empty() && status.device("headphones");
    }, 20.0)) << (row() ? "the radio's row shows " + row()->redirectUID : std::string("the radio is not listed"));

    // The headphones are a null sink, virtual, and not the default output.
    EXPECT_EQ(status.device("headphones")->transport, DeviceLiveStatus::Transport::virtual_);
    EXPECT_EQ(status.defaultOutputUID, "speakers");
    std::vector<std::string> offered;
    for (const auto& device : outputDevices(status)) offered.push_back(device.id);
    EXPECT_NE(std::find(offered.begin(), offered.end(), "headphones"), offered.end());
    EXPECT_NE(std::find(offered.begin(), offered.end(), "speakers"), offered.end());

    // Nobody controls the radio: its row names the device it plays to.
    EXPECT_FALSE(row()->engaged);
    const DeviceRedirectSnapshot output(*row(), status, std::nullopt);
    EXPECT_FALSE(output.isDefault);
    EXPECT_EQ(output.label, "Headphones");
    const auto entries = output.entries();
    const auto ticked = std::find_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.selected; });
    ASSERT_NE(ticked, entries.end());
    EXPECT_EQ(ticked->id, "device:headphones");
}

} // namespace
} // namespace tolvan
