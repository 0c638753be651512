#include "GraphBench.hpp"

#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/EffectSlot.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"
#include "TolvanCore/TolvanChannel.hpp"

#include "TestSupport/Eventually.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <time.h>

namespace graphbench {

// ---- the graph, the service and this program's connection ----------------------

Bench* Bench::get(std::string& whyNot)
{
    static std::unique_ptr<Bench> bench;
    static std::string problem;
    static std::once_flag once;
    std::call_once(once, [] {
        bench.reset(new Bench());
        problem = bench->start();
    });
    whyNot = problem;
    return problem.empty() ? bench.get() : nullptr;
}

Bench::~Bench()
{
    profiler.reset();
    service.reset();
}

tolvan::TolvanReply Bench::send(const tolvan::TolvanRequest& request) const
{
    const std::string text = kelmar::json::dump(request.toJSON());
    const auto bytes = kelmar::ControlTransport::roundTrip(
        tolvan::TolvanChannel::socketPath(TolvanHomeFolders(home.path()).runtime.string()),
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 20.0);
    return tolvan::TolvanReply::fromJSON(kelmar::json::parse(bytes));
}

std::string Bench::start()
{
    std::string whyNot;
    graph = PrivatePipeWire::start(whyNot);
    if (!graph) return "PipeWire cannot start here: " + whyNot;
    if (!graph->addSink("speakers", "Speakers") || !graph->chooseDefaultOutput("speakers"))
        return "the sinks could not be made";
    // Another build's service (with its tap worker beside it) can be
    // measured against this one's in the same minutes.
    const char* other = std::getenv("TOLVAN_BENCH_SERVICE");
    const std::string program = other != nullptr && *other != '\0' ? other : TOLVAN_SERVICE_EXECUTABLE;
    // The service ends with this program however it ends (an abort, a
    // signal): the kernel sends it SIGTERM as this thread ends, and it ends
    // its workers and spare as a stop does. The graph's daemons are watched
    // the same way by the script that starts them. `setpriv` runs the
    // service in its own place, so its process id is the service's.
    service = std::make_unique<PrivatePipeWire::Process>(
        std::vector<std::string>{"setpriv", "--pdeathsig", "TERM", "--", program}, homeVariables(home.path()),
        home / "service.out");
    const bool answers = eventually([&] {
        try {
            return send(tolvan::TolvanRequest::Ping{}).ok;
        } catch (const std::exception&) {
            return false;
        }
    }, 20.0);
    if (!answers) return "the service did not answer; see " + (home / "service.out").string();

    profiler = std::make_unique<PipeWireProfiler>();
    if (!profiler->connected()) return "this program cannot reach the graph";
    return {};
}

std::string Bench::serviceLog() const
{
    return procFile(TolvanHomeFolders(home.path()).state / "Tolvan-service.log");
}

void skipBefore(benchmark::State& state, const std::string& why)
{
    state.SkipWithError(why.c_str());
    for (auto _ : state) {
    }
}

// ---- figures -----------------------------------------------------------------------

std::int64_t median(std::vector<std::int64_t> values)
{
    if (values.empty()) return -1;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

double cpuSeconds(pid_t pid)
{
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

std::map<pid_t, ThreadUse> threadsOf(pid_t pid)
{
    std::map<pid_t, ThreadUse> threads;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        ThreadUse use;
        use.name = procFile(entry.path() / "comm");
        if (!use.name.empty() && use.name.back() == '\n') use.name.pop_back();
        std::istringstream schedstat(procFile(entry.path() / "schedstat"));
        double onCPU = 0, waiting = 0;
        schedstat >> onCPU >> waiting >> use.runs;
        use.cpuSeconds = onCPU * 1e-9;
        // The scheduling policy is the 41st field of stat, counted after the
        // name's closing bracket (the name may hold spaces).
        const std::string stat = procFile(entry.path() / "stat");
        std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; ++i)
            if (i == 41) use.realTime = field != "0";
        threads.emplace(std::stoi(entry.path().filename().string()), use);
    }
    return threads;
}

// ---- what equalises: our chains, and filter-chain's ---------------------------------

namespace {

// One filter-chain module with ten peaking bands (31 Hz to 16 kHz) between
// the sink `sink` and the speakers.
std::string filterChainModule(const std::string& sink)
{
    std::string nodes, links;
    const double bands[] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int i = 0; i < 10; ++i) {
        nodes += "{ type = builtin name = eq" + std::to_string(i) + " label = bq_peaking control = { \"Freq\" = "
            + std::to_string(bands[i]) + " \"Q\" = 1.4 \"Gain\" = " + (i % 2 ? "2.5" : "-3.0") + " } }\n";
        if (i > 0) links += "{ output = \"eq" + std::to_string(i - 1) + ":Out\" input = \"eq" + std::to_string(i) + ":In\" }\n";
    }
    return "  { name = libpipewire-module-filter-chain args = {\n"
           "      node.description = \"Bench EQ\" media.name = \"Bench EQ\"\n"
           "      filter.graph = { nodes = [\n" + nodes + "] links = [\n" + links + "] }\n"
           "      audio.channels = 2 audio.position = [ FL FR ]\n"
           "      capture.props = { node.name = \"" + sink + "\" media.class = Audio/Sink }\n"
           "      playback.props = { node.name = \"" + sink + ".out\" target.object = \"speakers\" node.passive = true }\n"
           "  } }\n";
}

kelmar::EffectSlot slot(const char* id, kelmar::EffectKind kind, const nlohmann::json& settings)
{
    const std::string text = settings.dump();
    return {id, kind, id, false, std::vector<std::uint8_t>(text.begin(), text.end())};
}

} // namespace

std::string filterChainConfig(const std::vector<std::string>& sinks)
{
    std::string modules;
    for (const auto& sink : sinks) modules += filterChainModule(sink);
    return "context.properties = { log.level = 0 }\n"
           "context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }\n"
           "context.modules = [\n"
           "  { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
           "  { name = libpipewire-module-protocol-native }\n"
           "  { name = libpipewire-module-client-node }\n"
           "  { name = libpipewire-module-adapter }\n"
           + modules + "]\n";
}

kelmar::ChainSettings fullChain(ChainWork work)
{
    kelmar::HeadphoneProfile profile{"bench", "bench", -4.0, {}};
    for (int i = 0; i < 10; ++i)
        profile.filters.push_back(
            {kelmar::ParametricFilter::Kind::peaking, 40.0 * (i + 1) * (i + 1), (i % 2 ? 2.5 : -3.0), 1.4});
    kelmar::ChainSettings chain;
    chain.slots = {
        slot("eq", kelmar::EffectKind::eq10, kelmar::EQ10Settings({-3, 2, -1, 4, -2, 1, 3, -4, 2, -1}, -2, true).toJSON()),
        slot("compressor", kelmar::EffectKind::compressor,
            kelmar::CompressorSettings(0.6, kelmar::CompressorVoicing::music, true).toJSON()),
        slot("leveler", kelmar::EffectKind::magicBoost, kelmar::LevelerSettings(0.5, true).toJSON()),
        slot("headphones", kelmar::EffectKind::headphoneEQ, profile.toJSON()),
        slot("balance", kelmar::EffectKind::balancePan, kelmar::BalancePanSettings(0.2, true).toJSON()),
        slot("noise", kelmar::EffectKind::noiseSuppressor, kelmar::NoiseSuppressorSettings(0.5, true).toJSON()),
    };
    if (work == eqAlone) chain.slots.resize(1);
    if (work == everyDayChain) {
        chain.slots.erase(chain.slots.begin() + 5); // noise
        chain.slots.erase(chain.slots.begin() + 3); // headphones
    }
    return chain;
}

} // namespace graphbench
