#pragma once

// The one private graph this test executable shares (started on first use:
// a daemon per test would cost seconds each), with "speakers" and
// "headphones", and small readers of the backend's answers.

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/PipeWire/PipeWireBackend.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/PipeWireMonitor.hpp"
#include "TestSupport/PrivatePipeWire.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace pipewire_test {

namespace audio = platform::audio;
namespace pw = platform::pipewire;

// Skips the test when PipeWire cannot run here.
#define PIPEWIRE_GRAPH_OR_SKIP(graph)                                                                              \
    std::string whyNot_;                                                                                           \
    PrivatePipeWire* graph = PrivatePipeWire::shared(whyNot_);                                                \
    if (graph == nullptr) GTEST_SKIP() << "PipeWire cannot start here: " << whyNot_

// The device whose UID is `uid`, 0 when none.
inline audio::DeviceID deviceWithUID(audio::AudioHardware& hw, const std::string& uid)
{
    return hw.deviceWithUID(uid).value_or(0);
}

// The process whose bundle identifier is `bundleID`, 0 when none.
inline audio::ProcessID processWithBundle(audio::AudioHardware& hw, const std::string& bundleID)
{
    for (const auto process : hw.processes().value_or(std::vector<audio::ProcessID>{}))
        if (hw.processBundleID(process) == bundleID) return process;
    return 0;
}

inline std::optional<std::string> defaultOutputUID(audio::AudioHardware& hw)
{
    const auto device = hw.defaultDevice(audio::AudioHardware::Direction::output);
    if (!device) return std::nullopt;
    return hw.deviceUID(*device);
}

// The variable that names the keeper's record of its hold sinks to the
// stand-in tap worker (helper/TapWorkerMain.cpp).
inline constexpr const char* holdRecordVariable = "TOLVAN_TEST_HOLD_RECORD";

// A backend of this process on the shared graph, keeping the hold sinks as
// the service does, with what it logged.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PIPEWIRE_GRAPH_OR_SKIP(g);
        graph = g;
        options.holdsTappedStreams = true;
        // Where it records its hold sinks, which a worker process of the
        // test's reads to know them (see holdRecordVariable).
        options.holdRecord = recordFolder / "hold-sinks.json";
        options.log = [this](const std::string& line) {
            std::lock_guard guard(logLock);
            logLines.push_back(line);
        };
        configure(options);
        connect();
        ASSERT_NE(hw, nullptr);
    }
    pw::PipeWireOptions options;

    // What a fixture changes in the backend's options before it connects.
    virtual void configure(pw::PipeWireOptions&) {}

    // The backend's three objects, on one connection, which lasts while any
    // of them is kept.
    void connect()
    {
        auto made = pw::PipeWireBackend::connect(options);
        hw = std::move(made.audio);
        holds = std::move(made.holds);
        workspace = std::move(made.workspace);
    }

    bool logged(const std::string& text)
    {
        std::lock_guard guard(logLock);
        return std::any_of(logLines.begin(), logLines.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // Records which changes were told, on the queue the observers were
    // registered with.
    struct Recorder {
        using Change = audio::AudioHardware::Change;
        audio::DispatchQueue queue = std::make_shared<platform::dispatch::SerialQueue>("test.pipewire.listeners");
        std::mutex mutex;
        std::vector<Change> told;
        std::vector<std::uint64_t> tokens;
        void observe(audio::AudioHardware& backend, Change what, audio::ObjectID object = 0)
        {
            const auto token = backend.observe(what, object, queue, [this, what] {
                std::lock_guard guard(mutex);
                told.push_back(what);
            });
            EXPECT_NE(token, 0u);
            tokens.push_back(token);
        }
        bool saw(Change what)
        {
            return eventually([&] {
                std::lock_guard guard(mutex);
                return std::find(told.begin(), told.end(), what) != told.end();
            });
        }
    };

    TempDir recordFolder;
    PrivatePipeWire* graph = nullptr;
    std::mutex logLock;
    std::vector<std::string> logLines;
    // Outlives the backend, which may still hand it a change.
    Recorder recorder;
    std::shared_ptr<pw::PipeWireAudio> hw;
    std::shared_ptr<pw::PipeWireHolds> holds;
    std::shared_ptr<pw::PipeWireWorkspace> workspace;
};

} // namespace pipewire_test
