#pragma once

// How a tap keeps its applications' streams off their devices: each stream
// is sent (through its "target.object" in the "default" metadata, marked
// with where it was sent before) to a silent "hold" sink, whose monitor the
// tap's filter reads. Three processes share the protocol through the graph
// alone: the tap worker whose filter takes the streams, the keeper (the
// service) that makes and removes the hold sinks, and a replacement worker
// or a later run of the keeper that takes over what the earlier one left.
// The keeper makes a tap's hold sink as it starts the tap's worker, for
// the device and layout the tap's filter will name (see prepare), or else
// once it sees a filter whose hold sink is not there.
//
// A stream someone else sends to a device while held stays held: the move
// is the user's choice of where its tap plays, which the stream carries
// (movedToKey) until a tap that plays there holds it, and where it goes
// when it is let go. One sent elsewhere (another program's input, a filter)
// is left there until it is sent to a device again; a hold sink outlives a
// keeper that is killed, so its streams stay silent until
// the next keeper takes it over; a keeper that stops lets every stream go
// back and removes its hold sinks.

#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/HoldReadings.hpp"
#include "Platform/PipeWire/StreamOwners.hpp"
#include "Platform/PipeWire/HoldRecord.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::pipewire {

// A stream's own level: the gain of its channel volumes, and its mute.
struct OwnLevel {
    float volume = 1.0f;
    bool muted = false;
};

class StreamHolds {
public:
    // Which streams are whose is `owners`' to say (of `graph`).
    StreamHolds(GraphMirror& graph, std::function<void(const std::string&)> log, const StreamOwners& owners);

    const StreamOwners& owners() const { return owners_; }

    // ---- every process's part (loop lock held)

    // Sends the tap's streams to its hold sink, once each (see above);
    // `filterNode` is the tap's filter, which tells a newer tap from an older.
    void takeStreams(const TapScope& tap, std::uint32_t filterNode);
    // Quiets at its source (see quietUntilHeld) every stream held for the
    // tap that this process sees linked to a sink other than its hold sink
    // (a device, or anyone's sink but our own hidden ones), and lets it play
    // again once nothing but its hold sink carries it to a device;
    // `filterNode` is the tap's filter. The session manager (WirePlumber
    // 0.4) links a held stream where another tool sent it as it reads the
    // move, before the tap has sent it back, and keeps that link until it
    // carries; so does its link from a new held stream to the default output
    // while the hold sink cannot take it yet. Such a link, the session
    // manager's or another program's, is never removed here: its maker
    // removes it (the session manager as it links the stream back).
    void quietWhileHeardElsewhere(const TapScope& tap, std::uint32_t filterNode);
    // Whether the hold sink exists and every stream of the tapped processes
    // is linked to it (to the filter `filterNode` itself when nothing is muted).
    bool holding(const TapScope& tap, std::uint32_t filterNode) const;
    // Whether the stream was linked by a session manager that went away:
    // the next one (WirePlumber 0.4) never links a stream the one before
    // had set up, so a tap that holds it links it to its hold sink itself.
    bool leftUnlinked(std::uint32_t stream) const { return leftUnlinked_.count(stream) != 0; }
    // A tap that stops: the streams it moved go back, and those the user
    // sent elsewhere stay there, no longer ours.
    void letGo(const TapScope& tap);
    // Lets the streams held for the tap named `tapName` go back, each at its
    // own level (see ownLevelKey), as does every stream of its applications
    // marked with one.
    void releaseHeldStreams(const std::string& tapName);
    // The device another tool sent the streams held for the tap named
    // `tapName` to will not get their tap: they stay held where it plays,
    // and report that device again.
    void declineMoves(const std::string& tapName);
    // A tap worker that lets its application go with no service left: each
    // stream the tap holds plays at `level` through its own level (see
    // ownLevelKey) once it is let go. One that another tool sent to a
    // device its tap did not play to goes there keeping that mark
    // (movedToKey), so that the next run follows the move (see moveToHold).
    void keepLevelAsLetGo(const TapScope& tap, OwnLevel level);
    // A tap worker that lets its application go with no service left: each
    // stream the tap holds goes, once let go, to the device the tap plays it
    // to (the one chosen in Tolvan, else the default output), not back
    // where it played before it was held; one another tool moved keeps
    // going where that move sent it. A next run that holds it while it is
    // still sent there lets it go back where it was sent before (see
    // letGoToKey): the device is Tolvan's choice, not the stream's own.
    void letGoWhereItsTapPlays(const TapScope& tap);

    // ---- the keeper's part

    // A hold sink for every tap filter in the graph and every tap prepared
    // for (see prepare), kept while a filter reads it or a stream is still
    // sent to it; a new stream of an application a hold sink holds goes to
    // it (to one made ahead of its tap, once that tap is there).
    void reconcile();
    // Every held stream goes back, every stream marked with its own level
    // (see ownLevelKey) has it back, and the hold sinks go, for good: the
    // keeper is stopping. Without a connection only the mirror changes.
    void endHolds();
    // The keeper stops to be started again: the hold sinks stay, recorded,
    // for its next run to take over (as a killed keeper's do), and their
    // streams with them while a tap of ours reads them; held streams no tap
    // reads go back, those of the taps kept for muted applications (see
    // keep) muted through their own level, once `levelsInForce` (which
    // waits for the daemon) returns. Nothing is held or made again.
    void leaveForTheNextRun(const std::function<void()>& levelsInForce);
    // Records in `file` (see HoldRecord) each hold sink this keeper keeps,
    // as it changes; a hold sink of an earlier run is taken over only when
    // the record names it, under the same daemon. A hold sink says nothing
    // the daemon vouches for of who made it, and any client may make one
    // that says what ours say.
    void recordIn(std::filesystem::path file)
    {
        recordFile_ = std::move(file);
        keepsRecord_ = true;
    }
    // Keeps the hold sinks of the taps of these names while nothing uses
    // them; false when that is what was kept already.
    bool keep(std::set<std::string> tapNames);
    // The names of the taps whose hold sinks this process keeps.
    std::vector<std::string> heldTaps() const;
    // Whether the tap named holds its application from the first look (see
    // holdFromTheStart) until it plays, or it is let go.
    bool heldFromTheFirstLook(const std::string& tapName) const { return fromTheStart_.count(tapName) != 0; }
    // Silences the streams of the processes `pids` at once, before a tap of
    // theirs is made: the (stereo) hold sink of the tap named `tapName`, for
    // the applications `apps`, is made, and each stream is sent to it once
    // it is in the graph, until they play nowhere else, a tap of that name
    // takes them, or they are let go (releaseHeldStreams).
    void silence(const std::string& tapName, const std::set<std::string>& apps, std::vector<std::int32_t> pids);
    // Whether every stream of the processes `pids` is sent to a hold sink
    // and plays to nothing else (another program's reader of it aside: see
    // onlyReads).
    bool silenced(const std::vector<std::int32_t>& pids) const;
    // Makes the (stereo) hold sink of the tap named `tapName`, for the
    // applications `apps`, standing in for `device`, ahead of that tap,
    // which finds it ready as it starts and sends its streams there itself:
    // nothing is sent to it before. Kept until a filter of that tap started
    // at `since` (monotonic ns) or later is seen, or it is dropped
    // (dropPrepared, releaseHeldStreams).
    void prepare(const std::string& tapName, const std::set<std::string>& apps, std::string device, std::int64_t since);
    void dropPrepared(const std::string& tapName);
    // Has every stream of the application `bundleID`, whoever's process
    // plays it, play at `level` (its own level, see ownLevelKey) from this
    // process's first look at the graph on, until the tap named `tapName`
    // plays it (its level is set back once that tap reads it) or it is let
    // go (releaseHeldStreams: set back then); silent instead where it cannot
    // be played as set without its tap: `tapOnly` (an effect chain, Steady
    // Volume), or heard on a device other than `device`, the one chosen for
    // it (a node name; empty for none). Counted among the held taps
    // meanwhile. Asked at each first look: the keeper knows what the user
    // set before it reads the graph. Its streams are not
    // sent to the hold sink before their tap is there: a hold sink no tap
    // links to a device drives them alone, and the tap that joins it to the
    // device then changes what drives them (see takeStreams).
    void holdFromTheStart(const std::string& tapName, const std::string& bundleID, OwnLevel level, bool tapOnly = false,
        std::string device = {});

    // Whether every stream given its own level by this process (see
    // holdFromTheStart) plays at it now, or has gone.
    bool levelsApplied();

    // ---- a tap worker's part

    // Knows the keeper's hold sinks by the keeper's record in `file` (see
    // recordIn): only a node it names is one to send a stream to, or to
    // read. Read once per daemon, and again after recordChanged.
    void followRecordIn(std::filesystem::path file) { recordFile_ = std::move(file); }
    void recordChanged() { recordRead_.reset(); }
    // Reads it unless it is read already (loop lock held).
    void readKeepersRecord();

    // ---- the mirror's news
    void forget(std::uint32_t id);
    void defaultSet(std::uint32_t subject, const char* key, const char* value);
    // The "default" metadata went (the session manager did) with every
    // target written there: no stream is where this process sent it any
    // more, and each is judged anew once the next session manager is there.
    void defaultsCleared();
    // The connection went, and the hold sinks with the daemon: this
    // process starts again from nothing (loop lock held, before the mirror
    // drops the old connection).
    void connectionLost();

    // The first reads after connecting are done: a hold sink with no stream
    // sent to it yet may only be waiting for the metadata that says so.
    bool settled = false;

private:
    void log(const std::string& line) const
    {
        if (log_) log_(line);
    }
    // A new stream of an application whose tap holds its streams goes to
    // that hold sink at once, before a tap of the new process exists.
    void holdNewStream(std::uint32_t stream, const GraphMirror::Object& n);
    // Reads the record of the daemon's hold sinks an earlier run kept, once
    // per daemon; writes this run's whenever it changes (see recordIn).
    void readRecord();
    void writeRecord();
    // Takes the hold sinks the daemon made for this keeper for its own.
    void learnOwnHolds();
    // Sends each held stream whose target names a hold sink of ours by
    // anything but its serial (its name, as an earlier version wrote it, or
    // the serial of one that went and was made again) to it by its serial.
    void retarget();
    std::filesystem::path recordFile_;
    bool keepsRecord_ = false; // the keeper's: written, not only read
    std::optional<std::uint32_t> recordRead_;                           // for the daemon of this cookie
    std::string recordIgnored_; // why the record read last was ignored, said once
    std::optional<HoldRecord> recordWritten_;
    // Nodes that state they are taps or hold sinks of ours and are not, logged once.
    std::set<std::uint32_t> reportedForgeries_;
    // Whether it went (see the source).
    bool destroyHold(const std::string& name);
    // Has each stream of an application held from the first look (see
    // holdFromTheStart) play at its application's level.
    void holdTheStartsStreams();
    // Whether the stream is heard on the device named `device` alone (a
    // hold sink or a reader of it aside): where it is linked to, or before
    // it is linked, where it is sent (its target, else the default output).
    bool heardOnlyOn(const GraphMirror::Object& stream, const std::string& device) const;
    // Sets back the own level of each marked stream of the application
    // `bundleID` (held from the first look, see holdFromTheStart, or until
    // its tap played it), let go.
    void restoreStartLevels(const std::string& bundleID);
    // Sets a marked stream's own level back (see restoreOwnLevels), `held`
    // by its tap or let go; the mark goes.
    void restoreOwnLevel(std::uint32_t stream, bool held);
    // Sets a stream's own level (see ownLevelKey) and marks it with what it
    // was; false while its level is not known yet, or when it carries a mark
    // already (its level before is that one's), unless `overMark`: then one
    // marked at another level is set to this one, its level before kept.
    bool setOwnLevel(std::uint32_t stream, OwnLevel level, bool overMark = false);
    // Sets back the own level of each marked stream that its tap plays now
    // (on a hold sink a tap of ours reads, and linked nowhere else), unless
    // someone changed it since it was set; the mark goes either way.
    void restoreOwnLevels();
    // The own levels set (see setOwnLevel) whose stream has not said yet
    // that it plays at them (its client applies them, and the daemon tells
    // of its new level), by stream.
    std::map<std::uint32_t, OwnLevel> levelsSent_;
    // Sends a stream another tool sent to a hold sink, unmarked, back.
    void sendBackStrayStreams();
    // Reads the metadata again when a held stream is linked anew to its
    // hold sink while what this process heard of its target names none (see
    // the source); the links to hold sinks it has looked at, each until it
    // is removed (its id may come back on a new link in the same batch).
    void hearMissedSendBacks();
    std::set<std::uint32_t> holdLinks_;
    // Whether a tap of ours reads the hold sink named `hold`.
    bool readByATap(const std::string& hold) const;
    // Whether `target` names a hold sink that a tap of ours reads and the
    // stream is one that tap takes.
    bool readByItsTap(std::uint32_t stream, const std::optional<std::string>& target) const;
    // Has each held stream that asked for the device that is the default
    // output now follow the default output from then on, as the session
    // manager has an unheld one do (see the source).
    void followTheDefaultAskedFor();
    // Links each held stream the PulseAudio server has not started for its
    // application yet (see waitsForASink) to the device its hold sink stands
    // in for, until the server has: held from its first moment, as a new
    // stream of a controlled application is, it would never start.
    void startWaitingStreams();
    // Quiets stream `n` at its source, or lets it play again at its own
    // level; false when it cannot be asked (see the source).
    bool quietAtSource(const GraphMirror::Object& n, bool quiet);
    // Quiets a stream the keeper sends to a hold sink, or links to a device
    // for the PulseAudio server's sake (see startWaitingStreams), until it
    // plays to its hold sink alone (see liftQuiets).
    void quietUntilHeld(std::uint32_t stream);
    // Lets each quieted stream play again once it plays to its hold sink
    // alone, is no longer sent to one, or has gone; quiets again one whose
    // own level was set meanwhile (which undoes a soft mute). One an earlier
    // run left quieted plays again too.
    void liftQuiets();
    // Lets every quieted stream play again as the keeper stops: at a quit
    // those of the muted applications too, at a stop for the next run not
    // (their workers hold them muted, see keepMutedStreamsQuiet).
    void liftAllQuiets(bool mutedToo);
    // Keeps each stream of an application the user muted (see keep) quiet
    // at its source for as long as it is muted, marked
    // as the service's (mutedQuietKey), so that no link the session manager
    // makes as it reads another tool's move carries it before its tap holds
    // it again; once it is unmuted or released its quiet is lifted as any
    // other (see liftQuiets). Not before the service has told
    // which applications are muted: until then a stream an earlier run
    // marked stays quiet.
    void keepMutedStreamsQuiet();
    // Whether stream `n` is one of an application the user muted, held on
    // its hold sink or followed by its tap wherever another tool moved it.
    bool ofAMutedApplication(const GraphMirror::Object& n) const;
    // Marks stream `stream` as kept quiet while its application is muted, or
    // takes the mark away.
    void markMutedQuiet(std::uint32_t stream, bool marked);
    std::string holdDescription(const std::string& hold) const;
    // Writes a stream's target, mirrored at once.
    void setTarget(std::uint32_t stream, const std::optional<std::string>& value);
    // Marks a stream with where it was sent before and sends it to our hold
    // sink named `hold`; false while that is not in the graph.
    bool moveToHold(std::uint32_t stream, const std::optional<std::string>& current, const std::string& hold);
    // Sends a stream back where it was sent before it was held.
    void releaseStream(std::uint32_t stream);
    // Drops our mark from a stream, and what this process knew of it.
    void forgetMove(std::uint32_t stream);
    void leaveAlone(std::uint32_t stream, const std::optional<std::string>& sentTo);
    // Keeps a held stream that another tool sent to `device` (see
    // deviceSentTo) on the tap's hold sink, with that choice.
    void keepHeldAfterMove(std::uint32_t stream, const std::string& device, const TapScope& tap,
        const std::optional<std::string>& nodeTarget);
    // Whether the hold sink `hold`, another than the tap's own, holds its
    // streams for a newer tap than the one whose filter is `filterNode` (a
    // replacement in another layout): they are that tap's, and an older
    // one that takes them back would undo the hand-over.
    bool heldForNewerTap(const std::string& hold, std::uint32_t filterNode) const;
    // Whether the tap plays to `device` (a node name, or "-1": the default output).
    bool playsTo(const TapScope& tap, const std::string& device) const;

    GraphMirror& graph_;
    std::function<void(const std::string&)> log_;
    const StreamOwners& owners_;

    // Hold sinks this process keeps, by node name (no proxy for one taken
    // over from an earlier run), the taps they hold for and those taps'
    // applications.
    std::map<std::string, pw_proxy*> holds_;
    std::map<std::string, std::string> holdTapNames_;
    std::map<std::string, std::set<std::string>> holdApps_;
    // Hold sinks this process asked the daemon to remove, by node name, and
    // their global ids: not taken over, nor made again, until they are gone.
    std::map<std::string, std::uint32_t> removing_;
    // Hold sinks of ours the graph has listed: one it lists no longer, which
    // we did not remove, another tool removed (see reconcile).
    std::set<std::string> listed_;
    // The taps whose hold sinks are kept while nothing uses them (see keep).
    std::set<std::string> keptTaps_;
    // Whether the service has told which they are (see keepMutedStreamsQuiet).
    bool keptKnown_ = false;
    // The keeper is stopping (see endHolds).
    bool ended_ = false;
    // A worker with no service left lets its streams go keeping the marks
    // of the moves its tap had yet to follow (see keepLevelAsLetGo).
    bool movesOutliveTheTap_ = false;
    // The processes silenced before their taps read them (see silence), by
    // the name of the tap to come.
    std::map<std::string, TapScope> silencing_;
    // The applications held from the first look (see holdFromTheStart), by
    // the name of the tap to come.
    struct StartHold {
        std::string bundleID;
        OwnLevel level;
        bool tapOnly = false;
        std::string device;
    };
    std::map<std::string, StartHold> fromTheStart_;
    // The streams given their level from the first look (see
    // holdTheStartsStreams), and whether each was held silent: a level is
    // set once a stream, and one held at its level is held silent instead
    // once it is heard on a device other than its own.
    std::map<std::uint32_t, bool> startLevelsSet_;
    // The hold sinks made ahead of their taps (see prepare), by the name of
    // the tap to come.
    struct Prepared {
        std::string hold;
        std::string device;
        std::int64_t since = 0;
        bool aheadOfAnyTap = false; // made for it: no earlier tap held anything there
    };
    std::map<std::string, Prepared> prepared_;
    // Output streams the keeper has looked at once (see holdNewStream), and
    // those judged on what the registry and their client said, by the
    // application that named.
    std::set<std::uint32_t> judgedStreams_;
    std::map<std::uint32_t, std::optional<std::string>> earlyJudged_;
    // The "target.object" and "target.node" of each stream nobody holds, as
    // the keeper last saw them (see sendBackStrayStreams).
    std::map<std::uint32_t, std::array<std::optional<std::string>, 2>> unheldTargets_;
    // Each stream found on a hold sink without a mark this process heard,
    // and the reading of the metadata done for it (see
    // GraphMirror::rereadDefaults); the streams whose mark it heard while
    // they were on a hold sink; those it saw sent to one, until they have
    // left it.
    std::map<std::uint32_t, std::uint64_t> rereadFor_;
    std::set<std::uint32_t> markHeard_, sentToHold_;
    // The held streams this process has seen linked to their hold sink
    // since it last heard of a move of them, and those it sees linked to a
    // device, each until it no longer is (see quietWhileHeardElsewhere).
    std::set<std::uint32_t> linkedToHold_, linkedElsewhere_;

    // Each stream this process moved, by global id, in one state.
    struct Stream {
        enum class State {
            // Sent to `target` (a hold sink, or back where it played); the
            // daemon has not echoed that yet, so what arrives before the
            // echo happened before our move.
            sent,
            // On the hold sink `target`.
            held,
            // Sent elsewhere by someone else while we held it: theirs now,
            // until it is sent to the device its tap plays to.
            leftAlone,
            // Let go by another process of ours (the keeper) while this one
            // held it: our mark went first. This tap's filter is on its way out.
            letGo,
        };
        State state = State::sent;
        // The hold sink's name, or where a stream returning was sent.
        std::string target;
        // Sent back, not to a hold sink: forgotten once echoed.
        bool returning = false;
        // Its "target.node" as last seen: another tool's move may write
        // only that (which the hold's "target.object" outranks).
        std::optional<std::string> nodeTarget;
        // The "target.object" this process wrote or found: for a hold
        // sink, its serial (`target` is its name).
        std::string written;
    };
    std::map<std::uint32_t, Stream> streams_;
    // Output streams there were when the session manager went (see leftUnlinked).
    std::set<std::uint32_t> leftUnlinked_;
    // The link the keeper made for each held stream the PulseAudio server
    // has not started yet (see startWaitingStreams), by the stream's id.
    std::map<std::uint32_t, pw_proxy*> starting_;
    // The streams quieted at their source (see quietUntilHeld), with their
    // own level as last seen and when they were quieted (monotonic ns); and
    // those this process let play again since.
    struct Quieted {
        VolumeState level;
        std::uint64_t since = 0;
        // Kept quiet while its application is muted (see keepMutedStreamsQuiet),
        // and whether the stream has told it is quiet since it was quieted.
        bool whileMuted = false;
        bool told = false;
    };
    std::map<std::uint32_t, Quieted> quieted_;
    std::set<std::uint32_t> liftedHere_;
    // The own level this process set last on each stream (see setOwnLevel,
    // restoreOwnLevel), and the stream's level as it was told before:
    // until it tells of another, the stream plays at the one sent.
    struct LevelSent {
        VolumeState sent, before;
    };
    std::map<std::uint32_t, LevelSent> levelInFlight_;
};

} // namespace platform::pipewire
