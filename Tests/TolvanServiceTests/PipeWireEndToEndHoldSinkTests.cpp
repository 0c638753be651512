// An application's hold sink across the service's starts: the next run
// takes it over and keeps it while the application is under control, and
// no hold sink goes while a stream is sent to it or linked to it. Removing a
// node a playing client is linked to is what the daemon and its clients
// must live through; a client of PipeWire 0.3.65 (and once the daemon) was
// seen to die in the audio converter as it did.

#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

enum class NextStart { rightAfterAKill, afterAStopThatLetGo };

struct HeldAcrossStartsCase {
    const char* name;
    NextStart start;
    bool muted; // else turned down on its fader
    int starts;
};

// An application under control, played by PipeWire's own player from a
// 44.1 kHz file, which the graph (48 kHz) resamples in the player's
// converter, muted or turned down on its fader.
class PipeWireEndToEndHeldPlayer : public PipeWireEndToEnd {
protected:
    static constexpr const char* held = "org.example.Held";
    static constexpr double heldTone = 550;

    std::unique_ptr<PrivatePipeWire::Process> startHeldPlayer(bool muted)
    {
        const auto file = home / "held.wav";
        writeToneWave(file, heldTone, toneLevel, 44100, 2, 1, true);
        auto player = std::make_unique<PrivatePipeWire::Process>(playEndlessly(file, {"--target", "speakers", "-P",
            std::string("{ application.id=") + held + " application.name=Held node.name=tone." + held + " }"}),
            graph->environment(), home / "held.out");
        EXPECT_TRUE(eventually([&] { return !graph->nodeID(std::string("tone.") + held).empty(); }, 20.0));
        EXPECT_TRUE(send(muted ? TolvanRequest(TolvanRequest::SetAppMuted{held, true})
                               : TolvanRequest(TolvanRequest::SetAppVolume{held, 0.5})).ok);
        EXPECT_TRUE(eventually([&] { return engaged(); }, 30.0)) << "not under control";
        return player;
    }
    bool engaged() const
    {
        for (const auto& row : status().apps)
            if (row.id == held) return row.engaged;
        return false;
    }
    // Let go before its player ends: the next test finds the graph's
    // metadata as it was.
    void letGo()
    {
        ASSERT_TRUE(send(TolvanRequest::DisengageApp{held}).ok);
        forgetTargets();
    }
    void forgetTargets()
    {
        const std::string stream = graph->nodeID(std::string("tone.") + held);
        graph->capture("pw-metadata -d " + stream + " target.object");
        graph->capture("pw-metadata -d " + stream + " target.node");
    }
};

class PipeWireEndToEndHeldAcrossStarts : public PipeWireEndToEndHeldPlayer,
                                         public ::testing::WithParamInterface<HeldAcrossStartsCase> {};

// The held player (above) through starts of the service one after another: right after a kill of
// the previous run (which leaves its hold sinks and its workers playing),
// and after a stop without a quit whose workers let their applications go
// 8 s later (which leaves the hold sinks empty). Each next run takes the
// application's hold sink over and keeps it: no hold sink is removed until
// the quit, none while a stream is sent to it, and the player, the
// untouched one beside it and the daemon run on. A next run used to take
// the hold sink over, send the stream there and then remove it while the
// stream was still linked to it; the player died in the converter.
TEST_P(PipeWireEndToEndHeldAcrossStarts, TheNextRunKeepsTheHoldSinkAndEveryPlayerRunsOn)
{
    const HeldAcrossStartsCase& c = GetParam();
    const auto player = startHeldPlayer(c.muted);
    if (HasFailure()) return;
    PipeWireGraphWatch watch;
    const pid_t daemon = graph->daemonPID();
    const auto everyoneRuns = [&] {
        EXPECT_TRUE(player->running()) << "the held application's player " << player->howItEnded().value_or("");
        EXPECT_TRUE(tone->running()) << "the untouched player " << tone->howItEnded().value_or("");
        EXPECT_TRUE(graph->daemonRunning() && graph->daemonPID() == daemon) << "the daemon is gone";
    };

    for (int start = 0; start < c.starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        const std::size_t handedOver = logged("the next run's tap plays it");
        const std::size_t letGo = logged("no service took it over");
        switch (c.start) {
        case NextStart::rightAfterAKill:
            service->kill(SIGKILL);
            service.reset();
            break;
        case NextStart::afterAStopThatLetGo:
            EXPECT_TRUE(service->terminate(30.0));
            service.reset();
            ASSERT_TRUE(eventually([&] { return logged("no service took it over") > letGo; }, 30.0))
                << "the worker did not let its application go";
            break;
        }
        ASSERT_TRUE(startService());
        if (c.start == NextStart::rightAfterAKill) {
            ASSERT_TRUE(eventually([&] { return logged("the next run's tap plays it") > handedOver; }, 60.0))
                << "the old worker did not hand its application over";
        }
        ASSERT_TRUE(eventually([&] { return engaged(); }, 60.0)) << "not under control again";
        ASSERT_NO_FATAL_FAILURE(everyoneRuns());
        if (HasFailure()) return;
    }
    // Under control until the quit, on the one hold sink all along.
    EXPECT_EQ(logged("removing the hold sink"), 0u);
    for (const auto& removal : watch.holdRemovals()) {
        std::string streams;
        for (const std::uint32_t stream : removal.sentThere) streams += " " + std::to_string(stream);
        EXPECT_TRUE(removal.sentThere.empty()) << removal.name << " (node " << removal.id
                                               << ") removed while these streams were sent to it:" << streams;
    }
    everyoneRuns();
    letGo();
}

INSTANTIATE_TEST_SUITE_P(Starts, PipeWireEndToEndHeldAcrossStarts,
    ::testing::Values(HeldAcrossStartsCase{"RightAfterAKillMuted", NextStart::rightAfterAKill, true, 4},
        HeldAcrossStartsCase{"RightAfterAKillTurnedDown", NextStart::rightAfterAKill, false, 4},
        HeldAcrossStartsCase{"AfterAStopThatLetGoMuted", NextStart::afterAStopThatLetGo, true, 2},
        HeldAcrossStartsCase{"AfterAStopThatLetGoTurnedDown", NextStart::afterAStopThatLetGo, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A hold sink no longer wanted (its application let go) stays while anything
// uses it, as the graph shows: a stream still linked to it that the session
// manager has not moved away yet (held still here; the service sends a
// muted application's streams away itself, and reads the release of a
// turned-down one's from its worker through the session manager), or
// another program's link into it. It goes once nothing does, and every player runs on. The
// service used to remove it as soon as it had sent the streams away, under
// the stream still linked to it.
struct InUseCase {
    const char* name;
    bool muted; // else turned down on its fader
    bool anotherProgramsLink; // else the stream itself, with the session manager held still
};

class PipeWireEndToEndHoldInUse : public PipeWireEndToEndHeldPlayer, public ::testing::WithParamInterface<InUseCase> {};

TEST_P(PipeWireEndToEndHoldInUse, AHoldSinkGoesOnlyOnceNothingUsesIt)
{
    const InUseCase& c = GetParam();
    const auto player = startHeldPlayer(c.muted);
    if (HasFailure()) return;
    const std::string hold = holdSinkName();
    ASSERT_FALSE(hold.empty());
    const std::string streamOut = std::string("tone.") + held + ":output_FL";
    const std::string holdIn = hold + ":input_FL";
    ASSERT_TRUE(eventually([&] { return linked(streamOut, holdIn); }, 20.0)) << graphNow();
    // Read from a client connected before the session manager is held
    // still: a new client waits on it for its permissions.
    PipeWireGraphWatch watch;
    const std::string streamNode = std::string("tone.") + held;
    // What uses it: the untouched player linked into it by another
    // program, or its own stream while no session manager moves it away.
    const std::string otherOut = "tone." + std::string(pipeWirePlayer) + ":output_FL";
    HeldStill still{{}, *graph};
    if (c.anotherProgramsLink) {
        graph->capture("pw-link " + otherOut + " " + holdIn);
        ASSERT_TRUE(eventually([&] { return linked(otherOut, holdIn); }, 20.0));
    } else {
        graph->pauseSessionManager(true);
    }
    const std::size_t removed = logged("removing the hold sink"), stayed = logged("stays while");
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{held}).ok);
    ASSERT_TRUE(eventually([&] { return logged("removing the hold sink") > removed || logged("stays while") > stayed; }, 20.0))
        << "the service neither removed nor kept the hold sink";
    const auto holdListed = [&] { return watch.listedNow(hold); };
    EXPECT_TRUE(holdListed()) << "removed while in use";
    EXPECT_EQ(logged("removing the hold sink"), removed);
    if (c.anotherProgramsLink) {
        EXPECT_TRUE(linked(otherOut, holdIn)) << "the other program's link is gone";
        graph->capture("pw-link -d " + otherOut + " " + holdIn);
    } else {
        EXPECT_TRUE(watch.linkedNow(streamNode, hold)) << "the stream was unlinked with the session manager held still";
        graph->pauseSessionManager(false);
    }
    // Unused, it goes; the application plays at its own level where it was.
    EXPECT_TRUE(eventually([&] { return !holdListed(); }, 20.0)) << "it stays unused:\n" << graphNow();
    EXPECT_TRUE(settles(*speakers, toneLevel, heldTone)) << speakers->level(heldTone, 0.2);
    EXPECT_TRUE(player->running()) << "the held application's player " << player->howItEnded().value_or("");
    EXPECT_TRUE(tone->running()) << "the untouched player " << tone->howItEnded().value_or("");
    forgetTargets();
}

INSTANTIATE_TEST_SUITE_P(Uses, PipeWireEndToEndHoldInUse,
    ::testing::Values(InUseCase{"ItsStreamStillLinkedMuted", true, false},
        InUseCase{"AnotherProgramsLinkIntoItMuted", true, true},
        InUseCase{"AnotherProgramsLinkIntoItTurnedDown", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Another client removes the muted Player's hold sink and at once makes a
// node of its own of the same name and kind, on the id the daemon freed
// (`pw-cli destroy`, then `pw-cli create-node adapter {...}` with nothing
// made in between). That node is the other client's: the service never
// takes it for its hold sink, makes its own again (also once the other
// client removes that one too), keeps the Player silent, sends it nowhere
// but to its own, and leaves the other client's node alone at its quit. The keeper used to
// take whatever node was listed on the id its hold sink's proxy had been
// bound to for its own, and removed it as it quit.
TEST_F(PipeWireEndToEnd, ANodeMadeOnTheIdOfARemovedHoldSinkIsAnotherClientsNode)
{
    ASSERT_NO_FATAL_FAILURE(settlePlayer(true, 0));
    const std::string hold = holdSinkName();
    ASSERT_FALSE(hold.empty());
    const std::size_t removedBefore = logged("was removed by another tool");
    const std::size_t madeBefore = logged("making the hold sink");
    std::string taken;
    {
        // Held still, the service reads the removal and the new node in one batch of news.
        HeldStill still{{identityOf(service->pid())}, *graph};
        service->signal(SIGSTOP);
        PrivatePipeWire::Process take({TAKE_ID_CLIENT_PATH, hold, "factory.name=support.null-audio-sink",
            "node.name=" + hold, std::string("media.class=") + platform::pipewire::holdMediaClass,
            std::string(platform::pipewire::privateKey) + "=true", "audio.channels=2", "audio.position=[FL FR]",
            "session.suspend-timeout-seconds=0"}, graph->environment(), home / "take.out");
        ASSERT_EQ(take.wait(20.0), 0);
        std::ifstream said(home / "take.out");
        std::string removed, id, made;
        said >> removed >> id >> made >> taken;
        ASSERT_EQ(id, taken) << "the daemon gave the new node another id than the hold sink's";
    }
    // The node of the keeper's own that it makes again: the newest of that name.
    const auto ownHold = [&] {
        std::istringstream nodes(graph->capture("pw-cli ls Node"));
        std::string id, newest;
        for (std::string line; std::getline(nodes, line);) {
            if (line.rfind("\tid ", 0) == 0) id = line.substr(4, line.find(',') - 4);
            else if (line.find("node.name = \"" + hold + "\"") != std::string::npos && id != taken) newest = id;
        }
        return newest;
    };
    // Made again, and removed by the other client too: the keeper makes it
    // once more, and never takes the other client's node for it.
    for (std::size_t removal = 1; removal <= 2; ++removal) {
        SCOPED_TRACE("removal " + std::to_string(removal));
        ASSERT_TRUE(eventually([&] { return logged("was removed by another tool") >= removedBefore + removal; }, 20.0))
            << "the keeper did not see its hold sink go";
        ASSERT_TRUE(eventually([&] { return logged("making the hold sink") >= madeBefore + removal && !ownHold().empty(); }, 20.0))
            << "the keeper did not make its hold sink again";
        EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0)) << "the muted Player is heard";
        if (removal == 1) graph->capture("pw-cli destroy " + ownHold());
    }
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    const std::string theirs = graph->serialOf(taken);
    EXPECT_FALSE(theirs.empty());
    EXPECT_EQ(graph->capture("pw-metadata " + stream + " target.object").find("value:'" + theirs + "'"), std::string::npos)
        << "the Player was sent to the other client's node";
    EXPECT_TRUE(tone->running()) << "the Player " << tone->howItEnded().value_or("");
    stopService();
    const std::string info = graph->capture("pw-cli info " + taken);
    EXPECT_NE(info.find("node.name = \"" + hold + "\""), std::string::npos)
        << "the other client's node was removed at the quit";
    graph->capture("pw-cli destroy " + taken);
}

} // namespace
} // namespace tolvan::test
