#pragma once

// A change of the system's default output, confirmed by reading it back.
//
// Setting the default output can be accepted and still leave the old device
// in place for a while, or never take effect. Each operation here asks for
// the switch and then re-reads the default output until it is the target or
// the attempts run out; success is reported only when a read confirmed the
// target. The operations know nothing of the audio hardware: the request,
// the read, the wait, the scheduler and the "still wanted" test all come from
// the caller, and nothing is kept between calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tolvan {

struct VerifiedOutputSwitch {
    // Asks for the switch; answers whether the request was accepted.
    using Request = std::function<bool()>;
    // Reads the current default output's UID; nothing when it cannot be read.
    using CurrentUID = std::function<std::optional<std::string>()>;
    // Blocks for one polling interval.
    using Wait = std::function<void()>;
    // Whether this switch is still wanted; the only way to cancel a run.
    using IsCurrent = std::function<bool()>;
    using Step = std::function<void()>;
    // Must run the step once, later.
    using Schedule = std::function<void(Step)>;
    using Completion = std::function<void(bool)>;

    // The non-blocking forms hand their answers back through callbacks that
    // the caller calls once, possibly later and on another thread.
    using RequestAnswer = std::function<void(bool accepted)>;
    using AsyncRequest = std::function<void(RequestAnswer)>;
    using ReadAnswer = std::function<void(std::optional<std::string>)>;
    using AsyncCurrentUID = std::function<void(ReadAnswer)>;

    // Blocks the caller. Reads once; when the target is already the default
    // answers true without a request. Otherwise requests, reads again, and
    // then up to `attempts` times waits and reads. An empty target or
    // `attempts` below 1 answers false without calling anything.
    static bool perform(const std::string& targetUID, std::int64_t attempts, const Request& request,
                        const CurrentUID& currentUID, const Wait& wait);

    // Requests and makes the first two reads during the call, then polls up
    // to `attempts` more times through `schedule`. `completion` is called
    // exactly once per run; `isCurrent` is checked before every read and
    // after the request, so a switch no longer wanted ends with false.
    static void performAsync(const std::string& targetUID, std::int64_t attempts, const Request& request,
                             CurrentUID currentUID, IsCurrent isCurrent, Schedule schedule, Completion completion);

    // Like performAsync, but the request and every read answer through
    // callbacks, so no step blocks. The request is always made (there is no
    // read before it); the first read follows an accepted request at once and
    // at most `attempts` further reads follow, each one scheduled step later.
    static void performNonblocking(const std::string& targetUID, std::int64_t attempts, const AsyncRequest& request,
                                   AsyncCurrentUID currentUID, IsCurrent isCurrent, Schedule schedule,
                                   Completion completion);
};

} // namespace tolvan
