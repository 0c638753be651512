#include "TapWorker/TolvanTapWorkerMain.hpp"

#include "TolvanCore/Log.hpp"
#include "TolvanCore/ServiceRun.hpp"
#include "TolvanCore/TolvanFolders.hpp"

#include "TapWorker/MetricsGate.hpp"

#include "TapWorker/AUSlotRegistry.hpp"
#include "KelmarCore/WantedPluginSlots.hpp"
#include "TapWorker/AppRenderer.hpp"
#include "WorkerProtocol/LineIO.hpp"
#include "WorkerProtocol/TapWorkerEnvelope.hpp"
#include "WorkerProtocol/TapWorkerStateFollower.hpp"
#include "WorkerProtocol/TapWorkerEvent.hpp"
#include "WorkerProtocol/TapWorkerEventWriter.hpp"
#include "WorkerProtocol/TapWorkerLaunch.hpp"
#include "TapWorker/TapWorkerRenderer.hpp"
#include "TapWorker/TolvanTapProvider.hpp"

#include "Support/Clock.hpp"
#include "Support/FaultReport.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/StreamHolding.hpp"
#include "Platform/Audio/UnavailableHardware.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/Process/ProcessExitWatch.hpp"
#include "Platform/Process/ProcessName.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <malloc.h>
#include <unistd.h>

namespace tolvan {

namespace {

// Set while the program is initialised, once its libraries are loaded and
// before `main`: where the worker's own start is timed from.
const double programInitialised = kelmar::Clock::uptime();

// How long a worker whose service has ended may take to read what that
// service wrote to it before it ended (see serve).
constexpr double stopHeardWithin = 0.5;

std::string millisecondsSince(double since)
{
    return std::to_string(std::lround((kelmar::Clock::uptime() - since) * 1000)) + " ms";
}

// The counters the metrics compare against, touched by the metrics timer
// only once "ready" is out. Times of the I/O and the raw audio since 1970,
// and when a tick last saw each run by the uptime.
struct MetricsBaseline {
    std::uint64_t ioCallbacks = 0;
    double lastIOAt = 0;
    double ioSeenAt = 0;
    std::uint64_t rawAudioCallbacks = 0;
    double lastRawAudioAt = 0;
    double rawAudioSeenAt = -std::numeric_limits<double>::infinity();
};

std::int64_t loadFrames(const std::atomic<std::int64_t>& frames) { return frames.load(std::memory_order_relaxed); }

// The metrics as a tick finds them; sent when the gate lets them through.
// The I/O, or the raw audio, counts as stopped once a tick has not seen it
// run for `stoppedAfter` seconds: two ticks close together (a tick late
// under load, or one asked for as a client begins to watch) see no change
// in a counter that runs.
void sendMetrics(TolvanTapProvider& provider, const TapWorkerRenderer& renderer, const std::string& bundleID,
    MetricsBaseline& baseline, MetricsGate& gate, bool watched, double stoppedAfter, TapWorkerEventWriter& writer)
{
    const double now = kelmar::Clock::uptime();
    const auto live = provider.liveHandle(bundleID);
    TapWorkerEvent event;
    event.kind = TapWorkerEvent::metricsKind;
    event.tapBufferFrames = live ? loadFrames(live->tapBufferFrames) : 0;
    event.outputBufferFrames = live ? loadFrames(live->outputBufferFrames) : 0;
    event.latencySamples = renderer.renderer.latencySamples();

    const std::uint64_t io = live ? live->ioCallbackCount.load(std::memory_order_relaxed) : baseline.ioCallbacks;
    if (io != baseline.ioCallbacks) {
        baseline.ioCallbacks = io;
        baseline.lastIOAt = kelmar::Clock::secondsSince1970();
        baseline.ioSeenAt = now;
        live->lastIOAt = baseline.lastIOAt;
    }
    const std::uint64_t raw
        = live ? live->rawAudioCallbackCount.load(std::memory_order_relaxed) : baseline.rawAudioCallbacks;
    if (raw != baseline.rawAudioCallbacks) {
        baseline.rawAudioCallbacks = raw;
        baseline.lastRawAudioAt = kelmar::Clock::secondsSince1970();
        baseline.rawAudioSeenAt = now;
        live->lastRawAudioAt = baseline.lastRawAudioAt;
    }

    event.level = provider.level(bundleID);
    event.targetDeviceUID = provider.targetDevice(bundleID);
    event.lastIOAt = baseline.lastIOAt;
    event.lastRawAudioAt = baseline.lastRawAudioAt;
    event.ioRunning = now - baseline.ioSeenAt < stoppedAfter;
    event.rawAudioRunning = now - baseline.rawAudioSeenAt < stoppedAfter;
    if (gate.pass(event, now, watched)) writer.send(event);
}

// The first line from the service must be this application's render state.
std::optional<TapWorkerState> readInitialState(LineReader& reader, const std::string& bundleID)
{
    std::optional<TapWorkerEnvelope> first;
    if (const auto line = reader.readLine()) first = TapWorkerEnvelope::decodeLine(*line);
    if (!first || first->action != TapWorkerEnvelope::stateAction || !first->state
        || first->state->app.id != bundleID)
        return std::nullopt;
    return *first->state;
}

// The renderer comes into being when the tap's rate is known, before its
// output starts, and is not replaced once the I/O runs. The render closure
// shares the slot, so a cycle still running while the worker returns finds
// it intact.
struct RendererSlot {
    std::shared_ptr<TapWorkerRenderer> owner;
    std::atomic<TapWorkerRenderer*> current{nullptr};
};

// Set once a start under way is to end without playing (its service
// stopped): from then on its tap plays silence, as it would have played
// the application unprocessed before its renderer came.
using StartQuiet = std::shared_ptr<std::atomic<bool>>;

void connectProvider(TolvanTapProvider& provider, const std::shared_ptr<RendererSlot>& slot,
    const TapWorkerState& initialState, const std::shared_ptr<TapWorkerEventWriter>& writer,
    const std::string& routeUID, const TapWorkerOptions& options, const StartQuiet& quiet)
{
    provider.onStreamFormat = [slot, initialState, writer](double rate) {
        TapWorkerState state = initialState;
        state.sampleRate = rate;
        auto made = std::make_shared<TapWorkerRenderer>(state, writer);
        slot->current.store(made.get(), std::memory_order_release);
        slot->owner = std::move(made);
    };
    provider.onRenderChannels = [slot](std::uint32_t channels) {
        if (slot->owner) slot->owner->renderer.prepareChannels(channels);
    };
    provider.routeFor = [routeUID](const std::string&) { return routeUID; };
    TolvanTapProvider::KnownProcesses known{{options.processObjects.begin(), options.processObjects.end()}, {}};
    for (const auto pid : options.processPIDs) {
        if (pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) known.objects.clear();
        known.pids.insert(static_cast<std::int32_t>(pid));
    }
    provider.knownProcessesFor = [known](const std::string&) { return known; };
    provider.render = [slot, quiet](const std::string&, std::span<float* const> channels, std::int64_t frames,
                          std::uint64_t hostTime) {
        if (quiet->load(std::memory_order_relaxed)) {
            for (float* const channel : channels) std::fill_n(channel, frames, 0.0f);
            return;
        }
        TapWorkerRenderer* current = slot->current.load(std::memory_order_acquire);
        if (current != nullptr) current->render(channels, frames, hostTime);
    };
    provider.onTapFailure = [writer](const std::string&, const std::string& message) {
        writer->send(TapWorkerEvent::failure(message));
    };
}

// Playback must start within the time-out: true once the tap's I/O has run;
// false at the time-out, or as soon as `givesUp` says so.
bool waitForPlayback(TolvanTapProvider& provider, const std::string& bundleID, double timeout,
    const std::function<bool()>& givesUp)
{
    const double deadline = kelmar::Clock::uptime() + timeout;
    for (;;) {
        const auto live = provider.liveHandle(bundleID);
        if (live && live->ioCallbackCount.load() > 0) return true;
        if (kelmar::Clock::uptime() >= deadline || givesUp()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(5000));
    }
}

MetricsBaseline baselineAtStart(const std::shared_ptr<TolvanTapHandle>& live)
{
    MetricsBaseline baseline;
    baseline.ioCallbacks = live ? live->ioCallbackCount.load() : 0;
    baseline.lastIOAt = kelmar::Clock::secondsSince1970();
    baseline.ioSeenAt = kelmar::Clock::uptime();
    baseline.rawAudioCallbacks = live ? live->rawAudioCallbackCount.load() : 0;
    baseline.lastRawAudioAt = 0;
    return baseline;
}

TapWorkerEvent readyEvent(TolvanTapProvider& provider, const TapWorkerRenderer& renderer, const std::string& bundleID,
    const MetricsBaseline& baseline)
{
    const auto live = provider.liveHandle(bundleID);
    TapWorkerEvent ready;
    ready.kind = TapWorkerEvent::readyKind;
    ready.protocol = TapWorkerLaunch::protocolVersion;
    ready.level = provider.level(bundleID);
    if (live) {
        ready.sampleRate = live->sampleRate;
        ready.sourceDeviceUID = live->sourceDeviceUID;
    }
    ready.tapBufferFrames = live ? loadFrames(live->tapBufferFrames) : 0;
    ready.outputBufferFrames = live ? loadFrames(live->outputBufferFrames) : 0;
    ready.latencySamples = renderer.renderer.latencySamples();
    ready.targetDeviceUID = provider.targetDevice(bundleID);
    ready.lastIOAt = baseline.lastIOAt;
    ready.lastRawAudioAt = 0;
    ready.ioRunning = true;
    ready.rawAudioRunning = false;
    return ready;
}

// What the service said last on the worker's input, as its reader heard
// it: "stop", "retire" (a newer worker took over), "let-go" (it stops
// without a quit while it took this worker for one still starting), or
// nothing more (the input closed); `over` is signalled once the reader has
// ended.
struct Heard {
    platform::dispatch::Semaphore over;
    std::atomic<bool> stop{false}, retired{false}, letGo{false}, closedUnasked{false};
};

// Later states, in the order sent, on a thread of their own; a numbered one
// is said applied once it is in force (the next cycle renders it). Each
// tells `watch` whether a client watches the metrics. Signals `stop` when
// the service says stop or retire, or the pipe closes (`heard` says which),
// and on a line it cannot read.
std::thread startStateReader(const std::shared_ptr<LineReader>& reader, const TapWorkerState& initialState,
    const std::shared_ptr<TapWorkerRenderer>& renderer, const std::shared_ptr<TapWorkerEventWriter>& writer,
    const std::string& bundleID, std::function<void(bool watched)> watch, platform::dispatch::Semaphore& stop,
    Heard& heard)
{
    // Changes apply to the state as the service sent it.
    return std::thread([reader, follower = TapWorkerStateFollower(bundleID, initialState), renderer, writer, bundleID,
                           watch = std::move(watch), &stop, &heard]() mutable {
        for (;;) {
            const auto line = reader->readLine();
            if (!line) heard.closedUnasked.store(true);
            const auto envelope = line ? TapWorkerEnvelope::decodeLine(*line) : std::nullopt;
            if (envelope && envelope->action == TapWorkerEnvelope::retireAction) heard.retired.store(true);
            if (envelope && envelope->action == TapWorkerEnvelope::stopAction) heard.stop.store(true);
            if (envelope && envelope->action == TapWorkerEnvelope::letGoAction) heard.letGo.store(true);
            if (!envelope || heard.stop.load() || heard.retired.load() || heard.letGo.load()) break;
            const auto outcome = follower.take(*envelope);
            if (outcome.askWhole) writer->send(TapWorkerEvent::resync());
            if (!outcome.apply) continue;
            if (outcome.render) renderer->apply(*outcome.apply);
            watch(outcome.apply->metricsWatched);
            if (envelope->sequence) writer->send(TapWorkerEvent::applied(*envelope->sequence));
        }
        stop.signal();
        heard.over.signal();
    });
}

} // namespace

namespace TolvanTapWorkerMain {

using namespace TapWorkerLaunch;

namespace {
// Where the worker or spare flag is among the arguments, -1 when neither is.
int flagIndex(int argc, const char* const* argv)
{
    for (int i = 0; i < argc; ++i)
        if (argv[i] != nullptr && (std::string_view(argv[i]) == flag || std::string_view(argv[i]) == spareFlag)) return i;
    return -1;
}

// Where the protocol the service speaks is among the arguments (their last,
// after the application's, or a spare's flag), argc when it is not there.
int protocolIndex(int argc, const char* const* argv, int at)
{
    const bool spare = std::string_view(argv[at]) == spareFlag;
    const int last = argc - 1;
    if (last <= at + (spare ? 0 : 1) || argv[last] == nullptr || !isProtocolArgument(argv[last])) return argc;
    return last;
}
} // namespace

bool isRequested(int argc, const char* const* argv) { return flagIndex(argc, argv) >= 0; }

std::optional<int> refuseAnotherProtocol(int argc, const char* const* argv, int outputFD)
{
    const int at = flagIndex(argc, argv);
    if (at < 0) return std::nullopt;
    // One with no application ends with its usage code, as it always has.
    if (std::string_view(argv[at]) == flag && at + 1 >= argc) return std::nullopt;
    const int given = protocolIndex(argc, argv, at);
    const auto mismatch = protocolMismatch(
        given < argc ? protocolOf(argv[given]) : std::nullopt, "the service that started it", "this worker");
    if (!mismatch) return std::nullopt;
    Log::info("tolvan: refusing to start: " + *mismatch);
    TapWorkerEventWriter(outputFD).send(TapWorkerEvent::failure("refused to start: " + *mismatch));
    return exitOtherProtocol;
}

void nameIfRequested(int argc, const char* const* argv)
{
    const int at = flagIndex(argc, argv);
    if (at < 0) return;
    if (std::string_view(argv[at]) == spareFlag) {
        platform::process::nameThisProcess(spareCommandName);
        Log::speakAs(spareLogSpeaker(static_cast<std::int32_t>(::getpid())));
    } else if (at + 1 < argc && argv[at + 1] != nullptr) {
        platform::process::nameThisProcess(commandName(argv[at + 1]));
        Log::speakAs(logSpeaker(argv[at + 1]));
    }
}

std::optional<std::string> connectionName(int argc, const char* const* argv)
{
    if (flagIndex(argc, argv) < 0 || argc < 1 || argv[0] == nullptr) return std::nullopt;
    return std::string(argv[0]);
}

std::optional<platform::audio::AudioHardware::WorkerScope> workerScope(int argc, const char* const* argv)
{
    const int at = flagIndex(argc, argv);
    if (at < 0) return std::nullopt;
    if (std::string_view(argv[at]) == spareFlag || at + 1 >= argc || argv[at + 1] == nullptr)
        return platform::audio::AudioHardware::WorkerScope{};
    const std::string bundleID = argv[at + 1];
    return platform::audio::AudioHardware::WorkerScope{TapWorkerLaunch::tapName(bundleID), bundleID};
}

namespace {

// What ends a worker from outside: the service's "stop", "retire" or
// "let-go", its input closing, its parent exiting. The worker never
// outlives the service: before it has an application, a parent that exits
// ends it at once; while it starts, its start ends without playing (see
// serve); once it renders, a service that ends unasked lets it decide what
// becomes of its application's audio, and one that said stop first has it
// let go.
struct Life {
    platform::dispatch::Semaphore stop;
    std::atomic<bool> rendering{false}, starting{false}, parentEnded{false};
    const StartQuiet quiet = std::make_shared<std::atomic<bool>>(false);
    Heard heard;
    std::optional<platform::process::ProcessExitWatch> parentWatch;
    // The service that started this worker, and its program, read while it
    // runs: a next run is another process of that program.
    std::int32_t service = 0;
    std::filesystem::path serviceProgram;

    void watch(std::int32_t parent)
    {
        service = parent;
        serviceProgram = platform::process::programOf(parent);
        parentWatch.emplace(parent, [this] {
            if (!rendering.load() && !starting.load()) ::_exit(exitStopped);
            if (starting.load()) quiet->store(true);
            parentEnded.store(true);
            stop.signal();
        });
        parentWatch->start();
    }
    void stopWatching()
    {
        if (parentWatch) parentWatch->cancel();
    }
};

std::int32_t parentOf(const TapWorkerOptions& options)
{
    return options.parentPID ? options.parentPID() : static_cast<std::int32_t>(::getppid());
}

// Lets the application go with no service left, at its level in Tolvan as
// `state` has it (muted, or its fader's gain) through its streams' own
// level, where the tap played it, and ends the tap; `why` starts the log's
// line. Where the audio system holds nothing, a muted application stays
// where the service held it, and any other goes back to its device.
void letGoAtItsLevel(const TapWorkerState& state, platform::audio::StreamHolding* holding,
    TolvanTapProvider& provider, const TapHandle& handle, const std::string& bundleID, const std::string& why)
{
    const bool muted = state.app.muted && !state.stageMode;
    const double gain = state.stageMode ? 1.0 : AppRenderer::faderGain(state.app, state.currentDefaultOutputUID);
    Log::info("tolvan: tap worker for " + bundleID + ": " + why + "; it plays "
        + (muted ? std::string("muted") : "at gain " + std::to_string(gain)) + " through its own level");
    if (holding) {
        holding->keepLevelAsLetGo(static_cast<float>(gain), muted);
        if (handle) provider.destroyTap(handle);
    } else if (handle && !muted) {
        provider.destroyTap(handle);
    }
}

// The worker once it knows its application: reads the first state, makes the
// tap and renders until it is told to stop. `startedAs` says in its log line
// how it came to be there.
int serve(Life& life, const std::shared_ptr<LineReader>& reader, const std::shared_ptr<TapWorkerEventWriter>& writer,
    const std::string& bundleID, const std::string& routeUID, const TapWorkerOptions& options,
    const std::function<std::string()>& startedAs)
{
    const std::optional<TapWorkerState> initialState = readInitialState(*reader, bundleID);
    if (!initialState) {
        writer->send(TapWorkerEvent::failure("missing initial render state"));
        life.stopWatching();
        return exitNoInitialState;
    }

    // From here until it plays, a service that ends (or says so) ends the
    // start without playing; before, it ends the worker at once.
    life.starting.store(true);
    const std::string reached = startedAs();
    const double stateReadAt = kelmar::Clock::uptime();
    const auto slot = std::make_shared<RendererSlot>();
    const std::shared_ptr<platform::audio::AudioHardware> audio =
        options.hardware ? options.hardware : std::make_shared<platform::audio::UnavailableHardware>();
    // Where the backend holds tapped streams: what the tap holds is handed
    // to the next run's, or let go at the application's level.
    platform::audio::StreamHolding* const holding = audio->streamHolding();
    const std::shared_ptr<platform::desktop::Workspace> workspace =
        options.workspace ? options.workspace : std::make_shared<platform::desktop::NoWorkspace>();
    const auto provider = TolvanTapProvider::make(audio, workspace);
    connectProvider(*provider, slot, *initialState, writer, routeUID, options, life.quiet);

    // What ends a start under way, read between its steps (waiting `seconds`
    // at most): the service's word while it starts ("let-go" as it stops
    // without a quit, "stop" at a quit, "retire"), or its end before it
    // said any. The service sends no other line before this worker plays.
    enum class StartEnd { none, letGo, stop, retire };
    const auto startEnd = [&life, &reader, &options](double seconds) {
        // A service that ended may have said something first: that is read.
        if (life.parentEnded.load()) seconds = std::max(seconds, stopHeardWithin);
        if (!reader->lineWaiting(seconds)) return life.parentEnded.load() ? StartEnd::letGo : StartEnd::none;
        const auto line = reader->readLine();
        if (!line) return options.watchParent ? StartEnd::letGo : StartEnd::stop;
        const auto envelope = TapWorkerEnvelope::decodeLine(*line);
        if (!envelope || envelope->action == TapWorkerEnvelope::stopAction) return StartEnd::stop;
        if (envelope->action == TapWorkerEnvelope::retireAction) return StartEnd::retire;
        if (envelope->action == TapWorkerEnvelope::letGoAction) return StartEnd::letGo;
        return StartEnd::none;
    };
    // A start that ends plays nothing from then on. Let go, its application
    // is at its level in Tolvan through its streams' own level (the service,
    // as it stopped, set that level on those its tap had not taken yet);
    // stopped (a quit), it goes back as it is; retired, it stays held.
    const auto endStart = [&](StartEnd how, const TapHandle& made) {
        life.quiet->store(true);
        if (how == StartEnd::letGo) {
            letGoAtItsLevel(*initialState, holding, *provider, made, bundleID,
                "its service stopped before it played");
        } else if (how == StartEnd::retire) {
            if (made && holding) holding->tapsTakenOver();
            if (made) provider->retireReplacedTap(made);
        } else if (made) {
            provider->destroyTap(made);
        }
        life.stopWatching();
        return exitStopped;
    };
    if (const auto how = startEnd(0); how != StartEnd::none) return endStart(how, nullptr);

    // A tap whose plug-ins are not playing yet is no replacement of an
    // older one (the next run's, of a worker playing on): that one plays on
    // until they do.
    const bool plugIns = !kelmar::wantedPluginSlots(
        {initialState->app.chain, initialState->globalListening.pluginChain()}).empty();
    if (plugIns && holding) holding->chainLoading(true);
    const TapHandle handle = provider->createTap(bundleID);
    const std::string tapped = millisecondsSince(stateReadAt);
    const double tappedAt = kelmar::Clock::uptime();
    if (!handle) {
        writer->send(TapWorkerEvent::failure("the audio system refused the tap"));
        life.stopWatching();
        return exitNoTap;
    }

    StartEnd ended = startEnd(0);
    const bool played = ended == StartEnd::none
        && waitForPlayback(*provider, bundleID, options.startTimeout,
            [&] { return (ended = startEnd(0)) != StartEnd::none; });
    if (ended != StartEnd::none) return endStart(ended, handle);
    if (!played) {
        writer->send(TapWorkerEvent::failure("output started without valid playback buffers"));
        provider->destroyTap(handle);
        life.stopWatching();
        return exitNoTap;
    }

    // Where a worker's start goes (a replacement's above all, while its
    // application is held silent): the time before `main` is the rest of
    // what the service logs as the whole.
    Log::info("tolvan: tap worker for " + bundleID + " playing: " + reached + ", tap made and linked " + tapped
        + " later, first buffer " + millisecondsSince(tappedAt) + " later");
    const std::shared_ptr<TapWorkerRenderer> renderer = slot->owner;
    if (!renderer) {
        provider->destroyTap(handle);
        life.stopWatching();
        return exitNoTap;
    }

    MetricsBaseline baseline = baselineAtStart(provider->liveHandle(bundleID));
    life.starting.store(false);
    writer->send(readyEvent(*provider, *renderer, bundleID, baseline));
    // What making the tap read and let go of (the graph, read again for
    // this application) goes back to the system rather than staying with
    // every worker.
    ::malloc_trim(0);

    // Hosted plug-ins only once the tap plays; the application is silent
    // until they play (see TapWorkerRenderer::enableAudioUnits).
    std::function<void()> settled;
    if (plugIns && holding) settled = [audio, holding] { holding->chainLoading(false); };
    renderer->enableAudioUnits(std::move(settled));

    // The metrics are looked at on a queue of their own; the baseline and
    // the gate are touched only there.
    auto metricsQueue = std::make_unique<platform::dispatch::SerialQueue>("tolvan.tap-worker.metrics");
    MetricsGate gate(options.metricsRefresh, options.keepAlive);
    std::atomic<bool> watched{initialState->metricsWatched};
    const auto tick = [provider, renderer, bundleID, writer, &baseline, &gate, &watched, &options] {
        sendMetrics(*provider, *renderer, bundleID, baseline, gate, watched.load(), options.stoppedAfter, *writer);
    };
    // A client that begins to watch gets the figures as they are at once,
    // whatever the worker said of them last.
    const auto watch = [&watched, &gate, tick, queue = metricsQueue.get()](bool now) {
        if (watched.exchange(now) == now || !now) return;
        queue->async([&gate, tick] {
            gate.forget();
            tick();
        });
    };
    // Rendering before its input is read: a "stop" it reads counts whenever
    // its parent ends.
    life.rendering.store(true);
    std::thread input = startStateReader(reader, *initialState, renderer, writer, bundleID, watch, life.stop, life.heard);

    auto metrics = std::make_unique<platform::dispatch::Timer>(*metricsQueue, options.metricsInterval, tick);
    metrics->start(options.metricsDelay);

    // Runs until the service says stop or closes the pipe.
    life.stop.wait();
    metrics->cancel();
    // A service that said stop and ended right after (a quit) had that line
    // read first: its input closes as it ends, after its last line. Waited
    // for a moment at most, as another process may hold that input open.
    if (life.parentEnded.load()) (void)life.heard.over.wait(stopHeardWithin);
    // Told to let go as it began to play (the service stopped without a
    // quit while it took this worker for one still starting) counts as told
    // to stop: no next run waits for it (see below).
    const bool toldStop = life.heard.stop.load() || life.heard.letGo.load();
    if (!toldStop && (life.parentEnded.load() || (options.watchParent && life.heard.closedUnasked.load()))) {
        // The service ended without stopping this worker: a restart, an
        // upgrade, a crash. Where the audio system lets it, the tap plays on
        // until the next run's tap of the application plays it, and goes
        // without letting its streams go; with no next run by then, they go
        // back to their devices at the application's level in Tolvan
        // (muted, or its fader's gain) through their own level, which the
        // desktop's mixers show and change. Elsewhere a muted application
        // stays where the service held it, which outlives it, until the
        // service starts again; any other goes back to its device, heard as
        // it is, rather than stay silent should the service not come back.
        // The input may never close (another process can hold its other
        // end), so it is not waited for beyond the moment above.
        const TapWorkerState last = renderer->latestState();
        auto succeeded = holding ? holding->playUntilSucceeded(options.successionSeconds) : std::optional<bool>();
        // A next run that has begun by then (a restart that a loaded machine
        // drew out, or one that came late) has as long from its own start
        // for its tap to play the application: its start, more than the
        // taking over, takes the time, and the application was let go at its
        // own level in Tolvan while that run's tap was on its way.
        bool waitedFor = false;
        while (succeeded && !*succeeded && !options.serviceLock.empty()) {
            const auto since =
                ServiceRun::secondsSinceAnotherStarted(options.serviceLock, life.serviceProgram, life.service);
            if (!since || *since >= options.successionSeconds) break;
            if (!std::exchange(waitedFor, true))
                Log::info("tolvan: tap worker for " + bundleID + ": the next run started "
                    + std::to_string(static_cast<long long>(*since * 1000)) + " ms ago; waiting for its tap");
            succeeded = holding->playUntilSucceeded(options.successionSeconds - *since);
        }
        if (succeeded && *succeeded) {
            Log::info("tolvan: tap worker for " + bundleID + ": the next run's tap plays it; ending");
            holding->tapsTakenOver();
            provider->retireReplacedTap(handle);
        } else if (succeeded) {
            letGoAtItsLevel(last, holding, *provider, handle, bundleID, "no service took it over");
        } else if (!last.app.muted) {
            provider->destroyTap(handle);
        }
        std::fflush(nullptr);
        ::_exit(exitStopped);
    }
    // The state reader may still hand the metrics queue work until it ends.
    input.join();
    metrics.reset();
    metricsQueue.reset();
    if (life.heard.retired.load()) {
        if (holding) holding->tapsTakenOver();
        provider->retireReplacedTap(handle);
    } else if (life.heard.letGo.load()) {
        // Its service left its application to it, at its level in Tolvan.
        letGoAtItsLevel(renderer->latestState(), holding, *provider, handle, bundleID,
            "its service stopped as it began to play");
    } else {
        provider->destroyTap(handle);
    }
    life.stopWatching();
    return exitStopped;
}

} // namespace

bool runIfRequested(int argc, char** argv, std::shared_ptr<platform::audio::AudioHardware> hardware,
    std::shared_ptr<platform::desktop::Workspace> workspace)
{
    const int at = flagIndex(argc, argv);
    if (at < 0) return false;
    // Events are written straight to the descriptor; nothing else needs to
    // run at exit, and the worker's own threads may still be running.
    const bool spare = std::string_view(argv[at]) == spareFlag;
    if (!spare && at + 1 >= argc) {
        std::fflush(nullptr);
        ::_exit(exitUsage);
    }
    TapWorkerOptions options;
    options.hardware = std::move(hardware);
    options.serviceLock = TolvanFolders::runtime() / ServiceRun::lockFileName;
    options.workspace = std::move(workspace);
    // A worker that dies in a hosted plug-in names it to the service.
    kelmar::FaultReport::install(options.outputFD);
    int code = exitStopped;
    if (spare) {
        code = runSpare(options, [argc, argv, audio = options.hardware](const std::vector<std::string>& line) {
            // From now on it shows as the worker started for its application
            // would; named first, so that whoever finds it by its command
            // line finds it named too.
            platform::process::renameThisProcess(commandName(line[2]));
            Log::speakAs(logSpeaker(line[2]));
            platform::process::rewriteCommandLine(argc, argv, line);
            audio->workAs(line.front(), {TapWorkerLaunch::tapName(line[2]), line[2]});
        });
    } else {
        // The application's arguments end where the protocol's begins.
        const int end = protocolIndex(argc, argv, at);
        const std::string bundleID = argv[at + 1];
        const std::string routeUID = at + 2 < end ? argv[at + 2] : "";
        if (at + 4 < end) {
            options.processObjects = parseNumbers(argv[at + 3]);
            options.processPIDs = parseNumbers(argv[at + 4]);
        }
        code = run(bundleID, routeUID, options);
    }
    std::fflush(nullptr);
    ::_exit(code);
}

int run(const std::string& bundleID, const std::string& routeUID, const TapWorkerOptions& options)
{
    const std::int32_t parent = parentOf(options);
    if (parent < 2) return exitNoParent;
    Life life;
    if (options.watchParent) life.watch(parent);
    // The audio system is reached before the state arrives (see main).
    return serve(life, std::make_shared<LineReader>(options.inputFD),
        std::make_shared<TapWorkerEventWriter>(options.outputFD), bundleID, routeUID, options, [] {
            return "audio system reached and first state read " + millisecondsSince(programInitialised)
                + " after the program was loaded";
        });
}

int runSpare(TapWorkerOptions options, const std::function<void(const std::vector<std::string>&)>& assigned)
{
    const std::int32_t parent = parentOf(options);
    if (parent < 2) return exitNoParent;
    Life life;
    if (options.watchParent) life.watch(parent);
    const double waitingSince = kelmar::Clock::uptime();
    // What reaching the audio system read and let go of goes back to the
    // system while the spare waits.
    ::malloc_trim(0);
    const auto reader = std::make_shared<LineReader>(options.inputFD);
    const auto writer = std::make_shared<TapWorkerEventWriter>(options.outputFD);
    std::optional<TapWorkerEnvelope> assignment;
    if (const auto line = reader->readLine()) assignment = TapWorkerEnvelope::decodeLine(*line);
    // Let go unused: the service stopped, or keeps no spare any more.
    if (!assignment || assignment->action == TapWorkerEnvelope::stopAction) {
        life.stopWatching();
        return exitStopped;
    }
    const std::vector<std::string> given = assignment->arguments.value_or(std::vector<std::string>{});
    if (assignment->action != TapWorkerEnvelope::assignAction || given.empty() || given.front().empty()) {
        writer->send(TapWorkerEvent::failure("the spare tap worker was given no application"));
        life.stopWatching();
        return exitUsage;
    }
    const double assignedAt = kelmar::Clock::uptime();
    const std::string& bundleID = given[0];
    const std::string routeUID = given.size() > 1 ? given[1] : "";
    if (given.size() > 3) {
        options.processObjects = parseNumbers(given[2]);
        options.processPIDs = parseNumbers(given[3]);
    }
    if (assigned) {
        std::vector<std::string> line{processName(bundleID), flag};
        line.insert(line.end(), given.begin(), given.end());
        assigned(line);
    }
    const auto milliseconds = [](double seconds) { return std::to_string(std::lround(seconds * 1000)) + " ms"; };
    return serve(life, reader, writer, bundleID, routeUID, options, [&] {
        return "a spare (audio system reached " + milliseconds(waitingSince - programInitialised)
            + " after the program was loaded, assigned " + milliseconds(assignedAt - waitingSince)
            + " later), first state read " + millisecondsSince(assignedAt) + " after its assignment";
    });
}

} // namespace TolvanTapWorkerMain

} // namespace tolvan
