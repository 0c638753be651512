// A job's property list file as the supervisor takes it: bootstrapped from
// its path, printed, started again and booted out, with a spawner that only
// pretends to start programs.

#include "FuzzSupport.hpp"

#include "Simulated/JobSupervisor/Commands.hpp"
#include "Simulated/JobSupervisor/JobTable.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>

using namespace simulated::jobsupervisor;

namespace {

class PretendSpawner : public Spawner {
public:
    std::optional<pid_t> spawn(const JobDefinition&) override { return next_++; }
    void signal(pid_t, int) override {}

private:
    pid_t next_ = 100000;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto file = fuzz::scratchFolder() / "job.plist";
    static const uid_t uid = ::getuid();
    static const std::string domain = "gui/" + std::to_string(uid);
    fuzz::writeFile(file, fuzz::text(data, size));

    PretendSpawner spawner;
    JobTable table(spawner, {});
    double now = 1000;
    const auto loaded = performCommand(table, {"bootstrap", domain, file.string()}, uid, now);
    if (loaded.status != 0) return 0;
    // The label is whatever the file named: find it through the job it loaded.
    const auto job = JobDefinition::load(file);
    const std::string target = domain + "/" + job.label;
    performCommand(table, {"print", target}, uid, now);
    performCommand(table, {"kickstart", "-k", target}, uid, now += 1);
    table.processExited(100000, 0, now += 1);
    table.tick(now += job.throttleInterval + 1);
    performCommand(table, {"bootout", domain, file.string()}, uid, now += 1);
    table.tick(now += 10);
    return 0;
}
