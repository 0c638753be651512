// The onset rules against the orders in which the runtime hears of one
// application's sound. Its process tells each change of its playing state,
// read as the change is told, so a move's stop and start can both come as
// starts, and a stop may come after the start that ended it; a move to
// other devices is told apart from them, before, between or after them;
// a read of the audio processes begins, takes what plays at some moment,
// and is recorded later, after words told in between. Each case is one
// application's truth told in one such order, with the onset the trail
// shows after each word: none, or the one of the word that told the start.

#include "RuntimeFixture.hpp"

#include "TolvanService/SoundOnsets.hpp"

#include <cmath>
#include <deque>

namespace tolvan::test {
namespace {

enum class OnsetWord {
    start,             // its process says it plays
    stop,              // its process says it does not
    moved,             // its streams now play to other devices
    readBegins,        // a read of the audio processes begins
    readPlays,         // the read under way (or one begun now) finds it playing
    readSilent,        // ... finds it not playing
    readOtherProcesses, // ... finds it playing from none of the processes it played from
    ownMoveBegins,     // the runtime moves its streams itself (a tap made, rebuilt, let go)
    ownMoveDone,
    exits,             // the application exits
};

struct OnsetTold {
    OnsetWord word;
    // The word (counted from 1) whose moment the onset in the trail has
    // after this one; 0: no onset.
    int onset;
};

struct OnsetOrderCase {
    const char* name;
    bool playsAtFirstRead;
    std::vector<OnsetTold> words;
};

void PrintTo(const OnsetOrderCase& c, std::ostream* out) { *out << c.name; }

class SoundOnsetOrderTest : public RuntimeTest, public ::testing::WithParamInterface<OnsetOrderCase> {
public:
    static constexpr const char* app = "com.example.app";

    void SetUp() override
    {
        writeConfig(TolvanConfig{});
        start();
    }

    void tell(OnsetWord word)
    {
        onQueue([&] {
            SoundOnsets& onsets = runtime->soundOnsets();
            switch (word) {
            case OnsetWord::start: return onsets.noteStartedPlaying(app);
            case OnsetWord::stop: return onsets.noteStoppedPlaying(app);
            case OnsetWord::moved: return onsets.noteStreamsMoved(app);
            case OnsetWord::readBegins: return reads.push_back(onsets.noteReadStarted());
            case OnsetWord::readPlays: return record(onsets, {app});
            case OnsetWord::readSilent: return record(onsets, {});
            case OnsetWord::readOtherProcesses: return record(onsets, {app}, {app});
            case OnsetWord::ownMoveBegins: return onsets.noteOwnRelink(app, true);
            case OnsetWord::ownMoveDone: return onsets.noteOwnRelink(app, false);
            case OnsetWord::exits: return onsets.forget(app);
            }
        });
    }
    // Recorded for the read under way, or for one begun now.
    void record(SoundOnsets& onsets, const SoundOnsets::BundleIDs& playing, const SoundOnsets::BundleIDs& restarted = {})
    {
        if (reads.empty()) reads.push_back(onsets.noteReadStarted());
        onsets.recordPlaybackOnsets(playing, reads.front(), restarted);
        reads.pop_front();
    }
    // The word (counted from 1) whose moment the trail's onset of the
    // application has, 0 without one.
    int onsetWord(double base)
    {
        std::vector<AudioOnset> trail;
        onQueue([&] { trail = runtime->currentAudioOnsets(); });
        for (const auto& onset : trail)
            if (onset.id == app) return static_cast<int>(std::lround(onset.startedAt - base));
        return 0;
    }

    std::deque<std::uint64_t> reads; // begun, not yet recorded
};

TEST_P(SoundOnsetOrderTest, theTrailShowsEachStartOfItsOwnOnceAndNoMove)
{
    const OnsetOrderCase& c = GetParam();
    tell(OnsetWord::readBegins);
    tell(c.playsAtFirstRead ? OnsetWord::readPlays : OnsetWord::readSilent);
    const double base = time.now;
    for (std::size_t index = 0; index < c.words.size(); ++index) {
        SCOPED_TRACE("after word " + std::to_string(index + 1));
        time.advance(1, *runtime);
        tell(c.words[index].word);
        EXPECT_EQ(onsetWord(base), c.words[index].onset);
    }
}

std::vector<OnsetOrderCase> onsetOrders()
{
    using enum OnsetWord;
    return {
    // After the first read a start is news however soon it comes, and so is
    // a start again after a pause of its own however short.
    {"startsAfterTheFirstReadAsAReadFindsIt", false, {{readPlays, 1}, {start, 1}}},
    {"resumesAfterAPauseOfItsOwn", true, {{stop, 0}, {start, 2}, {readPlays, 2}}},
    {"resumesAfterAPauseAReadSaw", true, {{readSilent, 0}, {readPlays, 2}}},
    {"startedAgainFromOtherProcessesBetweenTwoReads", true, {{readOtherProcesses, 1}}},
    // A stop and a start both told as starts, as a move's can be.
    {"toldStartingAsItPlaysOn", true, {{start, 0}, {readPlays, 0}}},
    // Another program moves its streams: its stop and start are no news,
    // told before the move or after it, and after the read it asks for.
    {"movedItsStopAndStartToldAfter", true, {{moved, 0}, {readPlays, 0}, {stop, 0}, {start, 0}}},
    {"movedItsStopToldBefore", true, {{stop, 0}, {moved, 0}, {start, 0}, {readPlays, 0}}},
    // A read that finds it playing again before the move is told: the
    // move's start, told after, is no news.
    {"aReadFindsItPlayingBeforeTheMoveIsTold", true, {{stop, 0}, {readPlays, 0}, {moved, 0}, {start, 0}}},
    // A read that saw it stopped where its process told only a start (its
    // state read once it played again): the start after it is news.
    {"aReadSawAStopItsProcessToldAsAStart", true, {{readBegins, 0}, {start, 0}, {readSilent, 0}, {start, 4}}},
    // Once a read begun after the move finds it playing, a pause of its
    // own is news again.
    {"pausedOnceAReadFoundItMoved", true, {{moved, 0}, {readPlays, 0}, {readPlays, 0}, {stop, 0}, {start, 5}}},
    // The runtime's own moves, with their stop told or not, and a stop
    // between the last read and the move (its worker died, say).
    {"ownMoveWithNoStopTold", true, {{ownMoveBegins, 0}, {start, 0}, {ownMoveDone, 0}, {readPlays, 0}}},
    {"ownMoveItsStopAndStartTold", true, {{ownMoveBegins, 0}, {stop, 0}, {ownMoveDone, 0}, {start, 0}}},
    {"stoppedBeforeAnOwnMove", true, {{stop, 0}, {ownMoveBegins, 0}, {ownMoveDone, 0}, {start, 0}}},
    {"ownMoveFoundSilentThenPlaying", true,
        {{ownMoveBegins, 0}, {stop, 0}, {ownMoveDone, 0}, {readSilent, 0}, {readPlays, 0}}},
    {"pausedOnceTheOwnMoveIsOver", true,
        {{ownMoveBegins, 0}, {stop, 0}, {ownMoveDone, 0}, {start, 0}, {readPlays, 0}, {stop, 0}, {start, 7}}},
    // Not playing as the runtime takes it under control: its start is news.
    {"silentWhenMovedThenStarted", false, {{ownMoveBegins, 0}, {ownMoveDone, 0}, {readSilent, 0}, {readPlays, 4}}},

    // Orders that showed a move as new sound, or hid new sound.

    // A read that finds it playing once its start was told does not stamp
    // the start again.
    {"startsAfterTheFirstRead", false, {{start, 1}, {readBegins, 1}, {readPlays, 1}}},
    // A start told and shown, then another program's move whose stop and
    // start come before any read records it playing: no new sound.
    {"startedThenMovedToldStopMovedStart", false, {{start, 1}, {stop, 1}, {moved, 1}, {start, 1}, {readPlays, 1}}},
    // The same after a read begun before the start found it silent.
    {"startedPastAReadThenMovedTwice", false,
        {{readBegins, 0}, {start, 2}, {readSilent, 2}, {moved, 2}, {readBegins, 2}, {moved, 2}, {stop, 2}, {start, 2},
            {readPlays, 2}}},
    // A read begun before a stop of its own, recorded after it, does not
    // hide the start that ends the stop.
    {"aReadFromBeforeAStopThenStarted", true, {{readBegins, 0}, {stop, 0}, {readPlays, 0}, {start, 4}}},
    {"aReadFromBeforeItExitedThenStartedAgain", true, {{readBegins, 0}, {exits, 0}, {readPlays, 0}, {start, 4}}},
    // Nor does a read begun after the stop that finds it playing before
    // its process tells the start.
    {"resumedAndFoundByAReadBeforeItsStartIsTold", true, {{stop, 0}, {readPlays, 0}, {start, 3}}},
    // Nor does the runtime's move of its streams once a read found it
    // playing again: that start was not the move's.
    {"resumedAndFoundByAReadThenMovedByTheRuntime", true,
        {{stop, 0}, {readPlays, 0}, {ownMoveBegins, 3}, {start, 3}, {ownMoveDone, 3}, {readPlays, 3}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Orders, SoundOnsetOrderTest, ::testing::ValuesIn(onsetOrders()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test
