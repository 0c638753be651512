#include "WorldFixture.hpp"

#include "Platform/Desktop/Workspace.hpp"

#include <nlohmann/json.hpp>

namespace coreaudio_test {
namespace {

using Properties = WorldFixture;

TEST_F(Properties, SystemObjectListsDevicesDefaultsAndTranslatesUIDs)
{
    std::vector<AudioObjectID> devices;
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), devices),
        kAudioHardwareNoError);
    EXPECT_EQ(devices, (std::vector<AudioObjectID>{device(speakers), device(microphone)}));
    std::uint32_t size = 0;
    ASSERT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), size),
        kAudioHardwareNoError);
    EXPECT_EQ(size, 8u);

    AudioObjectID out = 0, in = 0, alert = 0;
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice), out), 0);
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultInputDevice), in), 0);
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultSystemOutputDevice), alert), 0);
    EXPECT_EQ(out, device(speakers));
    EXPECT_EQ(in, device(microphone));
    EXPECT_EQ(alert, device(speakers));

    AudioObjectID translated = 99;
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyTranslateUIDToDevice),
                  std::string(speakers), translated),
        kAudioHardwareNoError);
    EXPECT_EQ(translated, device(speakers));
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyTranslateUIDToDevice),
                  std::string("nothing"), translated),
        kAudioHardwareNoError);
    EXPECT_EQ(translated, 0u);
}

struct StatusCase {
    const char* name;
    AudioObjectID (*object)(Properties&);
    AudioObjectPropertyAddress address;
    OSStatus expected;
};

class Statuses : public Properties, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Statuses, ReadsAnswerTheHardwareStatus)
{
    const auto& c = GetParam();
    PropertyValue value;
    EXPECT_EQ(AudioObjectGetPropertyValue(c.object(*this), c.address, value), c.expected) << c.name;
}

AudioObjectID theSpeakers(Properties& p) { return p.world->deviceID("BuiltInSpeakerDevice"); }
AudioObjectID theMicrophone(Properties& p) { return p.world->deviceID("BuiltInMicrophoneDevice"); }
AudioObjectID noObject(Properties&) { return 4242; }
AudioObjectID systemObject(Properties&) { return kAudioObjectSystemObject; }

INSTANTIATE_TEST_SUITE_P(Cases, Statuses,
    ::testing::Values(StatusCase{"unknown object", noObject, addr(kAudioDevicePropertyDeviceUID), kAudioHardwareBadObjectError},
        StatusCase{"unknown property", theSpeakers, addr(fourCC("zzzz")), kAudioHardwareUnknownPropertyError},
        StatusCase{"system has no UID", systemObject, addr(kAudioDevicePropertyDeviceUID), kAudioHardwareUnknownPropertyError},
        StatusCase{"volume element beyond the channels", theSpeakers,
            addr(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 3), kAudioHardwareUnknownPropertyError},
        StatusCase{"no virtual main volume", theSpeakers,
            addr(kAudioHardwareServiceDeviceProperty_VirtualMainVolume, kAudioObjectPropertyScopeOutput),
            kAudioHardwareUnknownPropertyError},
        StatusCase{"microphone has no mute", theMicrophone,
            addr(kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput), kAudioHardwareUnknownPropertyError},
        StatusCase{"stream configuration needs a direction", theSpeakers,
            addr(kAudioDevicePropertyStreamConfiguration), kAudioHardwareUnknownPropertyError},
        StatusCase{"translation without a UID", systemObject, addr(kAudioHardwarePropertyTranslateUIDToDevice),
            kAudioHardwareBadPropertySizeError}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(Properties, TypedReadOfAnotherTypeIsASizeErrorAndSignednessIsInterchangeable)
{
    double wrong = 0;
    EXPECT_EQ(AudioObjectGetPropertyData(device(speakers), addr(kAudioDevicePropertyDeviceUID), wrong),
        kAudioHardwareBadPropertySizeError);
    std::int32_t alive = 0;
    EXPECT_EQ(AudioObjectGetPropertyData(device(speakers), addr(kAudioDevicePropertyDeviceIsAlive), alive),
        kAudioHardwareNoError);
    EXPECT_EQ(alive, 1);
}

TEST_F(Properties, DeviceReportsItsDescriptionAndSettableProperties)
{
    const auto id = device(speakers);
    std::string uid, name;
    std::uint32_t transport = 0;
    double rate = 0;
    ValueRange range;
    StreamConfiguration out, in;
    ASSERT_EQ(AudioObjectGetPropertyData(id, addr(kAudioDevicePropertyDeviceUID), uid), 0);
    ASSERT_EQ(AudioObjectGetPropertyData(id, addr(kAudioObjectPropertyName), name), 0);
    ASSERT_EQ(AudioObjectGetPropertyData(id, addr(kAudioDevicePropertyTransportType), transport), 0);
    ASSERT_EQ(AudioObjectGetPropertyData(id, addr(kAudioDevicePropertyNominalSampleRate), rate), 0);
    ASSERT_EQ(AudioObjectGetPropertyData(id, addr(kAudioDevicePropertyBufferFrameSizeRange), range), 0);
    ASSERT_EQ(AudioObjectGetPropertyData(id, addr(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput), out), 0);
    ASSERT_EQ(AudioObjectGetPropertyData(id, addr(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput), in), 0);
    EXPECT_EQ(uid, speakers);
    EXPECT_EQ(name, "Built-in Speakers");
    EXPECT_EQ(transport, kAudioDeviceTransportTypeBuiltIn);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(range, (ValueRange{15, 4096}));
    EXPECT_EQ(out.bufferChannels, std::vector<std::uint32_t>{2});
    EXPECT_TRUE(in.bufferChannels.empty());
    std::vector<AudioObjectID> related;
    ASSERT_EQ(AudioObjectGetPropertyData(id, addr(kAudioDevicePropertyRelatedDevices), related), 0);
    EXPECT_EQ(related, (std::vector<AudioObjectID>{id, device(microphone)}));

    bool settable = false;
    ASSERT_EQ(AudioObjectIsPropertySettable(id, addr(kAudioDevicePropertyBufferFrameSize), settable), 0);
    EXPECT_TRUE(settable);
    ASSERT_EQ(AudioObjectIsPropertySettable(id, addr(kAudioDevicePropertyDeviceUID), settable), 0);
    EXPECT_FALSE(settable);
    EXPECT_EQ(AudioObjectIsPropertySettable(4242, addr(kAudioDevicePropertyDeviceUID), settable), kAudioHardwareBadObjectError);
    EXPECT_TRUE(AudioObjectHasProperty(id, addr(kAudioDevicePropertyIOProcStreamUsage, kAudioObjectPropertyScopeInput)));
    EXPECT_FALSE(AudioObjectHasProperty(id, addr(kAudioHardwareServiceDeviceProperty_VirtualMainVolume, kAudioObjectPropertyScopeOutput)));
}

struct WriteCase {
    const char* name;
    AudioObjectPropertyAddress address;
    PropertyValue value;
    OSStatus expected;
};

class Writes : public Properties, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Writes, WritesAreCheckedAsHardwareWould)
{
    const auto& c = GetParam();
    EXPECT_EQ(AudioObjectSetPropertyValue(device(speakers), c.address, c.value), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Writes,
    ::testing::Values(WriteCase{"rate offered", addr(kAudioDevicePropertyNominalSampleRate), 44100.0, kAudioHardwareNoError},
        WriteCase{"rate not offered", addr(kAudioDevicePropertyNominalSampleRate), 96000.0, kAudioHardwareIllegalOperationError},
        WriteCase{"rate as an integer", addr(kAudioDevicePropertyNominalSampleRate), 44100u, kAudioHardwareBadPropertySizeError},
        WriteCase{"buffer in range", addr(kAudioDevicePropertyBufferFrameSize), 128u, kAudioHardwareNoError},
        WriteCase{"buffer below range", addr(kAudioDevicePropertyBufferFrameSize), 8u, kAudioHardwareIllegalOperationError},
        WriteCase{"volume", addr(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 1), 0.3f, kAudioHardwareNoError},
        WriteCase{"volume not a number", addr(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0),
            std::nanf(""), kAudioHardwareIllegalOperationError},
        WriteCase{"UID is read-only", addr(kAudioDevicePropertyDeviceUID), std::string("x"), kAudioHardwareIllegalOperationError},
        WriteCase{"unknown property", addr(fourCC("zzzz")), 1u, kAudioHardwareUnknownPropertyError}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(Properties, VolumeWritesAreClampedAndReadBack)
{
    const auto a = addr(kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, 0);
    ASSERT_EQ(AudioObjectSetPropertyData(device(speakers), a, 1.7f), kAudioHardwareNoError);
    float v = 0;
    ASSERT_EQ(AudioObjectGetPropertyData(device(speakers), a, v), kAudioHardwareNoError);
    EXPECT_EQ(v, 1.0f);
}

TEST_F(Properties, DefaultOutputRefusesDevicesWithoutOutputChannels)
{
    EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice),
                  device(microphone)),
        kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice),
                  AudioObjectID{4242}),
        kAudioHardwareBadObjectError);
}

TEST_F(Properties, ProcessObjectsReportPIDBundleDevicesAndRunningState)
{
    const auto app = world->addApplication({0, "com.example.player", "Player", ApplicationActivationPolicy::regular});
    const auto main = addToneProcess("com.example.player", 440, 0.5);
    ProcessSpec helperSpec;
    helperSpec.responsiblePID = app;
    const auto helper = world->addProcess(helperSpec);

    std::vector<AudioObjectID> processes;
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyProcessObjectList), processes), 0);
    EXPECT_EQ(processes, (std::vector<AudioObjectID>{main, helper}));

    std::int32_t pid = -1;
    std::string bundle;
    std::vector<AudioObjectID> devices;
    std::uint32_t running = 0;
    ASSERT_EQ(AudioObjectGetPropertyData(main, addr(kAudioProcessPropertyPID), pid), 0);
    EXPECT_EQ(pid, app); // the application's own process
    ASSERT_EQ(AudioObjectGetPropertyData(main, addr(kAudioProcessPropertyBundleID), bundle), 0);
    EXPECT_EQ(bundle, "com.example.player");
    ASSERT_EQ(AudioObjectGetPropertyData(main, addr(kAudioProcessPropertyDevices, kAudioObjectPropertyScopeOutput), devices), 0);
    EXPECT_EQ(devices, std::vector<AudioObjectID>{device(speakers)});
    ASSERT_EQ(AudioObjectGetPropertyData(main, addr(kAudioProcessPropertyIsRunningOutput), running), 0);
    EXPECT_EQ(running, 1u);

    ASSERT_EQ(AudioObjectGetPropertyData(helper, addr(kAudioProcessPropertyBundleID), bundle), 0);
    EXPECT_EQ(bundle, ""); // a helper has no bundle identifier of its own
    ASSERT_EQ(AudioObjectGetPropertyData(helper, addr(kAudioProcessPropertyPID), pid), 0);
    EXPECT_NE(pid, app);
    EXPECT_EQ(hardware->responsiblePID(pid), app);
    EXPECT_EQ(hardware->responsiblePID(app), app);
    EXPECT_EQ(hardware->responsiblePID(99999), -1);
}

TEST_F(Properties, PrivateAggregatesAndTapsAreVisibleOnlyToTheirCreator)
{
    auto other = std::make_shared<LocalHardware>(world);
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    auto description = CATapDescription::stereoMixdownOfProcesses({player});
    description.setPrivate(true);
    AudioObjectID tap = 0, privateAggregate = 0, publicAggregate = 0;
    ASSERT_EQ(AudioHardwareCreateProcessTap(description, tap), 0);
    ASSERT_EQ(AudioHardwareCreateAggregateDevice(
                  {{"uid", "private.one"}, {"private", 1}, {"taps", nlohmann::json::array({{{"uid", description.uuid()}}})}},
                  privateAggregate),
        0);
    ASSERT_EQ(AudioHardwareCreateAggregateDevice({{"uid", "public.one"}, {"name", "Tolvan Group — Desk"}, {"private", false},
                                                     {"stacked", false}, {"master", speakers},
                                                     {"subdevices", nlohmann::json::array({{{"uid", speakers}, {"drift", false}}})}},
                  publicAggregate),
        0);

    PropertyValue devices;
    ASSERT_EQ(other->getProperty(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), nullptr, devices), 0);
    const auto& otherList = std::get<std::vector<AudioObjectID>>(devices);
    EXPECT_EQ(std::count(otherList.begin(), otherList.end(), privateAggregate), 0);
    EXPECT_EQ(std::count(otherList.begin(), otherList.end(), publicAggregate), 1);
    PropertyValue value;
    EXPECT_EQ(other->getProperty(privateAggregate, addr(kAudioDevicePropertyDeviceUID), nullptr, value), kAudioHardwareBadObjectError);
    EXPECT_EQ(other->getProperty(tap, addr(kAudioTapPropertyUID), nullptr, value), kAudioHardwareBadObjectError);
    EXPECT_EQ(other->destroyAggregateDevice(privateAggregate), kAudioHardwareBadObjectError);

    std::string tapUID;
    ASSERT_EQ(AudioObjectGetPropertyData(tap, addr(kAudioTapPropertyUID), tapUID), 0);
    EXPECT_EQ(tapUID, description.uuid());
    std::uint32_t transport = 0;
    ASSERT_EQ(AudioObjectGetPropertyData(publicAggregate, addr(kAudioDevicePropertyTransportType), transport), 0);
    EXPECT_EQ(transport, kAudioDeviceTransportTypeAggregate);
    StreamConfiguration inputs;
    ASSERT_EQ(AudioObjectGetPropertyData(privateAggregate, addr(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput), inputs), 0);
    EXPECT_EQ(inputs.bufferChannels, std::vector<std::uint32_t>{2});

    // A client's private objects go with it; public aggregates stay.
    hardware.reset();
    setCurrentPropertyHardware(other);
    ASSERT_EQ(other->getProperty(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), nullptr, devices), 0);
    EXPECT_EQ(std::get<std::vector<AudioObjectID>>(devices).size(), 3u);
    EXPECT_EQ(world->describe()["taps"].size(), 0u);
}

struct DictionaryCase {
    const char* name;
    const char* text;
    OSStatus expected;
};

class AggregateDictionaries : public Properties, public ::testing::WithParamInterface<DictionaryCase> {};

TEST_P(AggregateDictionaries, MalformedDescriptionsAreRefused)
{
    AudioObjectID device = 77;
    EXPECT_EQ(AudioHardwareCreateAggregateDevice(nlohmann::json::parse(GetParam().text), device), GetParam().expected);
    if (GetParam().expected != kAudioHardwareNoError) {
        EXPECT_EQ(device, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AggregateDictionaries,
    ::testing::Values(DictionaryCase{"integer flags", R"({"uid":"a","private":1,"tapautostart":1})", kAudioHardwareNoError},
        DictionaryCase{"no uid", R"({"name":"x"})", kAudioHardwareIllegalOperationError},
        DictionaryCase{"empty uid", R"({"uid":""})", kAudioHardwareIllegalOperationError},
        DictionaryCase{"not a dictionary", R"([1,2])", kAudioHardwareIllegalOperationError},
        DictionaryCase{"flag of wrong type", R"({"uid":"a","private":"yes"})", kAudioHardwareIllegalOperationError},
        DictionaryCase{"subdevice without uid", R"({"uid":"a","subdevices":[{"drift":true}]})", kAudioHardwareIllegalOperationError},
        DictionaryCase{"existing uid", R"({"uid":"BuiltInSpeakerDevice"})", kAudioHardwareIllegalOperationError}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(Properties, WorkspaceAnswersApplicationsFrontmostAndWindows)
{
    const auto a = world->addApplication({0, "com.example.a", "A", ApplicationActivationPolicy::regular});
    const auto b = world->addApplication({0, "com.example.b", "B", ApplicationActivationPolicy::regular});
    world->addApplication({0, "com.example.agent", "Agent", ApplicationActivationPolicy::accessory});
    world->activateApplication(a);
    world->activateApplication(b);
    EXPECT_EQ(hardware->frontmostApplication()->bundleIdentifier, "com.example.b");
    EXPECT_EQ(hardware->runningApplicationsWithBundleIdentifier("com.example.a").size(), 1u);
    EXPECT_EQ(hardware->runningApplicationWithProcessIdentifier(a)->localizedName, "A");
    const auto windows = hardware->windowList();
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 2u); // the accessory application has no window
    EXPECT_EQ((*windows)[0], (WindowInfo{0, b}));
    EXPECT_EQ((*windows)[1], (WindowInfo{0, a}));
}

TEST(UnavailableHardware, EveryCallFailsWithNotRunningWhenNoHostIsReachable)
{
    ::unsetenv(audioHostSocketVariable);
    auto previous = setCurrentPropertyHardware(nullptr);
    std::vector<AudioObjectID> devices;
    EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), devices),
        kAudioHardwareNotRunningError);
    AudioObjectID tap = 5;
    EXPECT_EQ(AudioHardwareCreateProcessTap(CATapDescription::stereoGlobalTapButExcludeProcesses({}), tap),
        kAudioHardwareNotRunningError);
    EXPECT_EQ(tap, 0u);
    setCurrentPropertyHardware(previous);
}

} // namespace
} // namespace coreaudio_test
