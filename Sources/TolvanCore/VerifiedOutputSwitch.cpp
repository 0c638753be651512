#include "TolvanCore/VerifiedOutputSwitch.hpp"

#include <memory>
#include <utility>

namespace tolvan {
namespace {

bool confirms(const std::optional<std::string>& read, const std::string& target)
{
    // A read that returns nothing is a mismatch, not a failure of the run.
    return read.has_value() && *read == target;
}

// What an asynchronous run keeps between its steps. Every step holds the run
// through a shared pointer; the caller's closures are dropped as soon as the
// completion has been called, so a step or callback that arrives after the
// end finds nothing to call and does nothing.
template <typename Read>
struct Run {
    std::string target;
    Read currentUID;
    VerifiedOutputSwitch::IsCurrent isCurrent;
    VerifiedOutputSwitch::Schedule schedule;
    VerifiedOutputSwitch::Completion completion;
    bool finished = false;

    // Without a test, nothing cancels the run.
    bool stillWanted() const { return !finished && (!isCurrent || isCurrent()); }

    void finish(bool confirmed)
    {
        if (finished) return;
        finished = true;
        // Take the closures out before calling anything, so a completion
        // that reaches back into the run sees it already ended.
        auto done = std::move(completion);
        currentUID = nullptr;
        isCurrent = nullptr;
        schedule = nullptr;
        if (done) done(confirmed);
    }

    void scheduleStep(VerifiedOutputSwitch::Step step)
    {
        // A copy, so a scheduler that runs the step at once (which may end
        // the run and drop `schedule`) never destroys the closure it is in.
        auto scheduleCopy = schedule;
        if (!scheduleCopy) {
            finish(false);
            return;
        }
        scheduleCopy(std::move(step));
    }
};

using AsyncRun = Run<VerifiedOutputSwitch::CurrentUID>;
using NonblockingRun = Run<VerifiedOutputSwitch::AsyncCurrentUID>;

std::optional<std::string> readNow(AsyncRun& run)
{
    auto read = run.currentUID;
    return read ? read() : std::nullopt;
}

void pollAsync(const std::shared_ptr<AsyncRun>& run, std::int64_t count)
{
    run->scheduleStep([run, count] {
        if (run->finished) return;
        if (!run->stillWanted()) return run->finish(false);
        if (confirms(readNow(*run), run->target)) return run->finish(true);
        if (count - 1 >= 1) return pollAsync(run, count - 1);
        run->finish(false);
    });
}

void pollNonblocking(const std::shared_ptr<NonblockingRun>& run, std::int64_t count)
{
    if (run->finished) return;
    if (!run->stillWanted()) return run->finish(false);
    auto read = run->currentUID;
    if (!read) return run->finish(false);
    read([run, count](std::optional<std::string> uid) {
        if (run->finished) return;
        if (!run->stillWanted()) return run->finish(false);
        if (confirms(uid, run->target)) return run->finish(true);
        if (count < 1) return run->finish(false);
        run->scheduleStep([run, count] { pollNonblocking(run, count - 1); });
    });
}

} // namespace

bool VerifiedOutputSwitch::perform(const std::string& targetUID, std::int64_t attempts, const Request& request,
                                   const CurrentUID& currentUID, const Wait& wait)
{
    if (targetUID.empty() || attempts < 1) return false;
    if (confirms(currentUID(), targetUID)) return true;
    if (!request()) return false;
    if (confirms(currentUID(), targetUID)) return true;
    for (std::int64_t i = 0; i < attempts; ++i) {
        wait();
        if (confirms(currentUID(), targetUID)) return true;
    }
    return false;
}

void VerifiedOutputSwitch::performAsync(const std::string& targetUID, std::int64_t attempts, const Request& request,
                                        CurrentUID currentUID, IsCurrent isCurrent, Schedule schedule,
                                        Completion completion)
{
    auto run = std::make_shared<AsyncRun>();
    run->target = targetUID;
    run->currentUID = std::move(currentUID);
    run->isCurrent = std::move(isCurrent);
    run->schedule = std::move(schedule);
    run->completion = std::move(completion);

    if (targetUID.empty() || attempts < 1) return run->finish(false);
    if (!run->stillWanted()) return run->finish(false);
    if (confirms(readNow(*run), targetUID)) return run->finish(true);
    if (!request || !request()) return run->finish(false);
    if (!run->stillWanted()) return run->finish(false);
    if (confirms(readNow(*run), targetUID)) return run->finish(true);
    pollAsync(run, attempts);
}

void VerifiedOutputSwitch::performNonblocking(const std::string& targetUID, std::int64_t attempts,
                                              const AsyncRequest& request, AsyncCurrentUID currentUID,
                                              IsCurrent isCurrent, Schedule schedule, Completion completion)
{
    auto run = std::make_shared<NonblockingRun>();
    run->target = targetUID;
    run->currentUID = std::move(currentUID);
    run->isCurrent = std::move(isCurrent);
    run->schedule = std::move(schedule);
    run->completion = std::move(completion);

    if (targetUID.empty() || attempts < 1) return run->finish(false);
    if (!run->stillWanted() || !request) return run->finish(false);
    request([run, attempts](bool accepted) {
        if (run->finished) return;
        if (!run->stillWanted() || !accepted) return run->finish(false);
        pollNonblocking(run, attempts);
    });
}

} // namespace tolvan
