// Real controllers through the ALSA sequencer: the test makes a client with a
// port of its own, as a controller's driver does, and the follower mirrors it
// into a MIDI system of the test's. Skipped where there is no sequencer.

#include "Platform/MIDI/AlsaMIDISources.hpp"
#include "Platform/MIDI/MIDISystem.hpp"

#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace midi = platform::midi;

class AlsaMIDISourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is absent)";
        if (snd_seq_open(&controller, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
            GTEST_SKIP() << "the ALSA sequencer cannot be opened";
        ASSERT_EQ(system->createInputPort(client(), "TolvanIn", midi::kMIDIProtocol_1_0,
                                          [this](const midi::MIDIEventList& list, void*) {
                                              const auto bytes = list.bytes();
                                              std::uint32_t word = 0;
                                              if (bytes.size() < midi::MIDIEventList::headerSize + 16) return;
                                              std::memcpy(&word, bytes.data() + midi::MIDIEventList::headerSize + 12, 4);
                                              std::lock_guard guard(mutex);
                                              received.push_back(word);
                                          },
                                          port),
                  midi::noErr);
    }
    void TearDown() override
    {
        follower.reset();
        if (controller != nullptr) snd_seq_close(controller);
        system->waitUntilIdle();
    }

    midi::MIDIClientRef client()
    {
        midi::MIDIClientRef made = 0;
        EXPECT_EQ(system->createClient("Tolvan", [](const midi::MIDINotification&) {}, made), midi::noErr);
        return made;
    }

    // A port the controller sends from, named for this test alone.
    int makeControllerPort(const std::string& name)
    {
        return snd_seq_create_simple_port(controller, name.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    }

    void controlChange(int fromPort, int channel, int controllerNumber, int value)
    {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_source(&event, fromPort);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        snd_seq_ev_set_controller(&event, channel, controllerNumber, value);
        snd_seq_event_output_direct(controller, &event);
    }

    std::vector<std::uint32_t> words()
    {
        std::lock_guard guard(mutex);
        return received;
    }

    std::shared_ptr<midi::MIDISystem> system = std::make_shared<midi::MIDISystem>();
    std::shared_ptr<midi::AlsaMIDISources> follower;
    snd_seq_t* controller = nullptr;
    midi::MIDIPortRef port = 0;
    std::mutex mutex;
    std::vector<std::uint32_t> received;
};

TEST_F(AlsaMIDISourcesTest, PortsAppearSendControlChangesAndVanish)
{
    const std::string name = "tolvan-test-" + std::to_string(::getpid());
    const int before = makeControllerPort(name + "-before");
    ASSERT_GE(before, 0);
    follower = midi::AlsaMIDISources::follow(system);
    ASSERT_NE(follower, nullptr);
    ASSERT_TRUE(eventually([&] { return system->numberOfSources() >= 1; })) << "a port made before following";
    const auto existing = system->numberOfSources();
    const int after = makeControllerPort(name + "-after");
    ASSERT_GE(after, 0);
    ASSERT_TRUE(eventually([&] { return system->numberOfSources() == existing + 1; })) << "a port made while following";

    for (midi::ItemCount i = 0; i < system->numberOfSources(); ++i)
        ASSERT_EQ(system->connectSource(port, system->source(i), nullptr), midi::noErr);
    controlChange(before, 0, 7, 127);
    controlChange(after, 15, 1, 0);
    ASSERT_TRUE(eventually([&] { return words().size() >= 2; }));
    const auto got = words();
    EXPECT_NE(std::find(got.begin(), got.end(), 0x20B0'077Fu), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), 0x20BF'0100u), got.end());

    snd_seq_delete_simple_port(controller, after);
    EXPECT_TRUE(eventually([&] { return system->numberOfSources() == existing; })) << "a port that goes";
    follower.reset();
    EXPECT_EQ(system->numberOfSources(), 0u) << "an ended follower leaves no sources";
}

TEST(AlsaMIDISources, WithoutASequencerThereIsNothingToFollow)
{
    if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has a sequencer";
    EXPECT_EQ(midi::AlsaMIDISources::follow(std::make_shared<midi::MIDISystem>()), nullptr);
}

} // namespace
