#include "Platform/PipeWire/GraphProperties.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace pw = platform::pipewire;
namespace audio = platform::audio;

namespace {

struct BundleCase {
    const char* name;
    pw::Properties stream;
    pw::Properties client;
    std::optional<std::string> expected;
};

class BundleIdentifierRule : public ::testing::TestWithParam<BundleCase> {};

// A desktop entry for "musicbox" with a reverse-DNS name, one for "notes"
// without.
std::optional<std::string> entries(const std::string& binary)
{
    if (binary == "musicbox") return "org.example.MusicBox";
    if (binary == "notes") return "notes";
    return std::nullopt;
}

TEST_P(BundleIdentifierRule, TakesTheFirstSourceThatIsKnown)
{
    const auto& c = GetParam();
    EXPECT_EQ(pw::bundleIdentifier(c.stream, c.client, entries), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Sources, BundleIdentifierRule,
    ::testing::Values(
        BundleCase{"stream id first", {{"application.id", "org.a.Stream"}},
            {{"application.id", "org.a.Client"}, {"application.process.binary", "musicbox"}}, "org.a.Stream"},
        BundleCase{"client id", {}, {{"application.id", "org.a.Client"}}, "org.a.Client"},
        BundleCase{"sandbox id", {}, {{"pipewire.access.portal.app_id", "org.flat.Pak"},
            {"application.process.binary", "musicbox"}}, "org.flat.Pak"},
        BundleCase{"desktop entry", {}, {{"application.process.binary", "/usr/bin/musicbox"}}, "org.example.MusicBox"},
        BundleCase{"entry without reverse DNS", {}, {{"application.process.binary", "notes"}}, "notes"},
        BundleCase{"binary name", {{"application.process.binary", "/opt/x/player"}}, {}, "player"},
        BundleCase{"empty id is absent", {{"application.id", ""}}, {{"application.process.binary", "player"}}, "player"},
        BundleCase{"nothing known", {{"application.name", "Player"}}, {}, std::nullopt},
        // An id stated and refused: the binary with the sandbox or entry, never the binary alone.
        BundleCase{"refused id in a sandbox", {{"application.id", "org.a.\x1b[2J"}},
            {{"pipewire.access.portal.app_id", "org.flat.Pak"}, {"application.process.binary", "python3"}},
            "python3/org.flat.Pak"},
        BundleCase{"refused id with an entry", {{"application.id", std::string(256, 'x')}},
            {{"application.process.binary", "/usr/bin/musicbox"}}, "musicbox/org.example.MusicBox"},
        BundleCase{"refused id alone", {}, {{"application.id", "\x01"}, {"application.process.binary", "player"}},
            "player/"}));

// Any client states its own name: one that could not be stored whole is
// passed over for the next, down to the identifier.
TEST(ApplicationName, IsTheFirstStatedNameThatCanBeStored)
{
    const pw::Properties named{{"application.name", "Player"}};
    const pw::Properties huge{{"application.name", std::string(1 << 20, 'y')}};
    const pw::Properties noisy{{"application.name", "Pla\x1b[2Jyer"}};
    EXPECT_EQ(pw::applicationName(named, {{"application.name", "Client"}}, "org.a.Player"), "Player");
    EXPECT_EQ(pw::applicationName({}, named, "org.a.Player"), "Player");
    EXPECT_EQ(pw::applicationName(huge, named, "org.a.Player"), "Player");
    EXPECT_EQ(pw::applicationName(noisy, huge, "org.a.Player"), "org.a.Player");
    EXPECT_EQ(pw::applicationName({}, {}, "org.a.Player"), "org.a.Player");
}

TEST(ProcessID, IsTheOneTheDaemonCheckedUnlessItsClientRelaysOthers)
{
    // Process 99 is the audio system's PulseAudio server.
    const auto relays = [](std::int32_t pid) { return pid == 99; };
    const pw::Properties client{{"pipewire.sec.pid", "7"}, {"application.process.id", "7"}};
    EXPECT_EQ(pw::processID({}, client, relays), 7);
    // What a stream or client says of itself does not count...
    EXPECT_EQ(pw::processID({{"application.process.id", "42"}}, client, relays), 7);
    EXPECT_EQ(pw::processID({}, {{"pipewire.sec.pid", "7"}, {"application.process.id", "42"}}, relays), 7);
    EXPECT_EQ(pw::processID({{"pipewire.sec.pid", "42"}, {"application.process.id", "42"}}, {}, relays), std::nullopt);
    // ...but for the relay, which passes on the process of each of its own clients.
    const pw::Properties relay{{"pipewire.sec.pid", "99"}, {"application.process.id", "42"}};
    EXPECT_EQ(pw::processID({}, relay, relays), 42);
    EXPECT_EQ(pw::processID({{"application.process.id", "43"}}, relay, relays), 43);
    EXPECT_EQ(pw::processID({{"application.process.id", "0"}}, relay, relays), 99);
    for (const char* bad : {"0", "-3", "12x", "", "99999999999"})
        EXPECT_EQ(pw::processID({}, {{"pipewire.sec.pid", bad}, {"application.process.id", "7"}}, relays), std::nullopt)
            << bad;
    EXPECT_FALSE(pw::isAudioServer(::getpid()));
}

// The streams of devices the audio system's modules make, as PipeWire
// 0.3.65 gives them (a combine sink and a loopback loaded through its
// PulseAudio server, a filter chain in a process of its own), against
// applications' streams, relayed or not.
TEST(AudioSystemStream, IsALinkGroupsOrOneTheAudioSystemsProcessMakesForItself)
{
    // Process 99 runs the audio system's executable.
    const auto isAudioSystem = [](std::int32_t pid) { return pid == 99; };
    const pw::Properties module{{"pipewire.sec.pid", "99"}, {"application.process.id", "99"},
        {"application.process.binary", "pipewire"}};
    const pw::Properties relay{{"pipewire.sec.pid", "99"}, {"application.process.id", "42"}, {"client.api", "pipewire-pulse"}};
    const pw::Properties native{{"pipewire.sec.pid", "7"}, {"application.process.id", "7"}};
    const struct {
        const char* name;
        pw::Properties stream, client;
        bool expected;
    } cases[] = {
        {"combine sink's stream", {{"node.link-group", "combine-sink-99-10"}, {"node.group", "combine-sink-99-10"}},
            module, true},
        {"loopback's output", {{"node.link-group", "loopback-99-11"}, {"node.group", "loopback-536870915"}}, module, true},
        {"a module's stream in another process", {{"node.link-group", "loopback-7-18"}}, native, true},
        {"the audio system's stream without a group", {}, module, true},
        {"a relayed application", {{"application.process.id", "42"}}, relay, false},
        {"a relayed application naming no process", {}, {{"pipewire.sec.pid", "99"}}, false},
        {"a native application", {}, native, false},
        {"an application claiming the audio system's process", {{"application.process.id", "99"}}, native, false},
        {"a client without a checked process", {}, {{"application.process.id", "99"}}, false},
        {"an empty group", {{"node.link-group", ""}}, native, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pw::isAudioSystemStream(c.stream, c.client, isAudioSystem), c.expected) << c.name;
    EXPECT_FALSE(pw::isAudioSystemStream({}, {{"pipewire.sec.pid", std::to_string(::getpid())},
        {"application.process.id", std::to_string(::getpid())}}));
}

// A process that judges streams by their clients keeps only the client
// keys the rules read: each rule reads the same of such a cut client as of
// the whole one, for clients as PipeWire 0.3.65 states them (a native
// application, a sandboxed one, the PulseAudio server relaying another).
TEST(ClientKeysRead, AreAllTheRulesReadOfAClient)
{
    const pw::Properties common{{"pipewire.protocol", "protocol-native"}, {"pipewire.sec.uid", "1000"},
        {"pipewire.sec.gid", "1000"}, {"module.id", "2"}, {"object.id", "35"}, {"object.serial", "35"},
        {"core.name", "pipewire-user-35"}, {"core.version", "0.3.65"}, {"log.level", "2"},
        {"application.language", "en_US.UTF-8"}, {"application.process.user", "user"},
        {"application.process.host", "host"}, {"application.process.machine-id", "0123"},
        {"application.process.session-id", "2"}, {"window.x11.display", ":0"}, {"cpu.max-align", "32"},
        {"default.clock.rate", "48000"}, {"default.clock.quantum", "1024"}, {"mem.allow-mlock", "true"},
        {"link.max-buffers", "16"}, {"context.modules.allow-empty", "true"}, {"config.name", "client-rt.conf"}};
    const auto with = [&](pw::Properties own) {
        own.insert(common.begin(), common.end());
        return own;
    };
    const pw::Properties clients[] = {
        with({{"pipewire.sec.pid", "7"}, {"application.process.id", "7"}, {"application.name", "Music Box"},
            {"application.process.binary", "musicbox"}, {"application.id", "org.example.MusicBox"}}),
        with({{"pipewire.sec.pid", "8"}, {"application.process.id", "2"}, {"application.name", "Notes"},
            {"application.process.binary", "notes"}, {"pipewire.access.portal.app_id", "org.flat.Pak"},
            {"pipewire.access", "portal"}}),
        with({{"pipewire.sec.pid", "99"}, {"application.process.id", "42"}, {"application.name", "pacat"},
            {"application.process.binary", "pacat"}, {"client.api", "pipewire-pulse"}}),
    };
    const pw::Properties streams[] = {{}, {{"media.class", "Stream/Output/Audio"}, {"node.name", "player"}},
        {{"application.process.id", "43"}}, {{"node.link-group", "loopback-99-11"}}};
    const auto relays = [](std::int32_t pid) { return pid == 99; };
    for (const auto& client : clients) {
        pw::Properties cut;
        for (const auto& [key, value] : client)
            if (pw::isClientKeyRead(key)) cut[key] = value;
        EXPECT_LT(cut.size(), client.size());
        for (const auto& stream : streams) {
            EXPECT_EQ(pw::bundleIdentifier(stream, cut, entries), pw::bundleIdentifier(stream, client, entries));
            EXPECT_EQ(pw::applicationName(stream, cut, "id"), pw::applicationName(stream, client, "id"));
            EXPECT_EQ(pw::processID(stream, cut, relays), pw::processID(stream, client, relays));
            EXPECT_EQ(pw::isAudioSystemStream(stream, cut, relays), pw::isAudioSystemStream(stream, client, relays));
        }
    }
}

TEST(NodeKind, FromMediaClass)
{
    EXPECT_EQ(pw::nodeKind({{"media.class", "Audio/Sink"}}), pw::NodeKind::sink);
    EXPECT_EQ(pw::nodeKind({{"media.class", "Audio/Source"}}), pw::NodeKind::source);
    EXPECT_EQ(pw::nodeKind({{"media.class", "Audio/Duplex"}}), pw::NodeKind::duplex);
    EXPECT_EQ(pw::nodeKind({{"media.class", "Stream/Output/Audio"}}), pw::NodeKind::outputStream);
    EXPECT_EQ(pw::nodeKind({{"media.class", "Stream/Input/Audio"}}), pw::NodeKind::inputStream);
    EXPECT_EQ(pw::nodeKind({{"media.class", "Video/Source"}}), pw::NodeKind::other);
    EXPECT_EQ(pw::nodeKind({}), pw::NodeKind::other);
}

// The desktop's event sounds, by the role libcanberra (through PipeWire's
// PulseAudio server) and the desktops give them; only output streams.
TEST(EventSound, IsAnOutputStreamInTheEventOrNotificationRole)
{
    const struct {
        const char* mediaClass;
        const char* role;
        bool expected;
    } cases[] = {
        {"Stream/Output/Audio", "event", true},
        {"Stream/Output/Audio", "Notification", true},
        {"Stream/Output/Audio", "EVENT", true},
        {"Stream/Output/Audio", "Music", false},
        {"Stream/Output/Audio", "events", false},
        {"Stream/Output/Audio", "", false},
        {"Stream/Input/Audio", "event", false},
        {"Audio/Sink", "Notification", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pw::isEventSound({{"media.class", c.mediaClass}, {"media.role", c.role}}), c.expected)
            << c.mediaClass << " " << c.role;
    EXPECT_FALSE(pw::isEventSound({{"media.class", "Stream/Output/Audio"}}));
}

struct TransportCase {
    pw::Properties node;
    pw::Properties device;
    audio::AudioHardware::DeviceTransport expected;
};

TEST(TransportType, FromApiBusAndFormFactor)
{
    using Transport = audio::AudioHardware::DeviceTransport;
    const TransportCase cases[] = {
        {{{"device.api", "alsa"}}, {{"device.bus", "pci"}}, Transport::builtIn},
        {{{"device.api", "alsa"}}, {{"device.form-factor", "internal"}}, Transport::builtIn},
        {{{"device.api", "alsa"}}, {{"device.bus", "usb"}}, Transport::usb},
        {{{"device.api", "bluez5"}, {"api.bluez5.codec", "aac"}}, {}, Transport::bluetooth},
        {{{"factory.name", "support.null-audio-sink"}}, {}, Transport::virtual_},
        {{{"tolvan.aggregate", "true"}, {"factory.name", "support.null-audio-sink"}}, {},
            Transport::aggregate},
        {{{"device.api", "alsa"}}, {}, Transport::other},
    };
    for (const auto& c : cases) EXPECT_EQ(pw::transportType(c.node, c.device), c.expected);
}

struct EndpointCase {
    pw::Properties node;
    pw::Properties device;
    std::optional<pw::BluetoothEndpoint> expected;
};

TEST(BluetoothEndpoint, AddressAndCodecFromTheNodeElseItsDevice)
{
    const std::string address = "00:1A:7D:DA:71:13";
    const EndpointCase cases[] = {
        {{{"device.api", "bluez5"}, {"api.bluez5.address", address}, {"api.bluez5.codec", "aac"}}, {},
            pw::BluetoothEndpoint{address, "AAC"}},
        {{{"device.api", "bluez5"}, {"api.bluez5.codec", "aptx_hd"}}, {{"device.string", address}},
            pw::BluetoothEndpoint{address, "aptX HD"}},
        {{{"device.bus", "bluetooth"}, {"api.bluez5.codec", "new_codec"}},
            {{"api.bluez5.address", address}, {"device.string", "other"}}, pw::BluetoothEndpoint{address, "new_codec"}},
        {{{"device.api", "bluez5"}}, {{"api.bluez5.address", address}}, pw::BluetoothEndpoint{address, std::nullopt}},
        {{{"device.api", "bluez5"}, {"api.bluez5.codec", "sbc"}}, {}, std::nullopt},
        {{{"device.api", "alsa"}, {"device.string", "hw:0"}}, {{"device.bus", "usb"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pw::bluetoothEndpoint(c.node, c.device), c.expected);
}

TEST(DefaultMetadata, ReadsAndWritesTheNodeName)
{
    EXPECT_EQ(pw::defaultNodeName(R"({"name":"speakers"})"), "speakers");
    EXPECT_EQ(pw::defaultNodeName(pw::defaultNodeValue("head \"phones\"").value()), "head \"phones\"");
    // A name that is not UTF-8 has no JSON text to name it.
    EXPECT_EQ(pw::defaultNodeValue("dac\xff"), std::nullopt);
    for (const char* bad : {"", "speakers", "{}", R"({"name":3})", R"({"name":""})", "[1]", "{\"name\""})
        EXPECT_EQ(pw::defaultNodeName(bad), std::nullopt) << bad;
}

TEST(StreamTarget, NamesANodeByNameSerialOrId)
{
    const pw::Properties headphones{{"node.name", "headphones"}, {"object.serial", "812"}};
    const struct {
        const char* target;
        bool names;
    } cases[] = {{"headphones", true}, {"812", true}, {"47", true}, {"speakers", false}, {"813", false}, {"", false},
        {"4", false}};
    for (const auto& c : cases) EXPECT_EQ(pw::targetNamesNode(c.target, headphones, 47), c.names) << c.target;
}

TEST(Plausibility, RejectsAbsurdChannelCountsAndRates)
{
    EXPECT_TRUE(pw::plausibleChannelCount(2));
    EXPECT_FALSE(pw::plausibleChannelCount(0));
    EXPECT_FALSE(pw::plausibleChannelCount(100000));
    EXPECT_TRUE(pw::plausibleSampleRate(48000));
    EXPECT_FALSE(pw::plausibleSampleRate(0));
    EXPECT_FALSE(pw::plausibleSampleRate(1e12));
}

struct DeviceProblemCase {
    pw::Properties node;
    std::uint32_t formatChannels;
    double formatRate;
    std::optional<std::string> expected;
};

TEST(DeviceProblem, NamesWhatMakesADeviceNodeUnusable)
{
    const pw::Properties named{{"node.name", "dac"}};
    const auto with = [&](pw::Properties extra) {
        extra.insert(named.begin(), named.end());
        return extra;
    };
    const DeviceProblemCase cases[] = {
        {named, 0, 0, std::nullopt},
        {named, 2, 48000, std::nullopt},
        {{{"node.description", "Nameless"}}, 2, 48000, "it has no node.name"},
        {named, 200, 48000, "it has 200 channels"},
        {named, 2, 1, "it runs at 1 Hz"},
        // Before a format is negotiated the node's own statement counts.
        {with({{"audio.channels", "100"}}), 0, 0, "it has 100 channels"},
        {with({{"audio.channels", "many"}}), 0, 0, "it has \"many\" channels"},
        {with({{"audio.rate", "1"}}), 0, 0, "it runs at 1 Hz"},
        // Rates no conversion holds are named as stated.
        {with({{"audio.rate", "9223372036854775807"}}), 0, 0, "it runs at 9223372036854775807 Hz"},
        {with({{"audio.rate", "-9223372036854775808"}}), 0, 0, "it runs at -9223372036854775808 Hz"},
        {with({{"audio.rate", "99999999999999999999"}}), 0, 0, "it runs at \"99999999999999999999\" Hz"},
        {named, 2, 4294967295.0, "it runs at 4294967295 Hz"},
        {with({{"audio.channels", "6"}, {"audio.rate", "44100"}}), 0, 0, std::nullopt},
        // A negotiated format overrides what the node stated.
        {with({{"audio.channels", "100"}}), 2, 48000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pw::deviceProblem(c.node, c.formatChannels, c.formatRate), c.expected);
}

TEST(Loggable, KeepsALogLineOneBoundedLineOfText)
{
    const struct {
        std::string value;
        std::string expected;
    } cases[] = {
        {"alsa_output.pci-0000_00_1f.3", "alsa_output.pci-0000_00_1f.3"},
        {"bell\n\x1b[2Jgone", "bell\\x0a\\x1b[2Jgone"},
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {"back\\slash", "back\\x5cslash"},
        {std::string(1 << 20, 'a'), std::string(80, 'a') + "…"},
        {std::string(80, 'b'), std::string(80, 'b')},
    };
    for (const auto& c : cases) EXPECT_EQ(pw::loggable(c.value), c.expected) << c.value.substr(0, 40);
}

} // namespace
