#include "Platform/PipeWire/StreamHolds.hpp"

namespace platform::pipewire {

StreamHolds::StreamHolds(GraphMirror& graph, std::function<void(const std::string&)> log, const StreamOwners& owners,
    std::function<void()> moveMarked)
    : graph_(graph), log_(std::move(log)), moveMarked_(std::move(moveMarked)), owners_(owners),
      targets_(graph, owners, *this), quiet_(graph, *this),
      levels_(graph, owners, *this), taps_(graph, owners, *this), keeper_(graph, owners, *this)
{
}

// Hold sinks outlive their keeper's connection (object.linger), so the
// streams they hold stay where they are when the keeper is killed or stops
// without a quit (leaveForTheNextRun), the workers playing on; the next
// keeper takes them over. A quit removes them (endHolds).
//
// A pass is a list of steps run in order, each one concern of the holds.
void StreamHolds::reconcile()
{
    // A keeper that stops holds nothing, and makes no hold sink, again.
    if (keeper_.ended()) return;
    HoldKeeper::WantedHolds wanted;
    keeper_.readRecord();
    keeper_.learnOwnHolds();
    keeper_.readNodes(wanted);
    keeper_.forgetRemovedHolds();
    keeper_.writeRecord();
    // Before the first reads are done, a stream may be sent to a hold sink
    // that the metadata has not said so of yet.
    if (!settled) return;
    keeper_.holdNewStreams();
    targets_.sendBackStrayStreams();
    targets_.hearMissedSendBacks();
    targets_.followTheDefaultAskedFor();
    targets_.retarget();
    keeper_.wantHoldsStreamsAreSentTo(wanted);
    keeper_.wantKeptHolds(wanted);
    keeper_.wantSilencingHolds(wanted);
    keeper_.wantHeldFromTheStartHolds(wanted);
    keeper_.wantPreparedHolds(wanted);
    keeper_.removeUnwantedHolds(wanted);
    keeper_.makeWantedHolds(wanted);
    keeper_.sendSilencedStreams();
    levels_.holdTheStartsStreams();
    levels_.restoreOwnLevels();
    keeper_.startWaitingStreams();
    quiet_.keepMutedStreamsQuiet();
    quiet_.liftQuiets();
}

void StreamHolds::keepLevelAsLetGo(const TapScope& tap, OwnLevel level)
{
    taps_.keepMovesAsLetGo();
    levels_.keepLevelAsLetGo(tap, level);
}

// ---- the mirror's news ----------------------------------------------------------------

void StreamHolds::forget(std::uint32_t id)
{
    keeper_.forget(id);
    taps_.forget(id);
    targets_.forget(id);
    levels_.forget(id);
    quiet_.forget(id);
}

void StreamHolds::defaultsCleared()
{
    taps_.defaultsCleared();
    keeper_.defaultsCleared();
}

void StreamHolds::connectionLost()
{
    defaultsCleared();
    taps_.connectionLost();
    targets_.connectionLost();
    keeper_.connectionLost();
    quiet_.connectionLost();
    levels_.connectionLost();
    settled = false;
}

} // namespace platform::pipewire
