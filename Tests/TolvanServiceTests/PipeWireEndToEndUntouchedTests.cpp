// Applications nobody controls are never touched: the service's first start
// leaves every stream it does not control playing as it played.

#include "CountedPlayer.hpp"
#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

struct UntouchedStream {
    const char* id;
    std::uint32_t rate;
    std::uint32_t channels;
    const char* role;
    const char* device;
};

// A call at 16 kHz, as the desktop's call applications play, and others of
// the rates, roles and channel counts players ask for, beside the fixture's
// tone client (48 kHz, the quantum of 256 frames desktop applications ask
// for) on the speakers and on the headphones. Not the alert sounds' roles:
// the service sends those to the device chosen for them.
constexpr UntouchedStream untouchedStreams[] = {
    {"org.example.Call", 16000, 1, "Communication", "speakers"},
    {"org.example.Phone", 8000, 1, "Phone", "headphones"},
    {"org.example.Radio", 22050, 1, "Music", "headphones"},
    {"org.example.Music", 44100, 2, "Music", "speakers"},
    {"org.example.Game", 32000, 2, "Game", "headphones"},
    {"org.example.Film", 48000, 6, "Movie", "speakers"},
};

// Each player reads at least this share of its rate over a window once it
// plays (a loaded machine runs a player late now and then; a stalled one
// reads nothing).
constexpr double playsAtItsRate = 0.7;
constexpr double window = 3.0;

// Each link `pw-link -l` lists, as "output port -> input port".
std::set<std::string> linkPairs(const std::string& listing)
{
    std::set<std::string> pairs;
    std::istringstream lines(listing);
    std::string port;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  |-> ", 0) == 0) pairs.insert(port + " -> " + line.substr(6));
        else if (line.rfind("  |<- ", 0) != 0) port = line;
    }
    return pairs;
}

class PipeWireEndToEndFirstStart : public PipeWireEndToEnd {
protected:
    PipeWireEndToEndFirstStart() { startsTheServiceFirst = false; }
};

// The service's first start (no saved settings, no earlier run) with
// applications nobody controls playing, followed by what the desktop
// application asks as it opens for the first time (the status every quarter
// second, the installed applications and the saved configurations): every
// stream of theirs is still read at its rate afterwards, played where it
// played, and none is controlled. A first launch of Tolvan beside a call at
// 16 kHz was reported to leave the call linked and running with its buffers
// never taken again (864 of its 32,000 bytes a second read).
TEST_F(PipeWireEndToEndFirstStart, LeavesEveryStreamItDoesNotControlPlayingAtItsRate)
{
    std::vector<std::unique_ptr<CountedPlayer>> players;
    for (const UntouchedStream& s : untouchedStreams) {
        const std::string name = std::string(s.id).substr(std::string(s.id).rfind('.') + 1);
        players.push_back(std::make_unique<CountedPlayer>(home.path(), name, s.rate, s.channels,
            std::vector<std::string>{"--media-role", s.role, "--target", s.device, "-P",
                std::string("{ application.id = ") + s.id + " application.name = " + name + " }"},
            graph->environment()));
    }
    const auto atItsRate = [&](std::size_t i) {
        return eventually([&] { return players[i]->readShare(window) >= playsAtItsRate; }, 30.0);
    };
    for (std::size_t i = 0; i < players.size(); ++i)
        ASSERT_TRUE(atItsRate(i)) << untouchedStreams[i].id << " does not play at its rate before the start";
    const auto links = linkPairs(graph->capture("pw-link -l"));

    ASSERT_TRUE(startService());
    std::atomic<bool> opened{true};
    std::thread application([&] {
        try {
            send(TolvanRequest::ListInstalledApps{});
            send(TolvanRequest::ListConfigs{});
            while (opened) {
                send(TolvanRequest::Status{});
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the service did not answer the application: " << error.what();
        }
    });
    EXPECT_TRUE(eventually([&] {
        return logged("tolvan: the audio system answers; the applications that need a tap are engaged") > 0;
    }, 30.0));
    for (std::size_t i = 0; i < players.size(); ++i) {
        EXPECT_TRUE(players[i]->running()) << untouchedStreams[i].id;
        EXPECT_TRUE(atItsRate(i)) << untouchedStreams[i].id << " (" << untouchedStreams[i].rate << " Hz, "
                                  << untouchedStreams[i].channels << " channels, " << untouchedStreams[i].role
                                  << ") no longer plays at its rate after the first start:\n" << graphNow();
    }
    opened = false;
    application.join();
    for (const AppLiveStatus& app : status().apps)
        for (const UntouchedStream& s : untouchedStreams)
            if (app.id == s.id) {
                EXPECT_FALSE(app.engaged) << s.id << " is controlled";
            }
    EXPECT_EQ(linkPairs(graph->capture("pw-link -l")), links) << "the start changed what is linked to what";
}

} // namespace
} // namespace tolvan::test
