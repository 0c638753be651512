// Applications nobody controls are never touched: the service's first start
// leaves every stream it does not control playing as it played.

#include "PipeWireEndToEnd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan::test {
namespace {

// A player (pw-cat, as a person starts one) that reads its WAV from a named
// pipe this process feeds, the file and then its samples over and over, and
// counts: what it has taken is what the player has read, give or take the
// pipe's one page. A stream PipeWire leaves linked and running with its
// buffers never taken again reads nothing more, whatever its process does
// meanwhile (its own wake-ups are reads too, which the process's read count
// would hold against it).
class CountedPlayer {
public:
    CountedPlayer(const std::filesystem::path& folder, const std::string& name, std::uint32_t rate,
        std::uint32_t channels, const std::vector<std::string>& options, const std::vector<std::string>& environment)
        : bytesPerSecond_(2.0 * rate * channels), fifo_(folder / (name + ".fifo"))
    {
        const auto wave = folder / (name + ".wav");
        writeToneWave(wave, 440, 0.1, rate, channels, 1, true);
        std::ifstream in(wave, std::ios::binary);
        file_.assign(std::istreambuf_iterator<char>(in), {});
        ::mkfifo(fifo_.c_str(), 0600);
        std::vector<std::string> argv{"pw-cat", "--playback"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(fifo_.string());
        process_ = std::make_unique<PrivatePipeWire::Process>(argv, environment, folder / (name + ".out"));
        feeder_ = std::thread([this] { feed(); });
    }
    ~CountedPlayer()
    {
        done_ = true;
        feeder_.join();
        process_.reset();
    }
    CountedPlayer(const CountedPlayer&) = delete;
    CountedPlayer& operator=(const CountedPlayer&) = delete;

    bool running() { return process_->running(); }
    // What it reads a second over `seconds` from now, as a share of its rate.
    double readShare(double seconds) const
    {
        const std::uint64_t before = taken_;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return static_cast<double>(taken_ - before) / seconds / bytesPerSecond_;
    }

private:
    void feed()
    {
        // A player that goes makes a write fail (EPIPE), not end this process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        int fd = -1;
        while (!done_ && (fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd < 0) return;
        ::fcntl(fd, F_SETPIPE_SZ, 4096);
        std::size_t at = 0;
        while (!done_) {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, 100) <= 0) continue;
            const ssize_t wrote = ::write(fd, file_.data() + at, file_.size() - at);
            if (wrote < 0 && errno != EAGAIN && errno != EINTR) break;
            if (wrote <= 0) continue;
            taken_ += static_cast<std::uint64_t>(wrote);
            at += static_cast<std::size_t>(wrote);
            if (at == file_.size()) at = waveHeaderBytes;
        }
        ::close(fd);
    }

    double bytesPerSecond_;
    std::filesystem::path fifo_;
    std::vector<char> file_;
    std::unique_ptr<PrivatePipeWire::Process> process_;
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<bool> done_{false};
    std::thread feeder_;
};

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
