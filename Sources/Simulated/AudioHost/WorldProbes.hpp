#pragma once

// What the simulated machine's devices played: the last seconds of each
// device's output, which probes measure, and recordings of it to WAV files.
// Its members run under the world's lock but for `startRecording` and
// `writeFinished`, which take it themselves: files are made and written
// without it.

#include "Simulated/AudioHost/ProcessSignal.hpp"
#include "Simulated/AudioHost/WorldDevices.hpp"

#include "Platform/Dispatch/RealTimeThread.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The audio file library's handle (SNDFILE), declared here so that the
// world's header, which the host's clients include, needs no audio file
// library.
struct sf_private_tag;

namespace platform::dispatch {
class SerialQueue;
}

namespace platform::audio {

class WorldProbes {
public:
    struct Recording {
        sf_private_tag* file = nullptr; // an SNDFILE
        std::filesystem::path path;
        std::string deviceUID;
        std::size_t framesWanted = 0;
        std::size_t framesWritten = 0;
        std::uint32_t channels = 0;
        std::vector<float> data;
    };

    // What the probes need of the rest of the world.
    class Port {
    public:
        virtual ~Port() = default;
        // The world's lock.
        virtual std::unique_lock<platform::dispatch::PriorityInheritanceMutex> lock() const = 0;
        virtual const WorldDevices& devices() const = 0;
    };

    // `writeAtOnce`: files are written on the caller's thread (a world on a
    // manual clock), else on a queue of their own.
    WorldProbes(Port& port, bool writeAtOnce);
    // Writes what is pending and closes the files of recordings not complete.
    ~WorldProbes();
    WorldProbes(const WorldProbes&) = delete;
    WorldProbes& operator=(const WorldProbes&) = delete;

    // The level of `frequency` over the last `windowSeconds` (at most 2 s)
    // of the device's output.
    LevelReading probe(const std::string& uid, double frequency, double windowSeconds) const;
    // Takes the world's lock itself.
    void startRecording(const std::string& uid, const std::filesystem::path& path, double seconds);
    bool isRecording(const std::string& uid) const;

    // Keeps the cycle's output of a device for probes and appends it to its
    // recording; a recording that is complete moves to `finished`.
    void capture(const WorldDevices::Device& d, std::uint32_t frames, std::vector<Recording>& finished);
    // Writes finished recordings, without the world's lock (it takes it to
    // note each one written).
    void writeFinished(std::vector<Recording> finished);
    // A device object is gone: its recording ends unwritten.
    void deviceGone(AudioObjectID device);

private:
    bool isRecording(AudioObjectID device) const;

    // A device's recent output.
    struct Output {
        std::vector<float> history;
        std::uint32_t channels = 0;
        std::size_t frames = 0;
        std::size_t write = 0;
        std::size_t filled = 0;
        double rate = 0;
        std::optional<Recording> recording;
    };

    Port& port_;
    const bool writeAtOnce_;
    std::map<AudioObjectID, Output> outputs_;
    // Complete recordings whose files are still being written, by device UID.
    std::multiset<std::string> recordingsBeingWritten_;
    // Writes them in real-time mode, away from the cycle clock; made on first use.
    std::unique_ptr<platform::dispatch::SerialQueue> recordingWriter_;
};

} // namespace platform::audio
