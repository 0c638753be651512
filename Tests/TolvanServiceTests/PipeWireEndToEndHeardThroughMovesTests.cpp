// A turned-down application that another tool moves over and over is heard
// at its level on the device it was sent to after each move.

#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

// A count a manual trial sets in the environment, else `fallback`.
int heardTrialCount(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 && value <= 100000 ? static_cast<int>(value) : fallback;
}

// Busy loops beside the test: processes of its own, ended by their ids
// however the test ends.
struct Spinners {
    explicit Spinners(int count)
    {
        for (int i = 0; i < count; ++i)
            loops.push_back(std::make_unique<SpawnedProcess>(
                std::vector<std::string>{"sh", "-c", "while :; do :; done"}, std::vector<std::string>{}, "/dev/null"));
    }
    std::vector<std::unique_ptr<SpawnedProcess>> loops;
};

// A tap worker quiets a held stream at its source while the stream is
// linked to a device (as the session manager links it while it reads
// another tool's move), and lets it play again once its hold sink alone
// carries it. A worker that can no longer do so (replaced meanwhile, as a
// move followed at once replaces it before the session manager has linked
// the stream back, or ended) leaves the quiet on, and its replacement
// lifts only the quiets it set itself. The service lifts such a leftover
// quiet: each time, not only the first time it finds one on that stream,
// else the application was heard on no device from the second time on
// until the next move (about 50 s over 15 moves by `pw-metadata`, its tap
// rebuilt as deaf five times meanwhile, none of which could lift the
// quiet). Made certain here: the worker is held still from its quiet on,
// the link goes, a choice of another device in Tolvan replaces it, and it
// ends without going on. Each time the application is heard at its level
// on its new device within 3 s of its replacement playing.
TEST_F(PipeWireEndToEnd, AQuietAWorkerLeftIsLiftedEachTime)
{
    const double level = toneLevel * 0.25;
    ASSERT_NO_FATAL_FAILURE(settlePlayer(false, level));
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    const std::string out = "tone." + std::string(pipeWirePlayer) + ":output_";
    std::string at = "speakers";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string other = at == "speakers" ? "headphones" : "speakers";
        std::vector<pid_t> workers;
        ASSERT_TRUE(eventually([&] { return (workers = tapWorkersOf(service->pid(), pipeWirePlayer)).size() == 1; }, 20.0));
        const pid_t worker = workers.front();
        const ProcessIdentity heldWorker = identityOf(worker); // as it is found: it may end, and its id be reused
        ASSERT_TRUE(eventually([&] { return logged("tolvan: tap worker " + std::to_string(worker) + " played") != 0; }, 20.0));
        // Linked to the other device by another program, as the session
        // manager links it reading a move: quieted by its worker.
        const std::string quieted = "held stream " + stream + " was linked to " + other + "; quiet at its source";
        const std::size_t before = logged(quieted);
        for (const char* channel : {"FL", "FR"}) graph->capture("pw-link " + out + channel + " " + other + ":playback_" + channel);
        ASSERT_TRUE(eventually([&] { return logged(quieted) > before; }, 20.0)) << "its worker never quieted it";
        {
            HeldStill still{{heldWorker}, *graph};
            signalIfStill(heldWorker, SIGSTOP);
            for (const char* channel : {"FL", "FR"})
                graph->capture("pw-link -d " + out + channel + " " + other + ":playback_" + channel);
            // Replaced while it is held still: it plays to the other device in Tolvan.
            ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, other}).ok);
            ASSERT_TRUE(eventually([&] {
                for (const pid_t next : tapWorkersOf(service->pid(), pipeWirePlayer))
                    if (next != worker && logged("tolvan: tap worker " + std::to_string(next) + " played") != 0) return true;
                return false;
            }, 20.0)) << "never replaced";
            // It ends without going on: nothing of it lifts its quiet.
            signalIfStill(heldWorker, SIGKILL);
        }
        const auto replaced = std::chrono::steady_clock::now();
        PipeWireMonitor& there = other == "speakers" ? *speakers : *headphones;
        const auto heard = there.firstWindowAtLeast(replaced, level * std::pow(10.0, -3.0 / 20), 3.0, 0.01,
            PipeWireMonitor::Measure::tone);
        std::optional<std::string> issue;
        for (const auto& row : status().apps)
            if (row.id == pipeWirePlayer) issue = row.controlIssue;
        EXPECT_TRUE(heard) << "not heard on the " << other << " within 3 s of its replacement; its row says: "
                           << issue.value_or("nothing amiss");
        at = other;
        ASSERT_TRUE(tone->running());
    }
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
}

// A quiet at the source that the service did not set, on a held stream
// whose tap worker runs, is that worker's own: it quiets the stream from
// the moment it hears another tool's move until the session manager has
// answered it, the stream on its hold sink alone meanwhile, and lets it
// play itself. The service lifted such a quiet at once, taking it for one a
// replaced worker left, and the session manager's link to the device the
// move named carried the stream a moment later, unprocessed (an application
// in a locked lane heard at full level on the device its lane forbids).
// Here the quiet is set by another client, which no worker lifts: the
// service leaves it for longer than a running worker keeps one, then lets
// the stream play again.
TEST_F(PipeWireEndToEnd, AQuietOfARunningWorkersHeldStreamIsLeftToItAWhile)
{
    const double level = toneLevel * 0.25;
    ASSERT_NO_FATAL_FAILURE(settlePlayer(false, level));
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    const std::string lifted = "pipewire: stream " + stream + " was left quieted at its source";
    const std::size_t before = logged(lifted);
    graph->capture("pw-cli set-param " + stream + " Props '{ softMute: true }'");
    const auto set = std::chrono::steady_clock::now();
    // Quiet: what the tap reads of it goes.
    ASSERT_TRUE(eventually([&] { return speakers->rms(0.1) < level / 10; }, 5.0)) << "never quiet: lifted at once, or the quiet never took";
    while (std::chrono::steady_clock::now() - set < std::chrono::milliseconds(1000)) {
        ASSERT_EQ(logged(lifted), before) << "lifted while its worker runs";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(eventually([&] { return logged(lifted) > before; }, 5.0)) << "never lifted";
    EXPECT_TRUE(settles(*speakers, level));
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
}

// The same through moves by `pw-metadata` with "target.object" by a
// device's serial or name, one after another between three devices, as
// the user makes them: after each, the application is heard at its level
// on its new device within 3 s. Where it was heard on no device is read in
// 10 ms windows of every device's monitor and reported. Three moves in an
// ordinary run; a manual trial asks for more, beside busy loops, through
// the environment: TOLVAN_TRIAL_MOVES=15 TOLVAN_TRIAL_BUSY_LOOPS=6.
TEST_F(PipeWireEndToEnd, ATurnedDownApplicationMovedOverAndOverIsHeardOnItsDevice)
{
    const int moves = heardTrialCount("TOLVAN_TRIAL_MOVES", 3);
    if (graph->nodeID("desk").empty()) {
        ASSERT_TRUE(graph->addSink("desk", "Desk"));
    }
    PipeWireMonitor desk("desk");
    const double level = toneLevel * 0.25;
    ASSERT_NO_FATAL_FAILURE(settlePlayer(false, level));
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    const Spinners busy(heardTrialCount("TOLVAN_TRIAL_BUSY_LOOPS", 0));
    const std::map<std::string, PipeWireMonitor*> devices{
        {"speakers", speakers.get()}, {"headphones", headphones.get()}, {"desk", &desk}};
    const char* order[] = {"headphones", "desk", "speakers"};
    // Heard: the tone at its level less 3 dB, in a 10 ms window.
    const double heardAt = level * std::pow(10.0, -3.0 / 20);
    constexpr double within = 3.0;
    constexpr double span = 4.0;
    constexpr double slot = 0.01;
    double silentInAll = 0, longestInAll = 0;
    for (int move = 0; move < moves; ++move) {
        const std::string to = order[move % std::size(order)];
        const bool bySerial = move % 2 == 0;
        SCOPED_TRACE("move " + std::to_string(move) + " to the " + to + (bySerial ? " by serial" : " by name"));
        const auto launched = std::chrono::steady_clock::now();
        graph->capture("pw-metadata " + stream + " target.object " + (bySerial ? graph->serialOf(to) : to));
        std::vector<bool> heard(static_cast<std::size_t>(span / slot), false);
        std::optional<double> onItsDevice;
        for (const auto& [name, monitor] : devices)
            for (const auto& [offset, amplitude] : monitor->toneWindowsAfter(launched, span, 440, slot)) {
                if (amplitude < heardAt) continue;
                heard[std::min(heard.size() - 1, static_cast<std::size_t>(offset / slot))] = true;
                if (name == to && !onItsDevice) onItsDevice = offset;
            }
        // From the move on: how long it was on no device, and the longest stretch.
        std::size_t silent = 0, run = 0, longest = 0;
        for (const bool on : heard) {
            run = on ? 0 : run + 1;
            silent += on ? 0 : 1;
            longest = std::max(longest, run);
        }
        silentInAll += static_cast<double>(silent) * slot;
        longestInAll = std::max(longestInAll, static_cast<double>(longest) * slot);
        std::cerr << "move " << move << " to the " << to << ": heard there after " << onItsDevice.value_or(-1)
                  << " s; on no device " << static_cast<double>(silent) * slot << " s of " << span
                  << " s, at most " << static_cast<double>(longest) * slot << " s in a row\n";
        EXPECT_TRUE(onItsDevice && *onItsDevice <= within)
            << "not heard on the " << to << " within " << within << " s of the move: " << onItsDevice.value_or(-1);
        ASSERT_TRUE(tone->running());
    }
    std::cerr << moves << " moves: on no device " << silentInAll << " s of " << moves * span << " s, at most "
              << longestInAll << " s in a row\n";
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
    // The graph is shared: the next test finds only its own devices.
    EXPECT_TRUE(graph->removeSink("desk"));
}

} // namespace
} // namespace tolvan::test
