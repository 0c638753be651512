#pragma once

// What the runtime makes of its reads of the audio system: the audio host
// going and coming back, the first reads' completion that the service's
// start waits for, and where each application plays (the device it was put
// on, and whether another program moved it). The reads themselves are
// AudioProcessDiscovery's and HardwareSnapshotCache's.
//
// Lives on the runtime's state queue, unless stated.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanService/RuntimeTapHost.hpp"

#include "AudioQueries/AudioQueries.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tolvan {

class AudioProcessDiscovery;
class EngagementEngine;
class HardwareSnapshotCache;
class TolvanDeviceManager;
struct TapProcessIdentity;

class RuntimeDiscovery {
public:
    // What it reads and steps of the runtime.
    class Host : public RuntimeAccess {
    public:
        // The cache of the devices' picture.
        virtual HardwareSnapshotCache& hardwareCache() const = 0;
        virtual AudioProcessDiscovery& audioDiscovery() const = 0;
        // The tap workers (the devices an application played to before its tap).
        virtual const RuntimeTapHost& tapHost() const = 0;
        // Sleep and wake follow the audio host too (SleepWake).
        virtual void audioHostLost() = 0;
        virtual void audioHostReturned() = 0;
        // Moves the health pass kept until a read allowed (TapHealer).
        virtual bool movesKept() const = 0;
        virtual void followKeptMoves() = 0;
        // A reconcile, coalesced with any already asked for.
        virtual void requestReconcile() = 0;
    };

    RuntimeDiscovery(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices);
    RuntimeDiscovery(const RuntimeDiscovery&) = delete;
    RuntimeDiscovery& operator=(const RuntimeDiscovery&) = delete;

    // Notices the audio host going and coming back (watchdog); answers
    // whether it is reachable now.
    bool followAudioHost();
    bool audioHostReachable() const { return audioHostReachable_; }
    // Reads the devices and the applications' processes afresh, and follows
    // any move another tool made of a controlled application that they show.
    void followMovesFoundAfresh();

    // Runs `then` on the state queue once the hardware and the applications'
    // audio processes have each been read since the start (a failed read
    // counts: the status then says what failed): at once when they have, else
    // when the later of the two reads is recorded, or with false after
    // `bound` seconds.
    void whenFirstReadsDone(double bound, std::function<void(bool done)> then);
    // A cache stored a read: runs the waiters once both caches hold one,
    // and looks again at the moves kept until a read allowed (see
    // TapHealer::followKeptMoves).
    void noteReadRecorded();

    // The one output device the application's audio processes were put on;
    // empty when nobody chose one for them (they follow the default
    // output), or they play to none or to several. Where the platform does
    // not say whether anybody chose, the one device other than the default
    // output they play to. An application already tapped: where it played
    // before its first tap, as a platform may report it where its tap plays
    // it. Safe on any thread.
    std::string playingOutput(const std::string& bundleID) const;
    // The same from the application's process group and its worker's facts
    // already read (none where it has none), for a caller that has them.
    std::string playingOutput(const TapProcessIdentity* group, const RuntimeTapHost::WorkerFacts* facts) const;
    // Whether, by `moves`, another program sent the application's audio
    // away from its tap, where it plays unprocessed.
    bool outputMovedAway(const std::string& bundleID, const AudioQueries::OutputMoves& moves) const;
    // Whether, by `moves`, another program sent the application's audio,
    // still held by its tap, to a device that tap does not play to.
    bool outputSentElsewhere(const std::string& bundleID, const AudioQueries::OutputMoves& moves) const;

private:
    Host& host_;
    // The default output the engine follows.
    EngagementEngine& engine_;
    // The devices' UIDs.
    TolvanDeviceManager& devices_;
    bool audioHostReachable_ = true;
    std::map<std::uint64_t, std::function<void(bool)>> firstReadWaiters_;
    std::uint64_t lastFirstReadWaiter_ = 0;
};

} // namespace tolvan
