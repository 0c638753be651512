#include "ScriptedService.hpp"

#include "TolvanAppModel/OutputGroupsModel.hpp"
#include "TolvanAppModel/WindowActions.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include <gtest/gtest.h>

using namespace tolvan;
using R = TolvanRequest;

namespace {

// A client over a scripted service whose answers a test chooses; the
// service stores accepted device settings in the configuration file, as the
// real one does.
class WindowActionsTest : public ::testing::Test {
protected:
    WindowActionsTest() : service((home.path() / "s.sock").string())
    {
        service.setScript([this](const TolvanRequest& r) -> std::optional<TolvanReply> {
            if (const auto* s = r.get<R::SetDeviceSettings>()) {
                TolvanConfigStore store(home.path() / "Tolvan");
                auto config = store.load();
                config.devices = {s->value};
                store.save(config);
            }
            if (r.get<R::SaveGroup>() && !refusal.empty())
                return TolvanReply{false, refusal, std::nullopt, std::nullopt};
            return TolvanReply{true, "", std::nullopt, std::nullopt};
        });
        TolvanClient::Environment environment;
        environment.storeBase = home.path() / "Tolvan";
        environment.send = sendTo(service.path());
        environment.now = [] { return 0.0; };
        environment.interfaceStyle = [] { return std::string(); };
        environment.pollsOnTimer = false;
        client = std::make_unique<TolvanClient>(std::move(environment));
        spinUntil([&] { return !client->refreshInFlight(); });
    }

    TempDir home;
    std::string refusal;
    // After what its script reads (the home folder and the refusal), so that
    // it stops, and a request still being answered finishes, before they go.
    ScriptedService service;
    std::unique_ptr<TolvanClient> client;
};

} // namespace

TEST_F(WindowActionsTest, TheDevicePaneReloadsTheSettingsTheServiceStored)
{
    WindowActions::pushDeviceSettings(*client, "DEV", {"Desk", 60, false});
    ASSERT_TRUE(spinUntil([&] {
        const auto loaded = DeviceDetailModel::loadSettings(client->localConfig(), "DEV");
        return loaded.nickname == "Desk";
    }));
    // Reselecting the device now starts from what was stored, not stale values.
    EXPECT_EQ(DeviceDetailModel::loadSettings(client->localConfig(), "DEV"),
              (DeviceDetailModel::EditState{"Desk", 60, false}));
}

TEST_F(WindowActionsTest, ARefusedGroupStaysInTheSheetWithItsEdits)
{
    auto sheet = std::make_shared<GroupEditorSheet>();
    sheet->open(OutputGroupsModel::newGroup());
    sheet->draft()->name = "Desk";
    OutputGroupsModel::setMember(*sheet->draft(), "Speakers", true);

    refusal = "output group needs at least two output devices";
    WindowActions::saveGroup(*client, sheet);
    ASSERT_TRUE(spinUntil([&] { return !sheet->saving(); }));
    spinFor(0.05);
    ASSERT_TRUE(sheet->isOpen());
    EXPECT_EQ(sheet->draft()->name, "Desk");
    EXPECT_EQ(sheet->refusal(), "Couldn't apply that change: output group needs at least two output devices.");
    EXPECT_EQ(client->lastError(), sheet->refusal()); // no claim that anything was restored

    refusal.clear();
    OutputGroupsModel::setMember(*sheet->draft(), "Headphones", true);
    WindowActions::saveGroup(*client, sheet);
    ASSERT_TRUE(spinUntil([&] { return !sheet->isOpen(); }));
    EXPECT_TRUE(client->lastError().empty());
}
