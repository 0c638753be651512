#include "TapWorker/AppRenderer.hpp"


#include "KelmarCore/Audio.hpp"
#include "KelmarCore/GlobalListeningProcessor.hpp"
#include "KelmarCore/RenderChain.hpp"
#include "KelmarCore/SteadyVolume.hpp"

#include "Support/Clock.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tolvan {

namespace {

// The record's per-device volume for its route (its chosen output, else the
// default output), else its volume.
double effectiveVolume(const AppAudioState& app, const std::string& defaultOutputUID)
{
    const std::string& route = app.redirectUID.empty() ? defaultOutputUID : app.redirectUID;
    const auto it = app.volumePerDevice.find(route);
    return it == app.volumePerDevice.end() ? app.volume : it->second;
}

} // namespace

double AppRenderer::faderGain(const AppAudioState& app, const std::string& defaultOutputUID) noexcept
{
    return faderGain(effectiveVolume(app, defaultOutputUID));
}

namespace {

// The gain through one buffer of `frames` frames, each frame's samples
// scaled by `scale(frame, gain)`: the ramp toward the target times the
// Auto-Duck envelope, which moves linearly from `duckFrom` (where the last
// buffer left it) to `duckTo` (where it is now), as the envelope itself
// moves, so it has no step at each buffer. A gain steady at unity leaves the
// samples alone.
template <class Scale>
inline void rampGain(kelmar::GainRamp& ramp, double duckFrom, double duckTo, std::size_t frames, Scale&& scale) noexcept
{
    if (ramp.steady() && duckFrom == duckTo) {
        if (std::fabs(ramp.target() - 1.0) < 1e-5 && std::fabs(duckTo - 1.0) < 1e-5) return;
        const auto g = static_cast<float>(ramp.target() * duckTo);
        for (std::size_t f = 0; f < frames; ++f) scale(f, g);
        return;
    }
    const double duckStep = frames > 0 ? (duckTo - duckFrom) / static_cast<double>(frames) : 0.0;
    for (std::size_t f = 0; f < frames; ++f) {
        const double duck = f + 1 == frames ? duckTo : duckFrom + duckStep * static_cast<double>(f + 1);
        scale(f, static_cast<float>(ramp.next() * duck));
    }
}

} // namespace

// Everything one buffer reads, fixed when it is published. The processors
// are shared with the programs before and after it; only the real-time
// thread runs them.
struct AppRenderer::Program {
    std::uint64_t generation = 0;
    // False: the buffer passes untouched and the gain starts afresh next time.
    bool renders = false;

    ChainPtr chain;
    bool chainRuns = false; // the chain is not neutral
    ListeningPtr listening; // set while the global listening stage applies
    std::vector<std::string> listeningPluginIDs;
    SteadyPtr steady;       // set while Steady Volume is on

    bool silenced = false; // zeroed at once, no fade
    bool muted = false;
    std::optional<double> timedMuteUntil;
    double volume = 1.0;
    bool heroElsewhere = false; // Follow-Me favours another application
    double backgroundGain = 1.0;
    double softGain = 1.0;
    double manualDuckDB = 0.0;
    double autoDuckDB = 0.0;
    bool autoDucked = false;
    bool guardActive = false;
    double ceilingLinear = 1.0;

    std::optional<Ducker::Envelope> duck; // the figures, at rest
    double duckTarget = 1.0;
    std::uint64_t duckEpoch = 0;

    // The delay of the stereo stages, by which the further channels of a
    // surround buffer are held back.
    std::size_t stereoStagesLatency = 0;
};

AppRenderer::AppRenderer(const TapWorkerState& state, PluginHooks hooks)
    : sampleRate_(state.sampleRate), hooks_(std::move(hooks)),
      limiterAttackCoefficient_(kelmar::Audio::onePoleCoefficient(state.sampleRate, limiterAttackSeconds)),
      limiterReleaseCoefficient_(kelmar::Audio::onePoleCoefficient(state.sampleRate, limiterReleaseSeconds)),
      gain_(state.sampleRate), delayLines_((maxSurroundChannels - 2) * maxAlignedLatency)
{
    apply(state);
}

AppRenderer::~AppRenderer() = default;

void AppRenderer::prepareChannels(std::size_t channels)
{
    if (channels <= 2) return;
    delayLines_.touch((std::min(channels, maxSurroundChannels) - 2) * maxAlignedLatency);
}

AppRenderer::ChainPtr AppRenderer::makeChain(const kelmar::ChainSettings& settings) const
{
    auto chain = std::make_shared<kelmar::RenderChain>();
    if (hooks_.render) chain->externalAURender = hooks_.render;
    if (hooks_.latency) chain->externalAULatencySamples = hooks_.latency;
    chain->configure(settings, sampleRate_);
    return chain;
}

void AppRenderer::apply(const TapWorkerState& state)
{
    std::lock_guard guard(controlLock_);
    publishLocked(buildLocked(state));
}

std::shared_ptr<const AppRenderer::Program> AppRenderer::buildLocked(const TapWorkerState& incoming)
{
    const bool firstState = current_ == nullptr;
    const bool rulesChanged = firstState || incoming.duckRules != state_.duckRules;
    state_ = incoming;
    state_.sampleRate = sampleRate_;
    // Only valid plug-in slots, as any stored settings hold them.
    const kelmar::GlobalListeningSettings& given = incoming.globalListening;
    state_.globalListening =
        kelmar::GlobalListeningSettings(given.enabled, given.equalizer, given.balancer, given.audioUnitSlots);
    const TapWorkerState& s = state_;
    const AppAudioState& app = s.app;

    auto program = std::make_shared<Program>();
    program->generation = ++generation_;
    // What may be processed the service decided: an application it may not
    // capture gets no worker, and its stage mode (also set for a hidden
    // application) and the listening settings it sends say the rest.
    program->renders = !s.stageMode;

    if (!program->renders) {
        // Stage mode lets the application's audio pass as it is; its
        // processors start afresh when it ends.
        chain_.reset();
        listening_.reset();
        steady_.reset();
    } else {
        // A chain whose shape stays is retuned while it runs, so its filters
        // keep their states (a rebuild would restart them: a click per
        // edit); any other change builds a new one, as the audio thread may
        // be running the old one.
        if (!chain_ || (!chain_->matches(app.chain, sampleRate_) && !chain_->retune(app.chain, sampleRate_)))
            chain_ = makeChain(app.chain);

        const kelmar::GlobalListeningSettings& listening = s.globalListening;
        // Off in the state where the service's rule leaves the application out.
        if (!listening.changesAudio()) {
            listening_.reset();
        } else if (!listening_ || !listening_->settings().matchesDSP(listening)) {
            listening_ = std::make_shared<kelmar::GlobalListeningProcessor>(listening, sampleRate_);
        }
        if (listening_)
            for (const kelmar::EffectSlot& slot : listening.activeAudioUnitSlots())
                program->listeningPluginIDs.push_back(slot.id);

        if (!app.steadyVolume) {
            steady_.reset();
        } else if (!steady_) {
            steady_ = std::make_shared<kelmar::SteadyVolume>();
            steady_->configure(sampleRate_);
        }
    }
    program->chain = chain_;
    program->chainRuns = !app.chain.isNeutral();
    program->listening = listening_;
    program->steady = steady_;
    std::int64_t latency = program->chain && program->chainRuns ? chain_->latencySamples() : 0;
    if (listening_ && hooks_.latency)
        for (const std::string& id : program->listeningPluginIDs) latency += hooks_.latency(id);
    program->stereoStagesLatency
        = static_cast<std::size_t>(std::clamp<std::int64_t>(latency, 0, static_cast<std::int64_t>(maxAlignedLatency) - 1));

    program->silenced = s.silenced;
    program->muted = app.muted;
    program->timedMuteUntil = app.timedMuteUntil;
    program->volume = effectiveVolume(app, s.currentDefaultOutputUID);
    program->heroElsewhere = s.followMeHero && *s.followMeHero != app.id;
    // NaN becomes 0 here.
    program->backgroundGain = std::fmin(std::fmax(s.followMeBackgroundGain, 0.0), 1.0);
    program->softGain = s.softMasterGain;
    program->manualDuckDB = s.manualDuckDB;
    program->autoDuckDB = s.autoDuckDB;
    program->autoDucked = s.autoDuckApps.contains(app.id);
    program->guardActive = s.loudnessGuardActive;
    // A ceiling above 0 dBFS counts as 0 dBFS.
    program->ceilingLinear = s.loudnessGuardActive ? kelmar::Audio::linear(std::fmin(s.loudnessGuardCeilingDBFS, 0.0))
                                                   : 1.0;

    // New rules start the envelope afresh, as a new set of envelopes would.
    if (rulesChanged) ++duckEpoch_;
    program->duckEpoch = duckEpoch_;
    program->duck = Ducker::envelopeFor(s.duckRules, app.id);
    program->duckTarget = Ducker::targetGain(s.duckRules, s.activeDuckTriggers, app.id);
    return program;
}

void AppRenderer::publishLocked(std::shared_ptr<const Program> program)
{
    program_.store(program.get(), std::memory_order_release);
    if (current_) retired_.push_back(std::move(current_));
    current_ = std::move(program);
    // The real-time thread holds at most the program of the buffer it
    // renders and that of the one before; both are at least as new as the
    // last one it finished.
    const std::uint64_t finished = finished_.load(std::memory_order_acquire);
    std::erase_if(retired_, [finished](const std::shared_ptr<const Program>& p) { return p->generation < finished; });
}

std::int64_t AppRenderer::latencySamples() const
{
    std::lock_guard guard(controlLock_);
    std::int64_t total = chain_ ? chain_->latencySamples() : 0;
    if (listening_ && hooks_.latency)
        for (const std::string& id : current_->listeningPluginIDs) total += hooks_.latency(id);
    return total;
}

TapWorkerState AppRenderer::state() const
{
    std::lock_guard guard(controlLock_);
    return state_;
}

bool AppRenderer::beginBuffer(const Program& p, std::int64_t frames, double hostTimeSeconds) noexcept
{
    // The Auto-Duck envelope moves with every cycle, rendered or not.
    if (p.duckEpoch != duckEpochSeen_) {
        duckEpochSeen_ = p.duckEpoch;
        duck_ = p.duck;
        duckTiming_ = Ducker::Timing{};
    }
    if (const auto moved = duckTiming_.frames(frames, hostTimeSeconds, sampleRate_); moved && duck_)
        duck_->move(p.duckTarget, *moved, sampleRate_);

    if (!p.renders) {
        gain_.reset();
        duckShown_.reset();
        finished_.store(p.generation, std::memory_order_release);
        return false;
    }
    return true;
}

double AppRenderer::targetGain(const Program& p, double now) const noexcept
{
    // Target gain: the quadratic volume law, then every attenuation. Not
    // clamped afterwards.
    const bool silenced = p.muted || (p.timedMuteUntil && now < *p.timedMuteUntil);
    if (silenced) return 0.0;
    // Negative factors count as 0; so does a NaN, the way every clamp here
    // treats one.
    double g = faderGain(p.volume);
    if (p.heroElsewhere) g *= std::fmax(p.backgroundGain, 0.0);
    if (p.softGain != 1.0) g *= std::fmax(p.softGain, 0.0);
    if (p.manualDuckDB < 0.0) g *= kelmar::Audio::linear(p.manualDuckDB);
    if (p.autoDuckDB < 0.0 && p.autoDucked) g *= kelmar::Audio::linear(p.autoDuckDB);
    return g;
}

std::pair<double, double> AppRenderer::duckSpan() noexcept
{
    const double now = duck_ ? duck_->gain : 1.0;
    const double before = duckShown_.value_or(now);
    duckShown_ = now;
    return {before, now};
}

void AppRenderer::render(std::span<float* const> channels, std::int64_t frames, double hostTimeSeconds) noexcept
{
    const Program* const p = program_.load(std::memory_order_acquire);
    if (p == nullptr) return;
    const double now = kelmar::Clock::secondsSince1970();
    if (!beginBuffer(*p, frames, hostTimeSeconds)) return;
    const std::size_t n = frames > 0 ? static_cast<std::size_t>(frames) : 0;
    // Silence cuts at once, from the first frame; the gain and the limiter
    // keep where they were.
    if (p->silenced) {
        for (float* channel : channels) std::fill_n(channel, n, 0.0f);
        finished_.store(p->generation, std::memory_order_release);
        return;
    }

    if (channels.size() >= 2) runStereoStages(*p, {channels[0], n}, {channels[1], n});
    if (channels.size() > 2) delaySurround(*p, channels, n);

    // A stereo frame is compiled as a pair.
    gain_.aim(targetGain(*p, now));
    // A pair, not a structured binding: Clang before 16 cannot capture a
    // binding in a lambda, and the fuzzers are built with Debian's Clang 14.
    const std::pair<double, double> duck = duckSpan();
    const auto frameGain = [&](auto count) noexcept {
        rampGain(gain_, duck.first, duck.second, n, [channels, count](std::size_t f, float g) {
            for (std::size_t c = 0; c < count; ++c) channels[c][f] *= g;
        });
    };
    if (channels.size() == 2)
        frameGain(std::integral_constant<std::size_t, 2>{});
    else
        frameGain(channels.size());

    if (p->guardActive && p->ceilingLinear < 0.999) {
        limiterGain_ = applyPeakLimiter(channels, n, p->ceilingLinear, limiterGain_);
    } else {
        limiterGain_ = 1.0;
    }
    finished_.store(p->generation, std::memory_order_release);
}

void AppRenderer::runStereoStages(const Program& p, std::span<float> left, std::span<float> right) const noexcept
{
    if (p.listening) {
        p.listening->processBeforePlugins(left, right);
        if (hooks_.render)
            for (const std::string& slotID : p.listeningPluginIDs) hooks_.render(slotID, left, right);
        p.listening->processAfterPlugins(left, right);
    }
    if (p.chain && p.chainRuns) p.chain->process(left, right);
    if (p.steady) p.steady->process(left, right);
}

void AppRenderer::delaySurround(const Program& p, std::span<float* const> channels, std::size_t frames) noexcept
{
    // The further channels go through their delay lines, which keep
    // running at no delay so a latency that appears finds them full.
    const std::size_t delayed = std::min(channels.size(), maxSurroundChannels) - 2;
    const std::size_t delay = p.stereoStagesLatency;
    for (std::size_t c = 0; c < delayed; ++c) {
        float* line = delayLines_.data() + c * maxAlignedLatency;
        float* samples = channels[2 + c];
        std::size_t write = delayWrite_;
        for (std::size_t f = 0; f < frames; ++f) {
            const std::size_t read = (write + maxAlignedLatency - delay) % maxAlignedLatency;
            line[write] = samples[f];
            samples[f] = line[read];
            write = (write + 1) % maxAlignedLatency;
        }
    }
    delayWrite_ = (delayWrite_ + frames) % maxAlignedLatency;
}

double AppRenderer::applyPeakLimiter(
    std::span<float* const> channels, std::size_t frames, double ceiling, double prior) const noexcept
{
    double r = prior;
    for (std::size_t f = 0; f < frames; ++f) {
        double peak = 0.0;
        for (const float* channel : channels) peak = std::max(peak, std::fabs(static_cast<double>(channel[f])));
        const double t = peak <= ceiling ? 1.0 : ceiling / peak;
        const double factor = t < r ? 1.0 - limiterAttackCoefficient_ : 1.0 - limiterReleaseCoefficient_;
        r += factor * (t - r);
        const float g = static_cast<float>(r);
        for (float* channel : channels) channel[f] *= g;
    }
    return r;
}

} // namespace tolvan
