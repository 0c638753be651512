#include "TolvanAppModel/ServicePresence.hpp"

#include "TolvanCore/ServiceRun.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <algorithm>
#include <utility>

namespace tolvan {

namespace {

// `run` is another run of the program `known` was, as the lock names them.
bool anotherRun(const std::optional<ServicePresence::Run>& known, const std::optional<ServicePresence::Run>& run)
{
    return known && run && known->program == run->program && known->pid != run->pid;
}

bool sameRun(const std::optional<ServicePresence::Run>& known, const std::optional<ServicePresence::Run>& run)
{
    return known && run && known->program == run->program && known->pid == run->pid;
}

} // namespace

void ServicePresence::answered(double now, const TolvanStatus& status, const std::optional<Run>& run)
{
    std::set<std::string> controlled;
    bool muted = false;
    for (const auto& app : status.apps) {
        if (!app.engaged) continue;
        controlled.insert(app.id);
        muted = muted || app.muted;
    }
    // 1. Another run answers than the one that answered last: that one
    //    ended between two looks, its workers holding what it controlled.
    if (answering_ && anotherRun(answeringRun_, run)) lose();
    answering_ = true;
    noteRun(run);
    // 2. The run that was lost answers again: it was slow, not gone.
    if (lost_ && sameRun(lost_->run, run)) lost_.reset();
    lastAnswerAt_ = now;
    answeringRun_ = run;
    controlled_ = std::move(controlled);
    controlledMuted_ = muted;
    // 3. This run controls everything held, or the workers let go by now.
    if (lost_ && (std::includes(controlled_.begin(), controlled_.end(), lost_->held.begin(), lost_->held.end())
                  || now >= holdEnds()))
        lost_.reset();
}

void ServicePresence::unanswered(const std::optional<Run>& run)
{
    if (std::exchange(answering_, false)) lose();
    noteRun(run);
}

// The service stopped answering: what it controlled at its last answer is
// held by its workers. A run lost while it took over another's adds its own.
void ServicePresence::lose()
{
    if (!lastAnswerAt_) return;
    if (lost_) {
        lost_->held.insert(controlled_.begin(), controlled_.end());
        lost_->anyMuted = lost_->anyMuted || controlledMuted_;
        return;
    }
    lost_ = Loss{*lastAnswerAt_, controlled_, controlledMuted_, answeringRun_, std::nullopt};
}

// A next run named by the lock once the service was lost: the workers wait
// for it from its start.
void ServicePresence::noteRun(const std::optional<Run>& run)
{
    if (!lost_ || lost_->nextRunAt || !anotherRun(lost_->run, run)) return;
    lost_->nextRunAt = run->startedAt;
}

// The service ended after its last answer; its workers hold what it
// controlled for as long from its end, or from a next run's start when one
// began by then. Counted from the last answer, what is said is never more.
double ServicePresence::holdEnds() const
{
    const double ends = lost_->lastAnswerAt + ServiceRun::successionSeconds;
    if (lost_->nextRunAt && *lost_->nextRunAt < ends) return std::max(ends, *lost_->nextRunAt + ServiceRun::successionSeconds);
    return ends;
}

// What is true at `now`, decided in order.
ServicePresence::State ServicePresence::state(double now) const
{
    const State settled = answering_ ? State::answering : State::gone;
    // 1. Never lost since the last answer (or never answered): the status
    //    says what is true, or nothing answers.
    if (!lost_) return settled;
    // 2. Nothing was under control when it was lost, or its workers have
    //    let their applications go by now.
    if (lost_->held.empty() || now >= holdEnds()) return settled;
    // 3. A next run answers, or has begun: it takes them over.
    if (answering_ || lost_->nextRunAt) return State::restarting;
    // 4. Else the last run's workers hold them a few seconds more.
    return State::holding;
}

} // namespace tolvan
