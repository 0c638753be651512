#pragma once

// What the application can truly say of the applications the service
// controlled, while the service does not answer or has just come back.
//
// A service that ends without a quit (a restart, an upgrade, a stop of its
// unit, a crash) leaves its tap workers holding their applications as set,
// muted ones muted, until a next run's workers take them over: for 8 s from
// its end, or until 8 s after a next run's start when one begins by then
// (ServiceRun::successionSeconds). Only then are they let go to the
// system's normal audio path, a muted one still muted there. The
// application sees none of this itself: it knows when the service last
// answered and what it controlled then, and which run the service's lock
// names. So it says the applications are held only while they surely are:
// for 8 s from the last answer, or from the start of a next run that began
// within them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tolvan {

struct TolvanStatus;

class ServicePresence {
public:
    enum class State {
        // The service answers, and its status says what is true.
        answering,
        // A next run has begun: the last run's workers hold its
        // applications as set until that run takes them over.
        restarting,
        // No run answers, nor has one begun since: the last run's workers
        // hold its applications as set for a few seconds more.
        holding,
        // Nothing holds them: the service is gone.
        gone,
    };

    // A run of the service, as its lock names it: its process, its program
    // and when it started, on the client's clock.
    struct Run {
        std::int32_t pid = 0;
        std::filesystem::path program;
        double startedAt = 0;
    };

    // A status came at `now`, while the lock named `run`.
    void answered(double now, const TolvanStatus& status, const std::optional<Run>& run);
    // A status was asked for and none came, while the lock named `run`.
    void unanswered(const std::optional<Run>& run);

    State state(double now) const;
    // Whether an application the service held muted was among those it
    // held when it went: let go, such an application stays muted where the
    // system's mixers can unmute it.
    bool heldMuted() const { return lost_ && lost_->anyMuted; }

private:
    // What the service held when it was lost.
    struct Loss {
        double lastAnswerAt = 0;
        std::set<std::string> held;
        bool anyMuted = false;
        // The run that answered last then, and a next run's start.
        std::optional<Run> run;
        std::optional<double> nextRunAt;
    };

    void lose();
    void noteRun(const std::optional<Run>& run);
    double holdEnds() const;

    bool answering_ = false;
    std::optional<double> lastAnswerAt_;
    std::optional<Run> answeringRun_;
    // Under control in the last status, and whether any of them muted.
    std::set<std::string> controlled_;
    bool controlledMuted_ = false;
    std::optional<Loss> lost_;
};

} // namespace tolvan
