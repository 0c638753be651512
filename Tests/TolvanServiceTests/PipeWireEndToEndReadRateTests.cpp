// A start of the service slows no player and leaves no application silent.

#include "CountedPlayer.hpp"
#include "PipeWireEndToEnd.hpp"

#include <numeric>

namespace tolvan::test {
namespace {

// The share of its rate a player reads at least in each four seconds. One
// stalled at a start was reported reading 0.2 to 6 % of it for 17 s to
// minutes; a loaded machine runs a player late now and then: beside other
// builds and tests and 6 busy loops (a load of 30 to 40 on 8 cores), pw-cat
// read 13 to 100 % of its rate in a second, 47 % at least in four.
constexpr double readsAtLeast = 0.2;
constexpr int spell = 4;

enum class StartKind { first, afterAStop, afterAKill };

class PipeWireEndToEndReadRate : public PipeWireEndToEnd, public ::testing::WithParamInterface<StartKind> {};

// A start of the service, whatever came before it (none ran: its first
// start; a stop by SIGTERM whose workers waited their 8 s for a next run and
// let their applications go; kill -9, the next run at once), slows no
// application that plays straight to PipeWire: from 3 s after the start on,
// every pw-cat reads its file at its own rate (a fifth of it at least in
// every four seconds), the one the service does not control (a 16 kHz mono
// call) as much as those it does (one turned down to half on its fader, one with an
// equaliser sent to the headphones), beside a muted application; the call
// runs in its device's cycles alone, at the quantum it ran at before the
// start (no node of the service's drives it or changes its quantum). Each
// unmuted one is heard at its level on its device within 3 s of the
// service's first look at the graph, and from then on. Every player and the
// daemon still run at the end.
TEST_P(PipeWireEndToEndReadRate, AStartSlowsNoPlayerAndLeavesNoApplicationSilent)
{
    const StartKind kind = GetParam();
    constexpr double turnedTone = 660, eqTone = 1000, callTone = 520;
    struct Played {
        const char* id;
        std::uint32_t rate, channels;
        double tone;
        const char* device;
    };
    const Played played[] = {{"org.example.Turned", 48000, 2, turnedTone, "speakers"},
        {"org.example.Equalised", 48000, 2, eqTone, "headphones"}, {"org.example.Call", 16000, 1, callTone, "speakers"}};
    std::vector<std::unique_ptr<CountedPlayer>> players;
    for (const Played& p : played) {
        const std::string name = std::string(p.id).substr(std::string(p.id).rfind('.') + 1);
        players.push_back(std::make_unique<CountedPlayer>(home.path(), name, p.rate, p.channels,
            std::vector<std::string>{"--target", p.device, "-P",
                std::string("{ application.id = ") + p.id + " application.name = " + name + " node.name = " + p.id
                    + " }"},
            graph->environment(), p.tone, toneLevel));
    }
    ASSERT_TRUE(settles(*speakers, toneLevel, callTone));
    ASSERT_TRUE(settles(*headphones, toneLevel, eqTone));

    const kelmar::EQ10Settings eqSettings({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -6, true);
    const std::string eqText = eqSettings.toJSON().dump();
    kelmar::ChainSettings chain;
    chain.slots.emplace_back("eq", kelmar::EffectKind::eq10, "EQ", false,
        std::vector<std::uint8_t>(eqText.begin(), eqText.end()));
    const double turnedLevel = toneLevel * 0.25, eqLevel = [&] {
        kelmar::EQ10 eq;
        eq.configure(eqSettings, PipeWireMonitor::rate);
        return toneLevel * eq.preampLinear();
    }();
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{played[0].id, 0.5}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppChain{played[1].id, chain}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{played[1].id, "headphones"}).ok);
    const auto atLevel = [](PipeWireMonitor& monitor, double frequency, double level) {
        return eventually([&] { return std::fabs(monitor.level(frequency, 0.2) - level) < level * 0.15; }, 30.0);
    };
    ASSERT_TRUE(atLevel(*speakers, turnedTone, turnedLevel));
    ASSERT_TRUE(atLevel(*headphones, eqTone, eqLevel));
    ASSERT_TRUE(eventually([&] { return speakers->standsOut(440, 0.5) < toneLevel * 1e-2; }, 20.0));

    switch (kind) {
    case StartKind::first:
        quitService();
        ASSERT_TRUE(settles(*speakers, toneLevel, turnedTone));
        break;
    case StartKind::afterAStop:
        EXPECT_TRUE(service->terminate(30.0));
        service.reset();
        ASSERT_TRUE(eventually([&] {
            for (const Played& p : played)
                if (!tapWorkersWithHome(home.path(), p.id).empty()) return false;
            return tapWorkersWithHome(home.path(), pipeWirePlayer).empty();
        }, 60.0));
        break;
    case StartKind::afterAKill:
        service->kill(SIGKILL);
        service.reset();
        break;
    }
    // Which driver each player runs in, and at what quantum, from here on.
    PipeWireProfiler profiler;
    ASSERT_TRUE(profiler.connected());
    const auto callsQuanta = [&] {
        const auto quanta = profiler.takeQuanta(played[2].id);
        return std::set<std::int64_t>(quanta.begin(), quanta.end());
    };
    std::set<std::int64_t> quantaBefore;
    ASSERT_TRUE(eventually([&] { return !(quantaBefore = callsQuanta()).empty(); }, 10.0));
    for (const Played& p : played) profiler.takeDrivers(p.id);
    const std::string look = "audio: PipeWire";
    const std::size_t looksBefore = logged(look);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(startService());
    ASSERT_TRUE(eventually([&] { return logged(look) > looksBefore; }, 20.0));
    const auto looked = std::chrono::steady_clock::now();
    constexpr int measured = 11;
    std::this_thread::sleep_until(started + std::chrono::seconds(measured) + std::chrono::milliseconds(200));

    for (std::size_t i = 0; i < players.size(); ++i) {
        const auto shares = players[i]->sharePerSecond(started, 3, measured);
        std::ostringstream seconds;
        bool slow = false;
        for (std::size_t second = 0; second < shares.size(); ++second) {
            seconds << " " << std::lround(shares[second] * 100) << "%";
            if (second % spell == spell - 1)
                slow = slow
                    || std::accumulate(shares.begin() + static_cast<std::ptrdiff_t>(second + 1 - spell),
                           shares.begin() + static_cast<std::ptrdiff_t>(second + 1), 0.0) / spell
                        < readsAtLeast;
        }
        EXPECT_FALSE(slow) << played[i].id << " read less than " << readsAtLeast * 100 << " % of its "
                           << players[i]->bytesPerSecond() << " bytes a second in " << spell
                           << " s from 3 s after the start on; in each second:" << seconds.str();
    }
    // The call nobody controls runs in its device's cycle alone, at the
    // quantum it ran at before: none of the service's nodes drives it, nor
    // changes its quantum.
    const auto callsDrivers = profiler.takeDrivers(played[2].id);
    const std::set<std::int64_t> quantaAfter = callsQuanta();
    const auto listed = [](const auto& values) {
        std::ostringstream text;
        for (const auto& value : values) text << " " << value;
        return text.str();
    };
    std::ostringstream drivers;
    for (const auto& [driver, cycles] : callsDrivers) drivers << " " << driver << " (" << cycles << " cycles)";
    EXPECT_TRUE(callsDrivers.size() == 1 && callsDrivers.begin()->first == "speakers")
        << "the call ran in the cycles of" << drivers.str();
    EXPECT_EQ(quantaAfter, quantaBefore) << "the call's quantum was" << listed(quantaBefore) << " before the start, then"
                                         << listed(quantaAfter);
    // Heard at its level on its device within 3 s of the look, and from then
    // on: below half its level for no longer than the hand-over from one
    // worker to the next, which a loaded machine draws out (1.0 to 1.2 s
    // beside 6 busy loops at a load of 30 to 40 on 8 cores; see the limits).
    const auto heardFrom3s = [&](PipeWireMonitor& monitor, double frequency, double level, const char* what) {
        const double span = measured - std::chrono::duration<double>(looked - started).count();
        const auto windows = monitor.toneWindowsAfter(looked, span, frequency, 0.05);
        ASSERT_FALSE(windows.empty()) << what;
        std::optional<double> heardAt;
        double silentFrom = -1, silentFor = 0;
        for (const auto& [at, heard] : windows) {
            if (!heardAt) {
                if (std::fabs(heard - level) < level * 0.25) heardAt = at;
                continue;
            }
            if (heard >= level / 2) {
                silentFrom = -1;
                continue;
            }
            if (silentFrom < 0) silentFrom = at;
            silentFor = std::max(silentFor, at - silentFrom + 0.05);
        }
        EXPECT_TRUE(heardAt && *heardAt <= 3.0) << what << " first heard at its level " << heardAt.value_or(-1)
                                                << " s after the look";
        EXPECT_LE(silentFor, 2.0) << what << " below half its level for this many seconds after it was heard";
    };
    heardFrom3s(*speakers, turnedTone, turnedLevel, "the turned-down application on the speakers");
    heardFrom3s(*headphones, eqTone, eqLevel, "the equalised application on the headphones");
    heardFrom3s(*speakers, callTone, toneLevel, "the call nobody controls on the speakers");

    for (std::size_t i = 0; i < players.size(); ++i)
        EXPECT_TRUE(players[i]->running()) << played[i].id << " " << players[i]->howItEnded().value_or("");
    EXPECT_TRUE(PrivatePipeWire::runs(graph->daemonPID())) << "the PipeWire daemon ended";
    EXPECT_TRUE(tone->running()) << tone->howItEnded().value_or("");
}

INSTANTIATE_TEST_SUITE_P(Starts, PipeWireEndToEndReadRate,
    ::testing::Values(StartKind::first, StartKind::afterAStop, StartKind::afterAKill), [](const auto& info) {
        switch (info.param) {
        case StartKind::first: return "FirstStart";
        case StartKind::afterAStop: return "AfterAStopWhoseWorkersLetGo";
        case StartKind::afterAKill: return "RightAfterAKill";
        }
        return "";
    });

} // namespace
} // namespace tolvan::test
