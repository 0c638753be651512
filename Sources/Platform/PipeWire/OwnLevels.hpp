#pragma once

// The streams' own levels (their channel volumes and mute, which the
// desktop's mixers show): an application held at its level in Tolvan
// through them while no tap of it plays it (from the first look at the
// graph until its tap is there, or let go by a worker with no service
// left), each set level marked in the "default" metadata (ownLevelKey) with
// the level before, which is set back once its tap plays the stream or it
// is let go. Read and changed with the loop lock held.

#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/StreamOwners.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {

// A stream's own level: the gain of its channel volumes, and its mute.
struct OwnLevel {
    float volume = 1.0f;
    bool muted = false;
};

// The levels a mark of ours holds (see ownLevelKey). The level set is the
// gain of a fader in Tolvan, never above unity. The level before is what
// the stream told of its channel volumes, within the range a stream states
// for them (PipeWire's converter: 0 to 10, 215 % in the desktop's mixers);
// one sent more (PipeWire 0.3.65 takes 20 from `pactl`) is marked with 10
// (see OwnLevels::setOwnLevel).
inline constexpr float ownLevelMostSet = 1.0f;
inline constexpr float ownLevelMostBefore = 10.0f;
inline constexpr std::size_t ownLevelMostChannels = 64;

// A stream's mark as a process of ours writes it: the level set, and the
// level before, one volume a channel.
struct OwnLevelMark {
    OwnLevel set;
    std::vector<float> before;
    bool mutedBefore = false;
};

// The mark in `text` of a stream of `channels` channels (0: not told yet),
// when it is one a process of ours could have written: JSON of exactly
// {"set": {"volume", "mute"}, "before": {"volumes", "mute"}}, each volume a
// finite number within its bound, at least one volume before and no more
// than the stream has channels, each mute a boolean. Anything else any client may write under that key is
// no mark of ours: nothing, and `refusal` says why.
std::optional<OwnLevelMark> parseOwnLevelMark(const std::string& text, std::size_t channels, std::string& refusal);

// The mark on `subject` in the "default" metadata, when there is one a
// process of ours could have written: on another client's output stream
// (never a device, nor a node of the service or its workers), of a level
// it could have set (see parseOwnLevelMark). Nothing otherwise, and
// `refusal` says why when a mark is there.
std::optional<OwnLevelMark> ownLevelMark(const GraphMirror& graph, std::uint32_t subject, std::string& refusal);

class OwnLevels {
public:
    // An application held from the first look (see
    // StreamHolds::holdFromTheStart) at its level in Tolvan.
    struct StartHold {
        std::string bundleID;
        OwnLevel level;
        bool tapOnly = false;
        std::string device;
    };

    // What it asks of the rest of the holds.
    class Host {
    public:
        virtual void log(const std::string& line) const = 0;
        // The applications held from the first look, by the name of the tap to come.
        virtual const std::map<std::string, StartHold>& heldFromTheStart() const = 0;
        // An own level set on `n` undoes a soft mute: a quieted stream stays so.
        virtual void ownLevelSet(const GraphMirror::Object& n) = 0;
        // Lets a stream kept quiet while its application is muted play at
        // its own level, its mark gone (see QuietStreams::liftMutedQuiet).
        virtual void liftMutedQuiet(std::uint32_t stream) = 0;

    protected:
        ~Host() = default;
    };

    OwnLevels(GraphMirror& graph, const StreamOwners& owners, Host& host);
    OwnLevels(const OwnLevels&) = delete;
    OwnLevels& operator=(const OwnLevels&) = delete;

    // Each stream the tap holds plays at `level` through its own level
    // once it is let go (see StreamHolds::keepLevelAsLetGo).
    void keepLevelAsLetGo(const TapScope& tap, OwnLevel level);
    // Each stream of the application `bundleID`, which no tap plays (its
    // worker was still starting as the service stopped), plays at `level`
    // through its own level from now on, also one held at another from the
    // first look, as a worker lets its application go.
    void letGoUnplayed(const std::string& bundleID, OwnLevel level);
    // Has each stream of an application held from the first look (see
    // StreamHolds::holdFromTheStart) play at its application's level.
    void holdTheStartsStreams();
    // Sets a stream's own level (see ownLevelKey) and marks it with what it
    // was; false while its level is not known yet, or when it carries a mark
    // already (its level before is that one's), unless `overMark`: then one
    // marked at another level is set to this one, its level before kept.
    bool setOwnLevel(std::uint32_t stream, OwnLevel level, bool overMark = false);
    // Whether every stream given its own level by this process plays at it
    // now, or has gone.
    bool levelsApplied();
    // Sets back the own level of each marked stream that its tap plays now
    // (on a hold sink a tap of ours reads, and linked nowhere else), unless
    // someone changed it since it was set; the mark goes either way.
    void restoreOwnLevels();
    // Sets back the own level of each marked stream of the application
    // `bundleID` (held from the first look, see
    // StreamHolds::holdFromTheStart, or until its tap played it), let go.
    void restoreStartLevels(const std::string& bundleID);
    // Sets a marked stream's own level back (see restoreOwnLevels), `held`
    // by its tap or let go; the mark goes.
    void restoreOwnLevel(std::uint32_t stream, bool held);
    // A stream's own level as it stands (see QuietStreams::Host).
    VolumeState ownLevelInForce(const GraphMirror::Object& n);
    // The mark of ours on `subject` (see ownLevelMark); one that is none is
    // said once, and never acted on.
    std::optional<OwnLevelMark> markOn(std::uint32_t subject);

    // The mirror's news (see StreamHolds).
    void forget(std::uint32_t id);
    void connectionLost();

private:
    // One stream let go at `level` through its own level (see
    // keepLevelAsLetGo); `how` says in the log how it came to be.
    void letGoAt(std::uint32_t stream, OwnLevel level, bool overMark, const std::string& how);
    // Whether the stream is heard on the device named `device` alone (a
    // hold sink or a reader of it aside): where it is linked to, or before
    // it is linked, where it is sent (its target, else the default output).
    bool heardOnlyOn(const GraphMirror::Object& stream, const std::string& device) const;

    GraphMirror& graph_;
    const StreamOwners& owners_;
    Host& host_;
    // The own levels set (see setOwnLevel) whose stream has not said yet
    // that it plays at them (its client applies them, and the daemon tells
    // of its new level), by stream.
    std::map<std::uint32_t, OwnLevel> levelsSent_;
    // The streams given their level from the first look (see
    // holdTheStartsStreams), and whether each was held silent: a level is
    // set once a stream, and one held at its level is held silent instead
    // once it is heard on a device other than its own.
    std::map<std::uint32_t, bool> startLevelsSet_;
    // The own level this process set last on each stream (see setOwnLevel,
    // restoreOwnLevel), and the stream's level as it was told before:
    // until it tells of another, the stream plays at the one sent.
    struct LevelSent {
        VolumeState sent, before;
    };
    std::map<std::uint32_t, LevelSent> levelInFlight_;
    // The marks that are none of ours, as last said, by subject.
    std::map<std::uint32_t, std::string> refusedMarks_;
};

} // namespace platform::pipewire
