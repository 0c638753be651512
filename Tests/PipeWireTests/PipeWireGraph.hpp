#pragma once

// The one private graph this test executable shares (started on first use:
// a daemon per test would cost seconds each), with "speakers" and
// "headphones", and small readers of the backend's answers.

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/PipeWire/PipeWireHardware.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/PipeWireMonitor.hpp"
#include "TestSupport/PrivatePipeWire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace pipewire_test {

namespace ca = platform::audio;
namespace pw = platform::pipewire;

// Skips the test when PipeWire cannot run here.
#define PIPEWIRE_GRAPH_OR_SKIP(graph)                                                                              \
    std::string whyNot_;                                                                                           \
    PrivatePipeWire* graph = PrivatePipeWire::shared(whyNot_);                                                \
    if (graph == nullptr) GTEST_SKIP() << "PipeWire cannot start here: " << whyNot_

inline ca::AudioObjectPropertyAddress addr(ca::AudioObjectPropertySelector selector,
    ca::AudioObjectPropertyScope scope = ca::kAudioObjectPropertyScopeGlobal, std::uint32_t element = 0)
{
    return {selector, scope, element};
}

template <class T>
std::optional<T> read(ca::AudioHardware& hw, ca::AudioObjectID object, const ca::AudioObjectPropertyAddress& a)
{
    ca::PropertyValue value;
    if (hw.getProperty(object, a, nullptr, value) != ca::kAudioHardwareNoError) return std::nullopt;
    if (const T* typed = std::get_if<T>(&value)) return *typed;
    return std::nullopt;
}

inline ca::AudioObjectID deviceWithUID(ca::AudioHardware& hw, const std::string& uid)
{
    ca::PropertyValue value;
    if (hw.getProperty(ca::kAudioObjectSystemObject, addr(ca::kAudioHardwarePropertyTranslateUIDToDevice), &uid, value)
        != ca::kAudioHardwareNoError)
        return 0;
    return std::get<ca::AudioObjectID>(value);
}

// The process object whose bundle identifier is `bundleID`, 0 when none.
inline ca::AudioObjectID processWithBundle(ca::AudioHardware& hw, const std::string& bundleID)
{
    const auto list = read<std::vector<ca::AudioObjectID>>(hw, ca::kAudioObjectSystemObject,
        addr(ca::kAudioHardwarePropertyProcessObjectList));
    for (const auto process : list.value_or(std::vector<ca::AudioObjectID>{}))
        if (read<std::string>(hw, process, addr(ca::kAudioProcessPropertyBundleID)) == bundleID) return process;
    return 0;
}

inline std::optional<std::string> defaultOutputUID(ca::AudioHardware& hw)
{
    const auto device = read<ca::AudioObjectID>(hw, ca::kAudioObjectSystemObject,
        addr(ca::kAudioHardwarePropertyDefaultOutputDevice));
    if (!device || *device == 0) return std::nullopt;
    return read<std::string>(hw, *device, addr(ca::kAudioDevicePropertyDeviceUID));
}

// A backend of this process on the shared graph, keeping the hold sinks as
// the service does, with what it logged.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PIPEWIRE_GRAPH_OR_SKIP(g);
        graph = g;
        pw::PipeWireHardware::Options options;
        options.holdsTappedStreams = true;
        options.log = [this](const std::string& line) {
            std::lock_guard guard(logLock);
            logLines.push_back(line);
        };
        configure(options);
        hw = pw::PipeWireHardware::connect(options);
        ASSERT_NE(hw, nullptr);
    }

    // What a fixture changes in the backend's options before it connects.
    virtual void configure(pw::PipeWireHardware::Options&) {}

    bool logged(const std::string& text)
    {
        std::lock_guard guard(logLock);
        return std::any_of(logLines.begin(), logLines.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // Records which selectors fired, on the queue they were registered with.
    struct Recorder {
        ca::DispatchQueue queue = std::make_shared<platform::dispatch::SerialQueue>("test.pipewire.listeners");
        std::mutex mutex;
        std::vector<ca::AudioObjectPropertySelector> fired;
        ca::AudioObjectPropertyListenerBlock block{[this](std::span<const ca::AudioObjectPropertyAddress> addresses) {
            std::lock_guard guard(mutex);
            for (const auto& a : addresses) fired.push_back(a.mSelector);
        }};
        bool saw(ca::AudioObjectPropertySelector selector)
        {
            return eventually([&] {
                std::lock_guard guard(mutex);
                return std::find(fired.begin(), fired.end(), selector) != fired.end();
            });
        }
    };

    PrivatePipeWire* graph = nullptr;
    std::mutex logLock;
    std::vector<std::string> logLines;
    // Outlives the backend, which may still hand it a change.
    Recorder recorder;
    std::shared_ptr<pw::PipeWireHardware> hw;
};

} // namespace pipewire_test
