#pragma once

// The isolated tap provider with small shell scripts standing in for the
// worker: the fixture that writes them and makes the provider, and the
// lines they share. The suite's sources are compiled together in combined
// translation units, where two private copies of one name would collide.

#include "TolvanService/IsolatedTapHandle.hpp"
#include "TolvanService/IsolatedTolvanTapProvider.hpp"
#include "WorkerProtocol/TapWorkerEnvelope.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"
#include "WorkerProtocol/TapWorkerStateFollower.hpp"

#include "KelmarCore/ChainSettings.hpp"

#include "CapturedLog.hpp"
#include "SimulatedWorld.hpp"
#include "TestSupport/FixtureLifetime.hpp"
#include "TestSupport/TempDir.hpp"

#include "Support/FileDescriptor.hpp"
#include "Support/FileIO.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::test {

inline const std::string providerPlayer = "com.example.player";

// Liveness only: the tests never depend on how fast a worker runs.
inline constexpr double providerLiveness = 10.0;

inline const std::string readyLine = R"({"kind":"ready","level":0.25,"sampleRate":44100,"tapBufferFrames":128,)"
                              R"("outputBufferFrames":256,"latencySamples":96,"sourceDeviceUID":"src","targetDeviceUID":"dst",)"
                              R"("lastIOAt":1000.5,"lastRawAudioAt":0,"protocol":)"
                              + std::to_string(TapWorkerLaunch::protocolVersion) + "}";

// Records every line it reads (and each start) beside itself.
inline const std::string recordInput = R"(echo started >> "$0.starts"
printf '%s\n' "$*" > "$0.args"
)";
inline const std::string readUntilStop = R"(while IFS= read -r line; do
  printf '%s\n' "$line" >> "$0.input"
  case "$line" in *'"action":"stop"'*) exit 0;; esac
done
exit 0
)";

class IsolatedProvider : public test::SimulatedWorld {
protected:
    IsolatedProvider() : playerProcess(addTone(providerPlayer, 440, 0.5))
    {
        platform::audio::AudioObjectGetPropertyData(playerProcess,
            {platform::audio::kAudioProcessPropertyPID}, playerPID);
    }

    // A worker script: `body` runs after the start is recorded.
    std::filesystem::path script(const std::string& name, const std::string& body)
    {
        const auto path = dir / name;
        kelmar::FileIO::writeAtomically(path, "#!/bin/sh\n" + recordInput + body, 0755);
        return path;
    }

    std::shared_ptr<IsolatedTolvanTapProvider> make(const std::filesystem::path& worker)
    {
        IsolatedTolvanTapProvider::Timing timing;
        timing.readyTimeout = readyTimeout;
        timing.stopGrace = 0.3;
        timing.terminateGrace = 0.3;
        timing.uptime = lifetime.guarded([this] { return clock.load(); });
        timing.workerExecutable = worker;
        timing.openFileLimits = lifetime.guarded([this] { return kelmar::OpenFileLimits{hardLimit, hardLimit}; });
        timing.keepsSpare = keepsSpare;
        timing.silentWorkerAfter = silentWorkerAfter;
        timing.startsAtOnce = startsAtOnce;
        auto provider = IsolatedTolvanTapProvider::make(AudioQueries(hardware, hardware), timing);
        provider->workerStateFor = lifetime.guarded([this](const std::string& id) -> std::optional<TapWorkerState> {
            std::lock_guard guard(mutex);
            ++stateRequests;
            TapWorkerState state;
            state.app.id = id;
            state.app.volume = volume;
            state.app.displayName = displayName;
            state.app.chain = chain;
            return state;
        });
        provider->routeFor = lifetime.guarded([this](const std::string&) { return route; });
        provider->onTapFailure = lifetime.guarded([this](const std::string& id, const std::string& message, const TapHandle& handle) {
            std::lock_guard guard(mutex);
            failures.push_back(id + ": " + message);
            failedHandle = handle;
        });
        provider->onAUSlotFailure = lifetime.guarded([this](const std::string& slot, const std::string& message) {
            std::lock_guard guard(mutex);
            auFailures.push_back(slot + ": " + message);
        });
        provider->onAudioActivity = lifetime.guarded([this](const std::string& id) {
            std::lock_guard guard(mutex);
            activity.push_back(id);
        });
        provider->prepareHold = lifetime.guarded([this](const std::string& id, const std::string& to, bool starting) {
            std::lock_guard guard(mutex);
            holds.push_back((starting ? "made ahead for " : "dropped for ") + id + (to.empty() ? "" : " on " + to));
            if (!holdEvents.empty()) std::ofstream(holdEvents, std::ios::app) << (starting ? "hold " : "dropped ") << id << "\n";
        });
        return provider;
    }

    std::vector<std::string> lines(const std::filesystem::path& worker, const char* suffix)
    {
        std::vector<std::string> out;
        std::string text;
        try {
            text = kelmar::FileIO::readFile(worker.string() + suffix);
        } catch (const kelmar::Error&) {
            return out;
        }
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }
    std::size_t starts(const std::filesystem::path& worker) { return lines(worker, ".starts").size(); }

    // The state a worker that followed these state lines holds at the end.
    static std::optional<TapWorkerState> followed(const std::vector<std::string>& input)
    {
        const auto first = input.empty() ? std::nullopt : TapWorkerEnvelope::decodeLine(input[0]);
        if (!first || !first->state) return std::nullopt;
        TapWorkerStateFollower follower(first->state->app.id, *first->state);
        std::optional<TapWorkerState> state = first->state;
        for (std::size_t i = 1; i < input.size(); ++i)
            if (const auto envelope = TapWorkerEnvelope::decodeLine(input[i]))
                if (auto outcome = follower.take(*envelope); outcome.apply) state = std::move(outcome.apply);
        return state;
    }

    static std::shared_ptr<IsolatedTapHandle> isolated(const TapHandle& handle)
    {
        return std::dynamic_pointer_cast<IsolatedTapHandle>(handle);
    }

    bool logged(const std::string& prefix)
    {
        for (const auto& m : log.messages())
            if (m.rfind(prefix, 0) == 0) return true;
        return false;
    }

    std::vector<std::string> failureList()
    {
        std::lock_guard guard(mutex);
        return failures;
    }

    test::CapturedLog log;
    TempDir dir;
    double readyTimeout = providerLiveness;
    bool keepsSpare = false;
    // The open-file limits the provider reads (the process's own stay as they are).
    std::atomic<std::uint64_t> hardLimit{1u << 20};
    double silentWorkerAfter = IsolatedTolvanTapProvider::Timing{}.silentWorkerAfter;
    std::size_t startsAtOnce = IsolatedTolvanTapProvider::defaultStartsAtOnce;
    // Where each hold made ahead of a worker (and dropped) is also written
    // as a line, beside what the workers write there; none when empty.
    std::filesystem::path holdEvents;
    std::atomic<double> clock{1000.0};
    std::mutex mutex;
    int stateRequests = 0;
    double volume = 1.0;
    std::string displayName;
    kelmar::ChainSettings chain;
    std::string route;
    std::vector<std::string> failures;
    TapHandle failedHandle;
    std::vector<std::string> auFailures;
    std::vector<std::string> activity;
    std::vector<std::string> holds; // what the provider said of the holds made ahead of its workers
    std::uint32_t playerProcess;
    std::int32_t playerPID = -1;
    FixtureLifetime lifetime; // last: it ends first (see FixtureLifetime)
};

} // namespace tolvan::test
