#pragma once

// Streams quieted at their source (their soft mute) while they may be heard
// elsewhere than on their hold sink: sent to it, but linked by the session
// manager to a device until it has read the move, or linked to a device for
// the PulseAudio server's sake (see HoldKeeper::startWaitingStreams). Each
// plays again once its hold sink alone carries it. Read and changed with
// the loop lock held.

#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/GraphMirrorShared.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace platform::pipewire {

class QuietStreams {
public:
    // What it asks of the rest of the holds.
    class Host {
    public:
        virtual void log(const std::string& line) const = 0;
        // Whether this process keeps the hold sink of that name.
        virtual bool keepsHold(const std::string& hold) const = 0;
        // Whether the keeper links the stream to a device until the
        // PulseAudio server has started it.
        virtual bool linkedUntilStarted(std::uint32_t stream) const = 0;
        // Whether a held stream another tool sent to a device is on its way
        // back to its hold sink (see goesBackToItsHold).
        virtual bool goesBackToItsHold(std::uint32_t stream) const = 0;
        // A stream's own level as it stands: the one this process set last
        // while the stream has not told of it yet (the stream applies levels
        // in the order they were sent), else the one it told; a level set
        // that it has told of since is forgotten.
        virtual VolumeState ownLevelInForce(const GraphMirror::Object& n) = 0;
        // Whether the service has told which applications are muted, and
        // the keeper is not stopping.
        virtual bool mutedKnown() const = 0;
        // Whether the keeper is stopping (see HoldKeeper::endHolds).
        virtual bool holdsEnded() const = 0;
        // Whether stream `n` is one of an application the user muted (see
        // HoldKeeper::ofAMutedApplication).
        virtual bool ofAMutedApplication(const GraphMirror::Object& n) const = 0;

    protected:
        ~Host() = default;
    };

    QuietStreams(GraphMirror& graph, Host& host);
    QuietStreams(const QuietStreams&) = delete;
    QuietStreams& operator=(const QuietStreams&) = delete;

    // Quiets a stream the keeper sends to a hold sink, or links to a device
    // for the PulseAudio server's sake, until it plays to its hold sink
    // alone (see liftQuiets).
    void quietUntilHeld(std::uint32_t stream);
    // Quiets a held stream another tool has just sent to a device, as this
    // process hears the move: the session manager, which hears the same
    // write first, links the stream to that device at once, and back to
    // its hold sink only once that link is up; quieted only once that link
    // is seen, it was heard unprocessed there on a loaded machine. It stays
    // quiet until the session manager has answered the move, each link
    // that carried the stream as the move was heard gone (see
    // awaitsMoveAnswer), and then until it plays to its hold sink alone.
    void quietForMove(std::uint32_t stream);
    // Whether a stream quieted for a move (see quietForMove) still waits for
    // the session manager's answer: some link that carried it as the move
    // was heard is still there, for at most moveAnswerWaitNs (the session
    // manager may leave a stream where it is, when its link was not up yet;
    // a check of the links is asked for then).
    bool awaitsMoveAnswer(std::uint32_t stream);
    // Quiets a held stream seen linked to a device (see
    // TapStreams::quietWhileHeardElsewhere), also one quieted already: the
    // service may have let it play in the moment between a quiet for a
    // move and the session manager's answer, taking it for an earlier
    // run's quiet of a stream on its hold sink alone.
    void quietLinkedElsewhere(std::uint32_t stream);
    // Quiets stream `n` at its source, or lets it play again at its own
    // level; false when it cannot be asked (see the source).
    bool quietAtSource(const GraphMirror::Object& n, bool quiet);
    // Lets each quieted stream play again once it plays to its hold sink
    // alone, is no longer sent to one, or has gone; quiets again one whose
    // own level was set meanwhile (which undoes a soft mute). One an earlier
    // run, or a tap worker replaced since, left quieted plays again too,
    // each time it is left so.
    void liftQuiets();
    // Lets every quieted stream play again as the keeper stops: at a quit
    // those of the muted applications too, at a stop for the next run not
    // (their workers hold them muted, see keepMutedStreamsQuiet).
    void liftAllQuiets(bool mutedToo);
    // Keeps each stream of an application the user muted (see
    // HoldKeeper::keep) quiet at its source for as long as it is muted, marked
    // as the service's (mutedQuietKey), so that no link the session manager
    // makes as it reads another tool's move carries it before its tap holds
    // it again; once it is unmuted or released its quiet is lifted as any
    // other (see liftQuiets). Before the service has told which
    // applications are muted, those it muted ahead of their taps
    // (HoldKeeper::muteAhead) are quieted and no quiet is lifted: a stream
    // an earlier run marked stays quiet.
    void keepMutedStreamsQuiet();
    // Marks stream `stream` as kept quiet while its application is muted, or
    // takes the mark away.
    void markMutedQuiet(std::uint32_t stream, bool marked);
    // A stream let go at its own level, which keeps it muted from here on:
    // the quiet kept while its application was muted goes, its mark too.
    void liftMutedQuiet(std::uint32_t stream);
    // An own level set on `n` undoes a soft mute: a quieted stream stays so.
    void ownLevelSet(const GraphMirror::Object& n);

    // ---- a tap's part (see TapStreams::quietWhileHeardElsewhere)
    bool quieted(std::uint32_t stream) const { return quieted_.count(stream) != 0; }
    // Lets a quieted stream play again; returns when it was quieted
    // (monotonic ns).
    std::uint64_t lift(const GraphMirror::Object& n);
    // A stream let go plays where it goes: quiet no longer, but for a muted
    // application's, which the service keeps quiet while it is muted (see
    // keepMutedStreamsQuiet).
    void dropQuiet(std::uint32_t stream);
    // Told it plays (its soft mute gone): a later quiet of it is news again.
    void forgetLiftedThatPlay();

    // The mirror's news (see StreamHolds).
    void forget(std::uint32_t id);
    void connectionLost();

private:
    GraphMirror& graph_;
    Host& host_;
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
        // Quieted for a move (see quietForMove): the links that carried it
        // then, until each has gone, and until when it waits for that.
        std::set<std::uint32_t> movedFrom;
        std::uint64_t answerDue = 0;
        // Quieted now, its own level `level`.
        static Quieted from(const VolumeState& level)
        {
            Quieted quiet;
            quiet.level = level;
            quiet.since = monotonicNs();
            return quiet;
        }
    };
    std::map<std::uint32_t, Quieted> quieted_;
    std::set<std::uint32_t> liftedHere_;

    // A quiet this keeper did not set, found on a held stream: since when
    // the stream has played to its hold sink alone (0: not now).
    struct LeftQuiet {
        std::uint64_t onHoldAloneSince = 0;
    };
    // How long a running worker keeps its own quiet at most once the
    // stream plays to its hold sink alone (its wait for the session
    // manager's answer to a move), with room for a loaded machine.
    static constexpr std::uint64_t workersQuietAtMostNs = 1'500'000'000;
    bool leftByAGoneWorker(LeftQuiet& left);
    std::map<std::uint32_t, LeftQuiet> leftQuiets_;
};

} // namespace platform::pipewire
