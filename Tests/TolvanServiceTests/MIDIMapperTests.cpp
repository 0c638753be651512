#include "TolvanService/MIDIMapper.hpp"

#include "CapturedLog.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/MIDI/MIDISystem.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvan {
namespace {

namespace midi = platform::midi;
using platform::dispatch::SerialQueue;

// A MIDI 1.0 channel-voice word: type 2, the group, the status nibble, the
// channel (1 to 16), two data bytes.
std::uint32_t channelVoice(std::uint32_t status, int channel, std::uint32_t data1, std::uint32_t data2,
    std::uint32_t group = 0)
{
    return (0x2u << 28) | (group << 24) | (status << 20) | (static_cast<std::uint32_t>(channel - 1) << 16)
        | (data1 << 8) | data2;
}

std::uint32_t controlChange(int channel, std::uint32_t controller, std::uint32_t value, std::uint32_t group = 0)
{
    return channelVoice(0xB, channel, controller, value, group);
}

MIDIMapping mapping(std::string id, std::int64_t channel, std::int64_t cc)
{
    return MIDIMapping(std::move(id), channel, cc, MIDIMapping::OutputVolume{});
}

struct Trigger {
    std::string id;
    double value = 0;
    bool operator==(const Trigger&) const = default;
};

void PrintTo(const Trigger& t, std::ostream* os) { *os << t.id << "=" << t.value; }

// A MIDI system of the test's own with one controller plugged in, a main
// queue and a mapper that records its triggers.
class MIDIMapperTest : public ::testing::Test {
protected:
    MIDIMapperTest()
    {
        previous_ = midi::MIDISystem::setCurrent(system);
        controller = system->addSource("Controller");
        mapper = std::make_unique<MIDIMapper>(mainQueue);
        mapper->setOnTrigger([this](const MIDIMapping& m, double value) {
            EXPECT_TRUE(mainQueue->isCurrent());
            std::lock_guard guard(lock_);
            triggers_.push_back({m.id, value});
        });
    }
    ~MIDIMapperTest() override
    {
        mapper.reset();
        system->waitUntilIdle();
        mainQueue->sync([] {});
        midi::MIDISystem::setCurrent(previous_);
    }

    void send(midi::MIDIEndpointRef source, const midi::MIDIEventList& list) { system->send(source, list); }
    void send(std::initializer_list<std::uint32_t> words)
    {
        send(controller, midi::MIDIEventList().add(0, words));
    }

    // Everything sent so far has been received and every trigger delivered.
    std::vector<Trigger> triggers()
    {
        system->waitUntilIdle();
        mainQueue->sync([] {});
        std::lock_guard guard(lock_);
        return triggers_;
    }

    std::shared_ptr<midi::MIDISystem> system = std::make_shared<midi::MIDISystem>();
    std::shared_ptr<SerialQueue> mainQueue = std::make_shared<SerialQueue>("test.main");
    midi::MIDIEndpointRef controller = 0;
    std::unique_ptr<MIDIMapper> mapper;

private:
    std::shared_ptr<midi::MIDISystem> previous_;
    std::mutex lock_;
    std::vector<Trigger> triggers_;
};

TEST_F(MIDIMapperTest, StartOpensOneMIDI10PortOnTheTolvanClientConnectedToEverySource)
{
    test::CapturedLog log;
    const auto second = system->addSource("Second");
    system->waitUntilIdle();
    mapper->start();

    EXPECT_NE(mapper->client(), 0u);
    const auto ports = system->inputPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].port, mapper->inputPort());
    EXPECT_EQ(ports[0].clientName, "Tolvan");
    EXPECT_EQ(ports[0].name, "TolvanIn");
    EXPECT_EQ(ports[0].protocol, midi::kMIDIProtocol_1_0);
    EXPECT_EQ(ports[0].connectedSources, (std::vector<midi::MIDIEndpointRef>{controller, second}));
    EXPECT_TRUE(log.contains("tolvan: MIDI mapper listening (2 sources)"));
}

TEST_F(MIDIMapperTest, AFailedClientIsLoggedAndTheMapperStaysSilent)
{
    test::CapturedLog log;
    system->setClientCreationStatus(-10830);
    mapper->setMappings({mapping("m", 0, 7)});
    mapper->start();

    EXPECT_TRUE(log.contains("tolvan: MIDI client failed (-10830)"));
    EXPECT_FALSE(log.contains("tolvan: MIDI mapper listening (1 sources)"));
    EXPECT_EQ(mapper->client(), 0u);
    EXPECT_EQ(mapper->inputPort(), 0u);
    EXPECT_TRUE(system->inputPorts().empty());
    send({controlChange(1, 7, 100)});
    EXPECT_TRUE(triggers().empty());
}

// One control change against one list of mappings.
struct MatchCase {
    const char* name;
    std::uint32_t word;
    std::vector<Trigger> expected;
};

class ControlChangeMatching : public MIDIMapperTest, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(ControlChangeMatching, TriggersEveryMatchingMappingInListOrderWithTheScaledValue)
{
    mapper->setMappings({
        mapping("ch10-cc7", 10, 7),
        mapping("any-cc7", 0, 7),
        mapping("ch1-cc7", 1, 7),
        mapping("any-cc8", 0, 8),
        mapping("ch16-cc127", 16, 127),
    });
    mapper->start();
    send({GetParam().word});
    EXPECT_EQ(triggers(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(MIDIMapper, ControlChangeMatching,
    ::testing::Values(
        MatchCase{"ChannelTenFullScale", controlChange(10, 7, 127), {{"ch10-cc7", 1.0}, {"any-cc7", 1.0}}},
        MatchCase{"ChannelOne", controlChange(1, 7, 0), {{"any-cc7", 0.0}, {"ch1-cc7", 0.0}}},
        MatchCase{"Midscale", controlChange(3, 7, 64), {{"any-cc7", 64.0 / 127.0}}},
        MatchCase{"OtherController", controlChange(10, 8, 1), {{"any-cc8", 1.0 / 127.0}}},
        MatchCase{"HighestChannelAndController", controlChange(16, 127, 127),
            {{"ch16-cc127", 1.0}}},
        MatchCase{"NoMappingForTheController", controlChange(10, 9, 50), {}},
        // The group is not looked at.
        MatchCase{"AnyGroup", controlChange(10, 7, 127, 0xF), {{"ch10-cc7", 1.0}, {"any-cc7", 1.0}}},
        // Bits 15 and 7 are not part of the controller or the value.
        MatchCase{"UnusedBitsIgnored", controlChange(1, 7, 0) | 0x8080u, {{"any-cc7", 0.0}, {"ch1-cc7", 0.0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MIDIMapperTest, OnlyMIDI10ControlChangesEverTrigger)
{
    mapper->setMappings({mapping("any-cc7", 0, 7), mapping("any-cc64", 0, 64)});
    mapper->start();
    const std::uint32_t ignored[] = {
        channelVoice(0x9, 1, 7, 64),           // note on
        channelVoice(0x8, 1, 7, 64),           // note off
        channelVoice(0xC, 1, 7, 0),            // program change
        channelVoice(0xE, 1, 7, 64),           // pitch bend
        channelVoice(0xA, 1, 7, 64),           // poly pressure
        (0x1u << 28) | (0xF8u << 16),          // system real-time clock
        (0x4u << 28) | (0xBu << 20) | (7u << 8), // MIDI 2.0 control change (first word)
        0xFFFF'FFFFu,                          // MIDI 2.0 data word
        0u,                                    // utility no-op
    };
    for (const std::uint32_t word : ignored) send({word});
    EXPECT_TRUE(triggers().empty());
}

TEST_F(MIDIMapperTest, TriggersFollowTheOrderOfPacketsAndWords)
{
    mapper->setMappings({mapping("cc1", 0, 1), mapping("cc2", 0, 2)});
    mapper->start();
    send(controller, midi::MIDIEventList()
                         .add(10, {controlChange(1, 2, 10), controlChange(1, 1, 20)})
                         .add(11, {})
                         .add(12, {channelVoice(0x9, 1, 60, 100), controlChange(5, 1, 30)}));
    send({controlChange(1, 2, 40)});
    EXPECT_EQ(triggers(), (std::vector<Trigger>{
                              {"cc2", 10 / 127.0}, {"cc1", 20 / 127.0}, {"cc1", 30 / 127.0}, {"cc2", 40 / 127.0}}));
}

TEST_F(MIDIMapperTest, NewMappingsApplyFromTheNextMessageAndAnEmptyListTriggersNothing)
{
    mapper->start();
    send({controlChange(1, 7, 1)});
    EXPECT_TRUE(triggers().empty());

    // Each list applies to what is received after it is set.
    mapper->setMappings({mapping("first", 0, 7)});
    send({controlChange(1, 7, 2)});
    system->waitUntilIdle();
    mapper->setMappings({mapping("second", 0, 7)});
    send({controlChange(1, 7, 3)});
    system->waitUntilIdle();
    mapper->setMappings({});
    send({controlChange(1, 7, 4)});
    EXPECT_EQ(triggers(), (std::vector<Trigger>{{"first", 2 / 127.0}, {"second", 3 / 127.0}}));
}

TEST_F(MIDIMapperTest, AControllerPluggedInAfterStartIsHeardOnceWithoutARestart)
{
    mapper->setMappings({mapping("m", 0, 7)});
    mapper->start();
    const auto late = system->addSource("Late");
    system->addSource("Another"); // a second setup change reconnects the first again
    system->waitUntilIdle();

    send(late, midi::MIDIEventList().add(0, {controlChange(2, 7, 127)}));
    send({controlChange(3, 7, 0)});
    EXPECT_EQ(triggers(), (std::vector<Trigger>{{"m", 1.0}, {"m", 0.0}}));
    EXPECT_EQ(system->inputPorts().at(0).connectedSources.size(), 3u);
}

TEST_F(MIDIMapperTest, AnUnpluggedControllerLeavesTheOthersWorking)
{
    mapper->setMappings({mapping("m", 0, 7)});
    const auto second = system->addSource("Second");
    system->waitUntilIdle();
    mapper->start();
    system->removeSource(controller);
    system->waitUntilIdle();
    send(second, midi::MIDIEventList().add(0, {controlChange(1, 7, 127)}));
    EXPECT_EQ(triggers(), (std::vector<Trigger>{{"m", 1.0}}));
}

// Event lists whose bytes do not hold what their counts claim.
TEST_F(MIDIMapperTest, BrokenEventListsAreReadOnlyAsFarAsTheirBytesGo)
{
    mapper->setMappings({mapping("m", 0, 7)});
    mapper->start();

    auto bytesOf = [](const midi::MIDIEventList& list) {
        return std::vector<std::uint8_t>(list.bytes().begin(), list.bytes().end());
    };
    auto withCount = [](std::vector<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
        std::memcpy(bytes.data() + offset, &value, sizeof value);
        return bytes;
    };
    const auto good = bytesOf(midi::MIDIEventList().add(0, {controlChange(1, 7, 1)}));

    // More packets claimed than present: the present one counts.
    send(controller, midi::MIDIEventList::fromBytes(withCount(good, 4, 1000)));
    // A word count far beyond the bytes: the words that are there count.
    send(controller, midi::MIDIEventList::fromBytes(withCount(good, 16, 0xFFFF'FFFFu)));
    // Cut inside the word, inside the packet header, inside the list header.
    for (std::size_t size : {good.size() - 1, std::size_t{15}, std::size_t{9}, std::size_t{5}, std::size_t{0}}) {
        auto cut = good;
        cut.resize(size);
        send(controller, midi::MIDIEventList::fromBytes(cut));
    }
    // No packets at all.
    send(controller, midi::MIDIEventList());

    EXPECT_EQ(triggers(), (std::vector<Trigger>{{"m", 1 / 127.0}, {"m", 1 / 127.0}}));
}

TEST_F(MIDIMapperTest, NothingIsDeliveredOnceTheMapperIsGone)
{
    mapper->setMappings({mapping("m", 0, 7)});
    mapper->start();
    mapper.reset();
    send({controlChange(1, 7, 127)});
    system->addSource("Late");
    EXPECT_TRUE(triggers().empty());
}

} // namespace
} // namespace tolvan
