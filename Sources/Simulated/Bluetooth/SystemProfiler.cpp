#include "Simulated/Bluetooth/SystemProfiler.hpp"

#include <atomic>
#include <mutex>
#include <utility>

namespace platform::bluetooth {
namespace {

struct ProfilerState {
    std::mutex lock;
    SystemProfiler::Script script;
    std::atomic<std::uint64_t> runs{0};
};

ProfilerState& state()
{
    static auto* s = new ProfilerState();
    return *s;
}

} // namespace

std::optional<std::string> SystemProfiler::run(const std::string& path, const std::vector<std::string>& arguments)
{
    auto& s = state();
    ++s.runs;
    Script script;
    {
        std::lock_guard guard(s.lock);
        script = s.script;
    }
    if (!script) return std::nullopt;
    return script(path, arguments);
}

SystemProfiler::Script SystemProfiler::setScript(Script script)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    return std::exchange(s.script, std::move(script));
}

std::uint64_t SystemProfiler::runCount() { return state().runs.load(); }

} // namespace platform::bluetooth
