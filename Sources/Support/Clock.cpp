#include "Support/Clock.hpp"

#include <ctime>

namespace kelmar::Clock {
namespace {
double read(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
} // namespace

double secondsSince1970() { return read(CLOCK_REALTIME); }
double secondsSince2001() { return read(CLOCK_REALTIME) - referenceDateOffset; }
double uptime() { return read(CLOCK_MONOTONIC); }

} // namespace kelmar::Clock
