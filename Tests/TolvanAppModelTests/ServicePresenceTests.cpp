// What the application says of the apps the service controlled while it
// does not answer, or has just come back, against how a service goes and
// comes back: each case a run of statuses asked for (answered or not, with
// the run the service's lock named then) and what is true after each.

#include "TolvanAppModel/ServicePresence.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvan {
namespace {

using State = ServicePresence::State;

// One status asked for, `at` seconds after the first.
struct Look {
    double at;
    // The apps under control in its answer; none: no answer came.
    std::optional<std::vector<std::string>> controlled;
    // The run the lock named (0: none), and when it started.
    std::int32_t runPID;
    double runStartedAt;
    State expected;
};

struct PresenceCase {
    const char* name;
    std::vector<Look> looks;
    // Whether an app it held muted was among those it held when it went.
    bool heldMuted;
};

void PrintTo(const PresenceCase& c, std::ostream* out) { *out << c.name; }

class ServicePresenceTest : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(ServicePresenceTest, saysTheAppsAreHeldOnlyWhileTheyAre)
{
    const PresenceCase& c = GetParam();
    ServicePresence presence;
    const double base = 5000;
    for (std::size_t index = 0; index < c.looks.size(); ++index) {
        const Look& look = c.looks[index];
        SCOPED_TRACE("look " + std::to_string(index + 1) + " at " + std::to_string(look.at));
        std::optional<ServicePresence::Run> run;
        if (look.runPID != 0) run = ServicePresence::Run{look.runPID, "/usr/libexec/tolvan/TolvanService", base + look.runStartedAt};
        if (look.controlled) {
            TolvanStatus status;
            for (const auto& id : *look.controlled) {
                AppLiveStatus app;
                app.id = id;
                app.engaged = true;
                app.muted = id == "muted";
                status.apps.push_back(app);
            }
            AppLiveStatus direct;
            direct.id = "direct";
            status.apps.push_back(direct);
            presence.answered(base + look.at, status, run);
        } else {
            presence.unanswered(run);
        }
        EXPECT_EQ(presence.state(base + look.at), look.expected);
    }
    EXPECT_EQ(presence.heldMuted(), c.heldMuted);
}

using Apps = std::vector<std::string>;
const auto none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(Cases, ServicePresenceTest, ::testing::Values(
    // Restarted by its unit: the run stopping still named, then none, then
    // the next one, whose status controls nothing until its workers have
    // taken the apps over.
    PresenceCase{"restartedByItsUnit", {
        {0, Apps{"muted", "music"}, 100, -60, State::answering},
        {0.25, none, 100, -60, State::holding},
        {0.5, none, 0, 0, State::holding},
        {1.0, none, 200, 0.8, State::restarting},
        {1.5, Apps{}, 200, 0.8, State::restarting},
        {3.0, Apps{"muted"}, 200, 0.8, State::restarting},
        {3.25, Apps{"muted", "music"}, 200, 0.8, State::answering},
        {3.5, Apps{"muted", "music"}, 200, 0.8, State::answering}}, false},
    // Restarted between two statuses: the next run answers at once.
    PresenceCase{"restartedBetweenTwoLooks", {
        {0, Apps{"music"}, 100, -60, State::answering},
        {0.25, Apps{}, 200, 0.1, State::restarting},
        {2.0, Apps{"music"}, 200, 0.1, State::answering}}, false},
    // Stopped for good: held while its workers hold them, then gone.
    PresenceCase{"stoppedForGood", {
        {0, Apps{"muted", "music"}, 100, -60, State::answering},
        {0.25, none, 0, 0, State::holding},
        {7.9, none, 0, 0, State::holding},
        {8.0, none, 0, 0, State::gone},
        {30, none, 0, 0, State::gone}}, true},
    // Crashed, and started again by its supervisor a second later, slow to
    // take over: the workers wait for the next run from its start.
    PresenceCase{"crashedAndStartedAgainSlowly", {
        {0, Apps{"music"}, 100, -60, State::answering},
        {0.3, none, 0, 0, State::holding},
        {1.3, none, 200, 1.2, State::restarting},
        {8.5, none, 200, 1.2, State::restarting},
        {9.0, Apps{}, 200, 1.2, State::restarting},
        {9.25, Apps{}, 200, 1.2, State::answering}}, false},
    // A next run that began after the workers let go finds nothing held.
    PresenceCase{"startedAgainAfterTheWorkersLetGo", {
        {0, Apps{"music"}, 100, -60, State::answering},
        {1.0, none, 0, 0, State::holding},
        {8.5, none, 200, 8.4, State::gone},
        {9.0, Apps{}, 200, 8.4, State::answering}}, false},
    // Nothing was under control: nothing is held.
    PresenceCase{"nothingUnderControl", {
        {0, Apps{}, 100, -60, State::answering},
        {0.25, none, 0, 0, State::gone},
        {1.0, Apps{}, 200, 0.9, State::answering}}, false},
    // The same run answers again after a status that did not come in time.
    PresenceCase{"slowNotGone", {
        {0, Apps{"music"}, 100, -60, State::answering},
        {0.25, none, 100, -60, State::holding},
        {0.5, Apps{"music"}, 100, -60, State::answering}}, false},
    // No lock to read: held for as long after the last answer.
    PresenceCase{"noLockNamed", {
        {0, Apps{"music"}, 0, 0, State::answering},
        {0.5, none, 0, 0, State::holding},
        {2.0, Apps{}, 0, 0, State::restarting},
        {8.0, Apps{}, 0, 0, State::answering}}, false},
    // Never answered since the application started.
    PresenceCase{"neverAnswered", {
        {0, none, 0, 0, State::gone},
        {0.5, none, 200, 0.4, State::gone}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan
