#pragma once

// The simulated host's own vocabulary: object IDs, property addresses made
// of four-character codes, statuses, the typed values a property can hold,
// and the interleaved buffer lists its IOProcs are handed. Its world, its
// wire and its tests speak in these terms; the code above the audio
// interface never sees them (PropertyHardware translates, and hands the
// planar AudioCycle on).

#include "Platform/Audio/Handles.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::audio {

using AudioObjectID = ObjectID;
using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;

// 'abcd' as a 32-bit code, first character in the most significant byte.
constexpr FourCharCode fourCC(const char (&text)[5])
{
    return (static_cast<FourCharCode>(static_cast<unsigned char>(text[0])) << 24)
        | (static_cast<FourCharCode>(static_cast<unsigned char>(text[1])) << 16)
        | (static_cast<FourCharCode>(static_cast<unsigned char>(text[2])) << 8)
        | static_cast<FourCharCode>(static_cast<unsigned char>(text[3]));
}

// The code as four characters when all are printable, else its decimal value.
std::string fourCCText(FourCharCode code);
// The inverse of the printable form; nothing unless exactly four characters.
std::optional<FourCharCode> fourCCFromText(std::string_view text);

// ---- objects -------------------------------------------------------------

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

// ---- statuses ------------------------------------------------------------

inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(fourCC("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(fourCC("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(fourCC("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(fourCC("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(fourCC("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(fourCC("!obj"));
inline constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(fourCC("!dev"));

// ---- property addresses --------------------------------------------------

using AudioObjectPropertySelector = FourCharCode;
using AudioObjectPropertyScope = FourCharCode;
using AudioObjectPropertyElement = std::uint32_t;

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCC("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCC("outp");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCC("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = fourCC("****");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertySelectorWildcard = fourCC("****");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFF;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector = 0;
    AudioObjectPropertyScope mScope = kAudioObjectPropertyScopeGlobal;
    AudioObjectPropertyElement mElement = kAudioObjectPropertyElementMain;

    friend bool operator==(const AudioObjectPropertyAddress&, const AudioObjectPropertyAddress&) = default;
};

// An address of the main element, in the global scope unless told.
inline AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
    AudioObjectPropertyElement element = kAudioObjectPropertyElementMain)
{
    return {selector, scope, element};
}

// Whether a registered address (which may hold wildcards) covers a changed one.
bool addressMatches(const AudioObjectPropertyAddress& registered, const AudioObjectPropertyAddress& changed);

// System object
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessObjectList = fourCC("prs#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCC("dev#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultOutputDevice = fourCC("dOut");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultInputDevice = fourCC("dIn ");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDefaultSystemOutputDevice = fourCC("sOut");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyTranslateUIDToDevice = fourCC("uidd");
// Whether one of the system's alert sounds plays (a UInt32, 1 while one
// does), on backends whose alert sounds are no process of their own
// (PipeWire's event sounds); others do not have it.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyAlertSounding = fourCC("alr?");
// The taps whose streams the world keeps held changed: a property of the
// system object only the simulated host has, how the world and its socket
// tell the backend's hold observers (see StreamHolding::observeHolds).
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyHeldTaps = fourCC("hld#");
// Process objects
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyPID = fourCC("ppid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyBundleID = fourCC("pbid");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyDevices = fourCC("pdv#");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningOutput = fourCC("piro");
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyIsRunningInput = fourCC("piri");
// 1 while nobody chose a device for the process's audio, which therefore
// goes wherever the default output goes; 0 when it was put on a device (the
// default output of the moment included). A backend that cannot tell does
// not know the property.
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyFollowsDefaultOutput = fourCC("pfdo");
// Where other programs can move an application's audio (PipeWire): 1 when
// another program sent an output of the process away from the tap that
// held it, where it plays unprocessed. Absent elsewhere.
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyOutputMovedAway = fourCC("pmva");
// Where other programs can move an application's audio (PipeWire): 1 when
// another program sent an output of the process, which its tap still
// holds, to a device that tap does not play to (the device the process now
// reports), for its tap to follow. Absent elsewhere.
inline constexpr AudioObjectPropertySelector kAudioProcessPropertyOutputSentElsewhere = fourCC("pmvs");
// The two above for every process at once, on the system object (PipeWire):
// the process objects of which each is 1. Absent elsewhere.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessesOutputMovedAway = fourCC("pma#");
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyProcessesOutputSentElsewhere = fourCC("pms#");
// Devices
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCC("uid ");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCC("lnam");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = fourCC("tran");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyRelatedDevices = fourCC("akin");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = fourCC("slay");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourCC("nsrt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = fourCC("nsr#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = fourCC("livn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyVolumeScalar = fourCC("volm");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyMute = fourCC("mute");
inline constexpr AudioObjectPropertySelector kAudioHardwareServiceDeviceProperty_VirtualMainVolume = fourCC("vmvc");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSizeRange = fourCC("fsz#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = fourCC("fsiz");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyIOProcStreamUsage = fourCC("suse");
// Process taps
inline constexpr AudioObjectPropertySelector kAudioTapPropertyUID = fourCC("tuid");
inline constexpr AudioObjectPropertySelector kAudioTapPropertyFormat = fourCC("tfmt");

// Transport types ('tran')
inline constexpr std::uint32_t kAudioDeviceTransportTypeUnknown = 0;
inline constexpr std::uint32_t kAudioDeviceTransportTypeBuiltIn = fourCC("bltn");
inline constexpr std::uint32_t kAudioDeviceTransportTypeUSB = fourCC("usb ");
inline constexpr std::uint32_t kAudioDeviceTransportTypeBluetooth = fourCC("blue");
inline constexpr std::uint32_t kAudioDeviceTransportTypeBluetoothLE = fourCC("blea");
inline constexpr std::uint32_t kAudioDeviceTransportTypeAirPlay = fourCC("airp");
inline constexpr std::uint32_t kAudioDeviceTransportTypeAggregate = fourCC("grup");
inline constexpr std::uint32_t kAudioDeviceTransportTypeAutoAggregate = fourCC("fgrp");
inline constexpr std::uint32_t kAudioDeviceTransportTypeVirtual = fourCC("virt");

// ---- property values -----------------------------------------------------

// The channel count of each buffer of a device's streams in one scope, in
// stream order (what a stream-configuration buffer list describes).
struct StreamConfiguration {
    std::vector<std::uint32_t> bufferChannels;
    friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

// A closed range, e.g. the buffer frame sizes a device accepts.
struct ValueRange {
    double minimum = 0;
    double maximum = 0;
    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

// The format of a process tap's stream: interleaved 32-bit float.
struct StreamFormat {
    double sampleRate = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 32;
    friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

// Identifies one IOProc on one device; 0 is none.
struct AudioDeviceIOProcID {
    std::uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
    friend bool operator==(const AudioDeviceIOProcID&, const AudioDeviceIOProcID&) = default;
};

// Which input (or output) streams an IOProc receives: one flag per stream,
// 1 on and 0 off.
struct IOProcStreamUsage {
    AudioDeviceIOProcID ioProc;
    std::vector<std::uint32_t> streamIsOn;
    friend bool operator==(const IOProcStreamUsage&, const IOProcStreamUsage&) = default;
};

// Every value a property can hold. Integers of 32 bits may be read as either
// signedness, as their bytes are the same; any other mismatch is a size error.
using PropertyValue = std::variant<std::monostate, std::uint32_t, std::int32_t, float, double, std::string,
    std::vector<AudioObjectID>, StreamConfiguration, ValueRange, std::vector<ValueRange>, StreamFormat,
    IOProcStreamUsage>;

// The byte size a value would occupy in the platform's own layout (a list of
// IDs is 4 bytes each, a string a reference of 8, and so on).
std::uint32_t propertyDataSize(const PropertyValue& value);

// ---- IOProc cycles ---------------------------------------------------------

// One stream's buffer of an IOProc cycle: `mNumberChannels` channels of
// interleaved 32-bit float, `mDataByteSize` bytes at `mData` (null for a
// stream the IOProc does not receive).
struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// A view of buffers owned by whoever builds the list (no allocation when a
// cycle passes it on).
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer* mBuffers = nullptr;

    AudioBuffer& operator[](std::uint32_t index) const { return mBuffers[index]; }
    AudioBuffer* begin() const { return mBuffers; }
    AudioBuffer* end() const { return mBuffers + mNumberBuffers; }
};

// Which of a time stamp's times it carries.
inline constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1;
inline constexpr std::uint32_t kAudioTimeStampHostTimeValid = 2;

struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0; // nanoseconds of the monotonic clock
    std::uint32_t mFlags = 0;
};

// One cycle of an IOProc: the current time stamp, the device's input
// buffers (read) and its output buffers (to fill; they arrive zeroed).
using AudioDeviceIOBlock
    = std::function<void(const AudioTimeStamp& now, const AudioBufferList& input, AudioBufferList& output)>;

} // namespace platform::audio
