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
#include <functional>
#include <map>
#include <set>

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
    changeUnread,      // its process changes, found by no one as its listener reads it (its streams
                       // gone, or its client not known yet): neither its owner nor its state is read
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
            case OnsetWord::changeUnread:
                return runtime->audioDiscovery().outputRunningChanged(app, std::nullopt, std::nullopt);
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
    // A start only reads saw, after a stop only reads saw: once the stop is
    // no longer recent (the second read begun after it is recorded), as a
    // move told meanwhile would have made it no news.
    {"resumesAfterAPauseAReadSaw", true, {{readSilent, 0}, {readPlays, 0}, {readPlays, 3}}},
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
    // A start shown, then another program's move whose stop a read saw
    // before the move was told, told once or twice.
    {"startedThenMovedAfterAReadSawTheStop", false,
        {{start, 1}, {stop, 1}, {readSilent, 1}, {moved, 1}, {start, 1}, {readPlays, 1}}},
    {"startedThenMovedTwiceAfterAReadSawTheStop", false,
        {{start, 1}, {stop, 1}, {readSilent, 1}, {moved, 1}, {moved, 1}, {readPlays, 1}, {start, 1}}},
    // A start a read found and showed before its process told it: the
    // process's late word of it comes as a stop once the move stopped it,
    // and the move's stop as a start once it runs again, before the move
    // is told. Held until the start's own word or the move: no news ...
    {"startedFoundByAReadThenMovedToldStopStartMovedStart", false,
        {{readPlays, 1}, {stop, 1}, {start, 1}, {moved, 1}, {start, 1}}},
    // ... but news when the same words are a pause of its own, with no
    // move told before the start's own word.
    {"startedFoundByAReadThenPausedToldStopStartStart", false, {{readPlays, 1}, {stop, 1}, {start, 1}, {start, 4}}},
    // A read begun before the words of a start, a stop and a start again
    // (the first told as a stop, the second as a start), recorded between
    // them: the last start is shown all the same.
    {"aReadFromBeforeTheWordsOfAStartAStopAndAStart", false,
        {{readBegins, 0}, {stop, 2}, {readPlays, 2}, {start, 2}, {start, 5}}},
    // A pause of its own, its start found by a read, then another
    // program's move, told before the words of that start and of the
    // move's stop and start (all as starts): the move explains one start,
    // and the other is its own.
    {"resumedFoundByAReadThenMovedAndAllToldAfter", true,
        {{stop, 0}, {readPlays, 0}, {moved, 0}, {start, 0}, {start, 0}, {start, 6}}},
    // A change whose process its listener could not read (its owner nor its
    // state) is a change all the same: left untold, each later word was
    // taken for the change before it, the start shown at the stop after it
    // and the last start not at all, ...
    {"aStartItsProcessWasNotFoundForThenAPauseAndAStart", true, {{stop, 0}, {changeUnread, 2}, {stop, 2}, {start, 4}}},
    // ... or a pause's start taken for a move's.
    {"aStopItsProcessWasNotFoundForThenAStart", true, {{changeUnread, 0}, {start, 2}, {readPlays, 2}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Orders, SoundOnsetOrderTest, ::testing::ValuesIn(onsetOrders()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Every order, from a model of the application's truth

// What happens to one application after the first read, in order: a start
// or a stop of its own, or another program's move of its streams (a stop,
// then a start on other devices).
enum class Truth { starts, stops, moveStops, moveStarts };

struct TruthCase {
    const char* name;
    bool playsAtFirstRead;
    std::vector<Truth> changes;
    // Reads of the audio processes begun and recorded among the words.
    int reads;
    // Whether each move is told twice (its new link, then its old one gone).
    bool movesToldTwice = false;
    // Whether its process's words are told with no state read (its listener
    // found the process by neither owner nor state): each a change all the same.
    bool toldUnread = false;
};

void PrintTo(const TruthCase& c, std::ostream* out) { *out << c.name; }

// The onsets given over to a clock of the test's: each word is told one
// second after the one before it.
class ModelHost final : public SoundOnsets::Host {
public:
    explicit ModelHost(TolvanRuntime& runtime) : runtime_(runtime), environment_(runtime.environment())
    {
        environment_.now1970 = [this] { return now; };
        environment_.frontmostBundleID = [] { return std::optional<std::string>(); };
    }
    std::weak_ptr<const void> lifetime() const override { return runtime_.weak_from_this(); }
    platform::dispatch::SerialQueue& stateQueue() const override { return runtime_.serialQueue(); }
    const RuntimeEnvironment& environment() const override { return environment_; }
    std::shared_ptr<const TolvanConfig> config() const override { return runtime_.engine().config(); }
    const RuntimeTapHost& tapHost() const override { return runtime_.tapHost(); }

    double now = 0;

private:
    TolvanRuntime& runtime_;
    RuntimeEnvironment environment_;
};

// One moment of an order: a change of the truth, its process's word of it,
// the move's word, or a read's beginning, its look at what plays, or its
// record.
struct Moment {
    enum Kind { truth, told, moved, movedAgain, readBegins, readLooks, readRecorded } kind;
    int index; // the change, or the read
};

class SoundOnsetModelTest : public RuntimeTest, public ::testing::WithParamInterface<TruthCase> {
public:
    static constexpr const char* app = "com.example.app";

    void SetUp() override
    {
        writeConfig(TolvanConfig{});
        start();
    }

    // Every order the discovery can tell the truth in: each change told by
    // its process after it happens, in their order (as the state it reads
    // then, so a stop told once the stream plays again is a start); each
    // move told as its streams are linked to other devices, once its stop
    // has begun, before its process tells the start on them (the link
    // comes before the stream runs there, and the words come in the order
    // the audio system tells them); reads one after the other, each looking
    // at what plays between its beginning and its record.
    static void eachOrder(const TruthCase& c, const std::function<void(const std::vector<Moment>&)>& visit)
    {
        std::vector<Moment> moments;
        const int changes = static_cast<int>(c.changes.size());
        for (int i = 0; i < changes; ++i) {
            moments.push_back({Moment::truth, i});
            moments.push_back({Moment::told, i});
            if (c.changes[i] == Truth::moveStarts) moments.push_back({Moment::moved, i});
            if (c.changes[i] == Truth::moveStarts && c.movesToldTwice) moments.push_back({Moment::movedAgain, i});
        }
        for (int k = 0; k < c.reads; ++k)
            for (const auto kind : {Moment::readBegins, Moment::readLooks, Moment::readRecorded}) moments.push_back({kind, k});
        const auto find = [&](Moment::Kind kind, int index) {
            for (std::size_t at = 0; at < moments.size(); ++at)
                if (moments[at].kind == kind && moments[at].index == index) return at;
            return moments.size();
        };
        // What must come before each moment.
        std::vector<std::uint64_t> before(moments.size(), 0);
        const auto after = [&](std::size_t later, std::size_t earlier) { before[later] |= std::uint64_t{1} << earlier; };
        for (std::size_t at = 0; at < moments.size(); ++at) {
            const Moment m = moments[at];
            switch (m.kind) {
            case Moment::truth:
                if (m.index > 0) after(at, find(Moment::truth, m.index - 1));
                break;
            case Moment::told:
                after(at, find(Moment::truth, m.index));
                if (m.index > 0) after(at, find(Moment::told, m.index - 1));
                break;
            case Moment::moved:
                after(at, find(Moment::truth, m.index - 1));
                after(find(Moment::told, m.index), at);
                break;
            case Moment::movedAgain:
                after(at, find(Moment::moved, m.index));
                after(find(Moment::told, m.index), at);
                break;
            case Moment::readBegins:
                if (m.index > 0) after(at, find(Moment::readRecorded, m.index - 1));
                break;
            case Moment::readLooks: after(at, find(Moment::readBegins, m.index)); break;
            case Moment::readRecorded: after(at, find(Moment::readLooks, m.index)); break;
            }
        }
        std::vector<Moment> order;
        const std::function<void(std::uint64_t)> walk = [&](std::uint64_t done) {
            if (order.size() == moments.size()) return toldInTime(c, order) ? visit(order) : void();
            for (std::size_t at = 0; at < moments.size(); ++at) {
                const std::uint64_t bit = std::uint64_t{1} << at;
                if ((done & bit) || (before[at] & done) != before[at]) continue;
                order.push_back(moments[at]);
                walk(done | bit);
                order.pop_back();
            }
        };
        walk(0);
    }

    // Each change is told soon after it happens: its process's word, and
    // a move's word once the session manager links the stream to its new
    // device, come before the second read begun after the change is
    // recorded (a read, and the one after it, take longer than either).
    static bool toldInTime(const TruthCase& c, const std::vector<Moment>& order)
    {
        const int changes = static_cast<int>(c.changes.size());
        // Per change once it happened: the reads begun since, and how many
        // of them are recorded.
        std::vector<std::set<int>> begunSince(changes);
        std::vector<int> recordedSince(changes, -1);
        for (const Moment& m : order) {
            if (m.kind == Moment::truth) recordedSince[m.index] = 0;
            for (int i = 0; i < changes; ++i) {
                if (recordedSince[i] < 0) continue;
                if (m.kind == Moment::readBegins) begunSince[i].insert(m.index);
                if (m.kind == Moment::readRecorded && begunSince[i].contains(m.index)) ++recordedSince[i];
            }
            const int change = m.kind == Moment::told ? m.index
                               : m.kind == Moment::moved || m.kind == Moment::movedAgain ? m.index - 1
                                                                                          : -1;
            if (change >= 0 && recordedSince[change] >= 2) return false;
        }
        return true;
    }

    // Tells one order to onsets of its own and checks the trail after each
    // word: its onset is stamped anew only by a word told after a start of
    // the application's own that no onset has shown yet, and once the
    // words and two reads more are told, the last such start that could be
    // known (a stop of its own was seen before it) has its onset. Answers
    // what went wrong, or nothing.
    std::string tellOrder(const TruthCase& c, const std::vector<Moment>& order)
    {
        ModelHost host(*runtime);
        SoundOnsets onsets(host);
        bool playing = c.playsAtFirstRead;
        onsets.recordPlaybackOnsets(playing ? SoundOnsets::BundleIDs{app} : SoundOnsets::BundleIDs{},
                                    onsets.noteReadStarted());
        std::string told;
        int word = 0;
        int stamp = 0;
        // Starts of its own since the onset was last stamped.
        int unshownStarts = 0;
        // A stop of its own is under way (not a move's), counted, and seen:
        // by its process's word, or by a read begun after the process's last
        // word (an older one may have looked before the start that word told).
        // The last start of its own could be known when the stop before it
        // was seen (a first start: the first read found it silent).
        bool ownStop = false;
        int ownStops = 0;
        bool stopSeen = !playing;
        bool lastStartKnowable = false;
        int processWords = 0;
        // Its process or a read has told it plays since its last stop of
        // its own (or the first read found it playing).
        bool heardPlaying = playing;
        // A move told before that: the rules cannot tell the stop the move
        // made from one of its own before the move, nor the move's start
        // from one of its own, and new sound wins: the move's start may be
        // shown as one of its own (it need not be).
        bool moveUnheard = false;
        bool moveStarted = false;
        int startsThatMayShow = 0;
        std::map<int, std::uint64_t> readNumbers;
        std::map<int, int> wordsWhenBegun;
        std::map<int, bool> looks;
        std::map<int, int> stopLookedAt;
        std::string fault;
        const auto check = [&] {
            int now = 0;
            for (const auto& onset : onsets.currentAudioOnsets())
                if (onset.id == app) now = static_cast<int>(std::lround(onset.startedAt));
            if (now == stamp || !fault.empty()) return;
            if (now != word)
                fault = "the onset went from word " + std::to_string(stamp) + " to " + std::to_string(now) + " at word " + std::to_string(word);
            else if (unshownStarts == 0 && startsThatMayShow == 0)
                fault = "word " + std::to_string(word) + " stamped the onset with no start of its own since word " + std::to_string(stamp);
            stamp = now;
            unshownStarts = 0;
            startsThatMayShow = 0;
        };
        const auto tell = [&](const std::string& what, const std::function<void()>& act) {
            host.now = ++word;
            told += (told.empty() ? "" : ", ") + what;
            act();
            check();
        };
        const auto read = [&](int k, Moment::Kind kind) {
            if (kind == Moment::readBegins) {
                wordsWhenBegun[k] = processWords;
                return tell("read begins", [&] { readNumbers[k] = onsets.noteReadStarted(); });
            }
            if (kind == Moment::readLooks) {
                looks[k] = playing;
                stopLookedAt[k] = ownStop ? ownStops : 0;
                return;
            }
            heardPlaying = heardPlaying || looks[k];
            if (stopLookedAt[k] != 0 && stopLookedAt[k] == ownStops && wordsWhenBegun[k] == processWords) {
                if (ownStop)
                    stopSeen = true;
                else
                    lastStartKnowable = true;
            }
            tell(looks[k] ? "read: plays" : "read: silent", [&] {
                onsets.recordPlaybackOnsets(looks[k] ? SoundOnsets::BundleIDs{app} : SoundOnsets::BundleIDs{}, readNumbers[k]);
            });
        };
        for (const Moment& m : order) {
            switch (m.kind) {
            case Moment::truth: {
                const Truth change = c.changes[m.index];
                playing = change == Truth::starts || change == Truth::moveStarts;
                if (change == Truth::stops) {
                    heardPlaying = false;
                    ownStop = true;
                    ++ownStops;
                    stopSeen = false;
                }
                if (change == Truth::moveStops) moveUnheard = moveStarted = false;
                if (change == Truth::moveStarts) {
                    moveStarted = true;
                    if (moveUnheard) ++startsThatMayShow;
                }
                if (change == Truth::starts) {
                    ++unshownStarts;
                    lastStartKnowable = stopSeen;
                    ownStop = false;
                }
                break;
            }
            case Moment::told:
                ++processWords;
                heardPlaying = heardPlaying || playing;
                if (!playing && ownStop) stopSeen = true;
                if (c.toldUnread) {
                    tell("changed", [&] { onsets.noteChangedPlaying(app); });
                    break;
                }
                tell(playing ? "start" : "stop",
                     [&] { playing ? onsets.noteStartedPlaying(app) : onsets.noteStoppedPlaying(app); });
                break;
            case Moment::moved:
                if (!heardPlaying) {
                    moveUnheard = true;
                    if (moveStarted) ++startsThatMayShow;
                }
                [[fallthrough]];
            case Moment::movedAgain: tell("moved", [&] { onsets.noteStreamsMoved(app); }); break;
            default: read(m.index, m.kind);
            }
        }
        const int lastWord = word;
        for (int k = 100; k < 102; ++k)
            for (const auto kind : {Moment::readBegins, Moment::readLooks, Moment::readRecorded}) read(k, kind);
        if (fault.empty() && lastStartKnowable && (stamp == 0 || unshownStarts > 0))
            fault = "its last start was never shown (" + std::to_string(lastWord) + " words, then two reads)";
        return fault.empty() ? fault : told + ": " + fault;
    }
};

TEST_P(SoundOnsetModelTest, everyOrderShowsEachStartOfItsOwnOnceAndNoMove)
{
    const TruthCase& c = GetParam();
    std::size_t orders = 0;
    std::size_t faulty = 0;
    std::set<std::string> faults;
    onQueue([&] {
        eachOrder(c, [&](const std::vector<Moment>& order) {
            ++orders;
            auto fault = tellOrder(c, order);
            if (fault.empty()) return;
            ++faulty;
            if (faults.size() < 5) faults.insert(std::move(fault));
        });
    });
    EXPECT_GT(orders, 0u);
    EXPECT_EQ(faulty, 0u) << "of " << orders << " orders";
    for (const auto& fault : faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Truths, SoundOnsetModelTest, ::testing::Values(
    // Started, shown, then moved by another program.
    TruthCase{"startsThenIsMoved", false, {Truth::starts, Truth::moveStops, Truth::moveStarts}, 2},
    // A pause of its own, and a start after it.
    TruthCase{"pausesThenStarts", true, {Truth::stops, Truth::starts}, 2},
    // Moved while it plays: never new sound.
    TruthCase{"isMovedWhilePlaying", true, {Truth::moveStops, Truth::moveStarts}, 2},
    TruthCase{"isMovedWhilePlayingToldTwice", true, {Truth::moveStops, Truth::moveStarts}, 2, true},
    TruthCase{"startsThenIsMovedToldTwice", false, {Truth::starts, Truth::moveStops, Truth::moveStarts}, 2, true},
    TruthCase{"pausesStartsThenIsMoved", true, {Truth::stops, Truth::starts, Truth::moveStops, Truth::moveStarts}, 1},
    TruthCase{"startsPausesStartsAgain", false, {Truth::starts, Truth::stops, Truth::starts}, 2},
    // The same, each word of its process found by no one as its listener
    // read it. (With no state read, a start, a stop and a start that all
    // come before their first word have the second start shown at its own
    // word, later than it came, and a move told before the words of a start
    // and of its stop and start has its start shown as new sound: nothing
    // read tells either apart.)
    TruthCase{"pausesThenStartsToldUnread", true, {Truth::stops, Truth::starts}, 2, false, true},
    TruthCase{"isMovedWhilePlayingToldUnread", true, {Truth::moveStops, Truth::moveStarts}, 2, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test
