// The simulated host's MIDI sources reaching a MIDI client in this process,
// as they reach the service's: the host is served here and driven by its
// commands, as the front end drives it.

#include "Simulated/MIDI/HostMIDISources.hpp"
#include "Platform/MIDI/MIDISystem.hpp"

#include "TestSupport/ServedAudioHost.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace audio = platform::audio;
namespace midi = platform::midi;
using nlohmann::json;

class HostMIDISourcesTest : public ServedAudioHostTest {
protected:
    HostMIDISourcesTest() : ServedAudioHostTest("/tmp/tolvan-midi-XXXXXX")
    {
        // A client and input port as the service's mapper makes them.
        EXPECT_EQ(system->createClient("Tolvan", [this](const midi::MIDINotification& n) {
            std::lock_guard guard(mutex);
            notifications.push_back(n.messageID);
        }, client), midi::noErr);
        EXPECT_EQ(system->createInputPort(client, "TolvanIn", midi::kMIDIProtocol_1_0,
            [this](const midi::MIDIEventList& list, void*) {
                std::lock_guard guard(mutex);
                received.push_back(words(list));
            }, port), midi::noErr);
    }
    ~HostMIDISourcesTest() override
    {
        follower.reset();
        frontEnd.reset();
        server.reset();
        // Removing the sources notifies the client on the system's thread;
        // those calls touch this fixture's members, so they must end first.
        system->waitUntilIdle();
    }

    static std::vector<std::uint32_t> words(const midi::MIDIEventList& list)
    {
        std::vector<std::uint32_t> out;
        const auto bytes = list.bytes();
        std::size_t at = midi::MIDIEventList::headerSize;
        for (std::uint32_t p = 0; p < list.numPackets(); ++p) {
            std::uint32_t count = 0;
            std::memcpy(&count, bytes.data() + at + 8, 4);
            for (std::uint32_t w = 0; w < count; ++w) {
                std::uint32_t word = 0;
                std::memcpy(&word, bytes.data() + at + midi::MIDIEventList::packetHeaderSize + 4 * w, 4);
                out.push_back(word);
            }
            at += midi::MIDIEventList::packetHeaderSize + 4 * count;
        }
        return out;
    }

    std::vector<std::vector<std::uint32_t>> receivedWords()
    {
        std::lock_guard guard(mutex);
        return received;
    }

    void follow() { follower = midi::HostMIDISources::follow(server->socketPath(), system); }

    std::uint32_t addSource(const std::string& name)
    {
        return frontEnd->command({{"op", "midi.addSource"}, {"name", name}})["source"].get<std::uint32_t>();
    }

    void controlChange(std::uint32_t source, int channel, int controller, int value)
    {
        frontEnd->command({{"op", "midi.controlChange"}, {"source", source}, {"channel", channel},
            {"controller", controller}, {"value", value}});
    }

    // Connects every source, as the mapper does on each setup change.
    void connectEverySource()
    {
        for (midi::ItemCount i = 0; i < system->numberOfSources(); ++i)
            EXPECT_EQ(system->connectSource(port, system->source(i), nullptr), midi::noErr);
    }

    std::shared_ptr<midi::MIDISystem> system = std::make_shared<midi::MIDISystem>();
    std::shared_ptr<midi::HostMIDISources> follower;
    midi::MIDIClientRef client = 0;
    midi::MIDIPortRef port = 0;
    std::mutex mutex;
    std::vector<midi::MIDINotificationMessageID> notifications;
    std::vector<std::vector<std::uint32_t>> received;
};

TEST_F(HostMIDISourcesTest, SourcesMadeBeforeAndAfterFollowingAppearAndSendControlChanges)
{
    const auto before = addSource("Demo Controller");
    follow();
    ASSERT_TRUE(eventually([&] { return system->numberOfSources() == 1; }));
    const auto after = addSource("Pads");
    ASSERT_TRUE(eventually([&] { return system->numberOfSources() == 2; }));
    connectEverySource();
    // A source is listed before its announcement is queued, so wait for the
    // announcements themselves rather than for an idle queue.
    const auto count = [&](midi::MIDINotificationMessageID id) {
        std::lock_guard guard(mutex);
        return std::count(notifications.begin(), notifications.end(), id);
    };
    EXPECT_TRUE(eventually([&] { return count(midi::kMIDIMsgSetupChanged) >= 2; }));
    system->waitUntilIdle();
    EXPECT_EQ(count(midi::kMIDIMsgObjectAdded), 2);
    EXPECT_EQ(count(midi::kMIDIMsgSetupChanged), 2);

    controlChange(before, 1, 7, 127);
    controlChange(after, 16, 1, 0);
    ASSERT_TRUE(eventually([&] { return receivedWords().size() == 2; }));
    EXPECT_EQ(receivedWords()[0], std::vector<std::uint32_t>{0x20B0'077Fu});
    EXPECT_EQ(receivedWords()[1], std::vector<std::uint32_t>{0x20BF'0100u});
}

TEST_F(HostMIDISourcesTest, ARemovedSourceAndAnEndedFollowerLeaveNoSources)
{
    follow();
    const auto first = addSource("One");
    addSource("Two");
    ASSERT_TRUE(eventually([&] { return system->numberOfSources() == 2; }));
    frontEnd->command({{"op", "midi.removeSource"}, {"source", first}});
    ASSERT_TRUE(eventually([&] { return system->numberOfSources() == 1; }));
    connectEverySource();
    ASSERT_EQ(system->inputPorts().front().connectedSources.size(), 1u);

    follower.reset();
    EXPECT_EQ(system->numberOfSources(), 0u);
    EXPECT_TRUE(system->inputPorts().front().connectedSources.empty());
}

TEST_F(HostMIDISourcesTest, AHostThatGoesAwayTakesItsSourcesWithItUntilItIsBack)
{
    follow();
    addSource("One");
    ASSERT_TRUE(eventually([&] { return system->numberOfSources() == 1; }));
    frontEnd.reset();
    server.reset();
    EXPECT_TRUE(eventually([&] { return system->numberOfSources() == 0; }));

    restartHost();
    const auto source = addSource("Two");
    ASSERT_TRUE(eventually([&] { return system->numberOfSources() == 1; }));
    connectEverySource();
    controlChange(source, 1, 7, 64);
    ASSERT_TRUE(eventually([&] { return receivedWords().size() == 1; }));
    EXPECT_EQ(receivedWords()[0], std::vector<std::uint32_t>{0x20B0'0740u});
}

TEST(HostMIDISources, FollowingAHostThatIsNotThereFails)
{
    EXPECT_ANY_THROW(midi::HostMIDISources::follow("/nonexistent/h.sock", std::make_shared<midi::MIDISystem>()));
    ::unsetenv(audio::audioHostSocketVariable);
    EXPECT_EQ(midi::HostMIDISources::followFromEnvironment(), nullptr);
}

} // namespace
