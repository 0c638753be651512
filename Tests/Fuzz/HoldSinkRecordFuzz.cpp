// The record of the hold sinks the service keeps ("hold-sinks.json" in the
// runtime folder), read by the next run of the service and by its tap
// workers: a record is read exactly as the service writes it or not at all,
// and what is read is written back as it was read.

#include "FuzzSupport.hpp"

#include "Platform/PipeWire/HoldRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace pw = platform::pipewire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto file = fuzz::scratchFolder() / "hold-sinks.json";
    fuzz::writeFile(file, fuzz::text(data, size));
    ::chmod(file.c_str(), 0600);
    const auto reading = pw::readHoldRecord(file);
    std::string why;
    const auto parsed = pw::parseHoldRecord(fuzz::text(data, size), why);
    // The file, this user's own, is read as its text is.
    if (reading.record != parsed) std::abort();
    if (!parsed) {
        if (why.empty() || reading.ignored.empty()) std::abort();
        return 0;
    }
    std::string again;
    if (pw::parseHoldRecord(pw::holdRecordText(*parsed), again) != parsed) std::abort();
    return 0;
}
