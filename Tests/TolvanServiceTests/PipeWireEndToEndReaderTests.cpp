// Another program that reads a controlled application's stream: a desktop
// mixer's level meter (pavucontrol's Playback tab links one to every playing
// stream), or a recording of that stream. It reads, and plays the stream on
// no device: it never keeps the application silent.

#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

enum class Reader { mixersMeter, recording };
enum class ReadWhile { serviceStarts, applicationRestarts, applicationMoves };

struct ReaderCase {
    const char* name;
    Reader reader;
    ReadWhile when;
};

class PipeWireEndToEndReader : public PipeWireEndToEnd, public ::testing::WithParamInterface<ReaderCase> {
protected:
    // The stream of the tone client playing as the Player, read by `reader`
    // once it is linked to it; null when it never is.
    std::unique_ptr<PrivatePipeWire::Process> readThePlayer(Reader reader)
    {
        const std::string stream = "tone." + std::string(pipeWirePlayer);
        std::unique_ptr<PrivatePipeWire::Process> process;
        switch (reader) {
        case Reader::mixersMeter: {
            const std::string input = graph->sinkInputOf(pipeWirePlayer);
            if (input.empty()) return nullptr;
            process = std::make_unique<PrivatePipeWire::Process>(
                std::vector<std::string>{PULSE_METER_CLIENT_PATH, input}, graph->environment(), home / "meter.out");
            break;
        }
        case Reader::recording: {
            const std::string serial = graph->serialOf(stream);
            if (serial.empty()) return nullptr;
            process = std::make_unique<PrivatePipeWire::Process>(
                std::vector<std::string>{"pw-record", "--target", serial, (home / "recorded.wav").string()},
                graph->environment(), home / "recording.out");
            break;
        }
        }
        // Linked from the stream to a node that is neither a device nor one of Tolvan's.
        const auto linked = [&] {
            std::istringstream links(graph->capture("pw-link -l"));
            bool ours = false;
            for (std::string line; std::getline(links, line);) {
                if (line.rfind("  |", 0) != 0) {
                    ours = line.rfind(stream + ":output_", 0) == 0;
                    continue;
                }
                if (!ours || line.rfind("  |-> ", 0) != 0) continue;
                const std::string to = line.substr(6);
                if (to.rfind("speakers:", 0) != 0 && to.rfind("headphones:", 0) != 0 && to.rfind("tolvan.", 0) != 0)
                    return true;
            }
            return false;
        };
        if (!eventually(linked, 20.0)) {
            for (const char* file : {"meter.out", "recording.out"}) {
                std::ifstream said(home / file);
                std::cerr << file << ": " << std::string(std::istreambuf_iterator<char>(said), {}) << "\n";
            }
            std::cerr << graph->capture("pw-cli ls Node");
            return nullptr;
        }
        return process;
    }
};

// With a reader of the Player's stream linked to it, a turned-down Player is
// heard at its level, on its device, whenever the service quiets its stream
// at its source until it plays to its hold sink alone: at a start after a
// stop that let it go (its hold sink left for the next run, which sends it
// there again), and when it restarts (its new stream, read before the
// service sees it). The reader made it play to more than its hold sink, so
// it stayed quiet for as long as the reader read (a mixer left open: for
// good). A move by another tool keeps it heard at its level too.
TEST_P(PipeWireEndToEndReader, AReaderOfTheStreamNeverSilencesIt)
{
    const ReaderCase& c = GetParam();
    const double level = toneLevel * 0.25;
    std::unique_ptr<PrivatePipeWire::Process> reader;
    // A mixer meters a stream that plays to a device (the PulseAudio server
    // refuses a meter of one on a hold sink), and keeps that meter: read
    // from before it is controlled.
    if (c.when == ReadWhile::applicationMoves) {
        ASSERT_TRUE(reader = readThePlayer(c.reader)) << graphNow();
    }
    ASSERT_NO_FATAL_FAILURE(settlePlayer(false, level));
    PipeWireMonitor* heard = speakers.get();
    switch (c.when) {
    case ReadWhile::serviceStarts:
        // Stopped without a quit: its worker lets it go at its level once no next run comes.
        EXPECT_TRUE(service->terminate(30.0));
        service.reset();
        ASSERT_TRUE(eventually([&] { return tapWorkersWithHome(home.path(), pipeWirePlayer).empty(); }, 60.0));
        ASSERT_TRUE(settles(*speakers, level));
        ASSERT_TRUE(reader = readThePlayer(c.reader)) << graphNow();
        ASSERT_TRUE(startService());
        break;
    case ReadWhile::applicationRestarts: {
        // The service held still while the new stream starts and is read.
        HeldStill still{{identityOf(service->pid())}, *graph};
        service->signal(SIGSTOP);
        tone->kill(SIGKILL);
        tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
        ASSERT_TRUE(eventually([&] { return !graph->sinkInputOf(pipeWirePlayer).empty(); }, 20.0));
        ASSERT_TRUE(reader = readThePlayer(c.reader)) << graphNow();
        break;
    }
    case ReadWhile::applicationMoves:
        ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "headphones"));
        heard = headphones.get();
        break;
    }
    ASSERT_TRUE(aWorkerTakesTheTone());
    EXPECT_TRUE(settles(*heard, level)) << "heard at " << heard->level(440, 0.2) << ", not " << level << graphNow();
    if (heard != speakers.get()) {
        EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    }
    EXPECT_TRUE(reader->running());
    EXPECT_EQ(logged("tap carries nothing"), 0u);
    reader.reset();
    if (c.when == ReadWhile::applicationMoves) {
        ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
        ASSERT_TRUE(settles(*speakers, level));
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, PipeWireEndToEndReader,
    ::testing::Values(ReaderCase{"MixersMeterAtAStart", Reader::mixersMeter, ReadWhile::serviceStarts},
        ReaderCase{"RecordingAtAStart", Reader::recording, ReadWhile::serviceStarts},
        ReaderCase{"MixersMeterOfARestart", Reader::mixersMeter, ReadWhile::applicationRestarts},
        ReaderCase{"RecordingOfARestart", Reader::recording, ReadWhile::applicationRestarts},
        ReaderCase{"MixersMeterThroughAMove", Reader::mixersMeter, ReadWhile::applicationMoves},
        ReaderCase{"RecordingThroughAMove", Reader::recording, ReadWhile::applicationMoves}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test
