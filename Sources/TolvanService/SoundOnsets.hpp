#pragma once

// What the runtime remembers of sound starting: applications that began
// playing (with the application in front at that moment), the system's
// alert sound and the runtime's own moves of audio to an output, kept for
// the status's onset trail; and which applications were heard within the
// last 2.5 s, so a short gap in playback does not flip the smart features.
//
// What plays at the service's first read is no onset: it played already.
// Nor is a playing stream that stops and runs again because the runtime
// moved it itself (a tap made, rebuilt or released) or another program
// moved it to another device: that is told by its cause, not by how soon
// it runs again, so an application that starts at any moment after the
// first read, or resumes after any pause of its own, is an onset.
//
// What is known of an application's playback is the newest word of it:
// its process's, or a read's, which began before it took what played and
// is recorded later: a read is older than a word its process told after
// it began, and leaves that be. Its process tells each change in order,
// with the state read as it tells it: a word that finds another state than
// the change it tells made (a stop told once the stream runs again) tells
// of one more change, whose own word is still to come, as the word of a
// change a read found is (taken as lost once the second read begun since
// is recorded).
//
// A start is new sound when it is told by its own word, or found by a
// read with no recent stop, unless a move of its streams explains it (the
// runtime's own explains each start until it is over; another program's,
// one). A start known earlier within a recent stop (until the second read
// begun after the stop is recorded) is held until its own word, or until
// the stop is no longer recent: a move told meanwhile may be what stopped
// it. A stop told only as a start (read once it ran again) that no read saw
// silent, and the start after it, are no news, unless another program's
// move explained a start just before: one of the two was the application's
// own.
//
// Lives on the runtime's state queue.

#include "TolvanService/RuntimeEnvironment.hpp"
#include "TolvanCore/AudioOnset.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
} // namespace platform::dispatch

namespace tolvan {

class RuntimeTapHost;
struct TolvanConfig;

class SoundOnsets {
public:
    using BundleIDs = std::set<std::string>;

    static constexpr std::uint64_t audibleHoldNanos = 2'500'000'000;
    static constexpr double onsetKeptSeconds = 302.0;

    // What the onsets read of the runtime.
    class Host : public RuntimeAccess {
    public:
        // The configuration in force (its hidden applications).
        virtual std::shared_ptr<const TolvanConfig> config() const = 0;
        // The tap workers (when a tap last carried its application's sound).
        virtual const RuntimeTapHost& tapHost() const = 0;
    };

    explicit SoundOnsets(Host& host);
    SoundOnsets(const SoundOnsets&) = delete;
    SoundOnsets& operator=(const SoundOnsets&) = delete;

    // A discovery read is started; answers its number, which its
    // recordPlaybackOnsets is given.
    std::uint64_t noteReadStarted();
    // The playing applications of discovery read number `read`: what plays
    // at the first read is no onset; what starts after it is, unless it
    // comes while a move of its streams is remembered (see noteOwnRelink
    // and noteStreamsMoved). `restarted` are applications that played at
    // the last read too, but now from other processes only: they stopped
    // and started again between the two reads. What an application's
    // process told after the read began stands over what the read found,
    // and a start found within a recent stop is held (see the top).
    void recordPlaybackOnsets(const BundleIDs& playing, std::uint64_t read, const BundleIDs& restarted = {});
    // An application started or stopped playing, as its process says (the
    // next change, with the state read as it is told: see the top): a start
    // after the first read is an onset unless a move of its streams
    // explains it.
    void noteStartedPlaying(const std::string& id);
    void noteStoppedPlaying(const std::string& id);
    // The same for a change whose state could not be read as it was told
    // (its process was not to be found then): the next change all the same,
    // so that the words after it are paired with their own changes.
    void noteChangedPlaying(const std::string& id);
    // The runtime moves the application's streams itself (`begun` before,
    // then not `begun` once done): a stop of a stream that played when it
    // began, or had stopped recently, and the start that ends that stop,
    // are no news. Forgotten once a read started after it
    // was done finds the application playing and its tap, if it has one,
    // has carried its sound since: the graph moves a stream after the tap
    // that takes it has started.
    void noteOwnRelink(const std::string& id, bool begun);
    // The application's streams now play to other devices than they did
    // (another program moved them, or the runtime did): the stop and the
    // start on the way are no news either, as for a move of the runtime's
    // own that is done; it explains one start, a held one included.
    void noteStreamsMoved(const std::string& id);
    void noteSoundOnset(const std::string& source);
    // One of the system's alert sounds started: by its process's name on
    // hosts whose alert sounds have one (see noteSoundOnset), else as the
    // audio system says (AudioHardware::alertSounding).
    void noteAlertOnset();
    void noteOutputMove(const std::string& uid, const std::string& name);
    // The application exited: its onset leaves the trail, no move of its
    // streams goes on, and it stopped, as its process would tell.
    void forget(const std::string& bundleID);
    // The trail for the status, newest first, hidden applications left out.
    std::vector<AudioOnset> currentAudioOnsets() const;
    // Applications seen playing within the last 2.5 s, hidden ones left out.
    BundleIDs stableAudible(const BundleIDs& current);

private:
    // A move of an application's streams by the runtime, or by another
    // program (remembered once done).
    struct Move {
        bool done = false;
        // The reads begun before it was done, and when it was.
        std::uint64_t doneAfterRead = 0;
        double doneAt = 0;
        // Its stream stopped since it began, or just before (see stopRecent),
        // and has not been found playing by a read begun after it was done.
        bool stopped = false;
        // Another program's: it explains one start, and is over then.
        bool byAnotherProgram = false;
    };
    // What is known of one application's playback.
    struct Playback {
        bool playing = false;
        // The changes known (a read found them, or a word told after them)
        // whose own words are still to come.
        int wordsOwed = 0;
        // The reads begun when `playing` last changed, or its process last
        // told a word: what a read up to this one found is older than that.
        std::uint64_t changedAfterRead = 0;
        // The reads begun when a word was last owed: once the second read
        // begun after it is recorded, that word is taken as lost.
        std::uint64_t owedAfterRead = 0;
        // It stopped after playing, and the second read begun after the
        // stop has not been recorded: a move told now may be what stopped
        // it.
        bool stopRecent = false;
        std::uint64_t stoppedAfterRead = 0;
        // A start known within a recent stop before its own word (see the
        // top): held until its own word, a move, or the recent stop's end.
        bool startHeld = false;
        // Its stop was told only as a start (read once it ran again): no
        // news unless a read begun after the change before the stop found
        // it silent.
        bool stopUnseen = false;
        std::uint64_t stopUnseenAfterRead = 0;
        // Another program's move explained a start, and the second read
        // begun since has not been recorded.
        bool moveSpent = false;
        std::uint64_t moveSpentAfterRead = 0;
        // It exited since its process last told a word.
        bool exited = false;
        std::optional<Move> move;
    };

    // The steps each word goes through, in order (see the source).
    void processTold(const std::string& id, Playback& app, std::optional<bool> playing);
    void started(const std::string& id, Playback& app);
    void owe(Playback& app);
    void knownEarly(const std::string& id, Playback& app);
    void settleHeldStart(const std::string& id, Playback& app);
    void stopped(const std::string& id, Playback& app);
    bool explainedByMove(Playback& app);
    void readFound(const std::string& id, Playback& app, bool playing, bool otherProcesses, std::uint64_t read);
    bool moveIsOver(const std::string& id, const Playback& app, bool playing, std::uint64_t read) const;
    void beginMove(Playback& app);
    void endMove(Playback& app);
    void pruneOnsets(double now);

    Host& host_;
    // State queue only.
    bool firstRead_ = false;
    std::uint64_t readsStarted_ = 0;
    std::map<std::string, Playback> playback_;
    std::map<std::string, AudioOnset> onsetEvents_;
    std::map<std::string, std::uint64_t> audibleLastSeen_;
};

} // namespace tolvan
