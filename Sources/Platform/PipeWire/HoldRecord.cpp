#include "Platform/PipeWire/HoldRecord.hpp"

#include "Support/DescriptorIO.hpp"
#include "Support/FileDescriptor.hpp"
#include "Support/FileIO.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::pipewire {

namespace {

constexpr const char* daemonKey = "daemon";
constexpr const char* holdSinksKey = "holdSinks";
constexpr std::size_t largestRecord = 1u << 20;

// A JSON integer of 0 to `largest`: never a number with a fraction, a
// boolean, or one that a conversion would wrap.
std::optional<std::uint64_t> wholeNumber(const nlohmann::json& value, std::uint64_t largest)
{
    if (!value.is_number_unsigned()) return std::nullopt; // a negative one is "integer", not "unsigned"
    const auto number = value.get<std::uint64_t>();
    if (number > largest) return std::nullopt;
    return number;
}

} // namespace

std::string holdRecordText(const HoldRecord& record)
{
    return nlohmann::json{{daemonKey, record.daemon}, {holdSinksKey, record.holdSinks}}.dump(4) + "\n";
}

std::optional<HoldRecord> parseHoldRecord(std::string_view text, std::string& why)
{
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) {
        why = "it is not JSON";
        return std::nullopt;
    }
    if (!json.is_object() || json.size() != 2 || !json.contains(daemonKey) || !json.contains(holdSinksKey)) {
        why = "it is not an object of \"daemon\" and \"holdSinks\" alone";
        return std::nullopt;
    }
    HoldRecord record;
    const auto daemon = wholeNumber(json.at(daemonKey), std::numeric_limits<std::uint32_t>::max());
    if (!daemon) {
        why = "its \"daemon\" is no cookie (an integer of 0 to 4294967295)";
        return std::nullopt;
    }
    record.daemon = static_cast<std::uint32_t>(*daemon);
    const auto& serials = json.at(holdSinksKey);
    if (!serials.is_array()) {
        why = "its \"holdSinks\" is not a list";
        return std::nullopt;
    }
    for (const auto& serial : serials) {
        const auto number = wholeNumber(serial, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        if (!number) {
            why = "its \"holdSinks\" holds " + serial.dump() + ", no serial";
            return std::nullopt;
        }
        record.holdSinks.insert(static_cast<std::int64_t>(*number));
    }
    return record;
}

HoldRecordReading readHoldRecord(const std::filesystem::path& file)
{
    HoldRecordReading reading;
    // Not through a link, and without waiting on a named pipe put there.
    kelmar::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd.isOpen()) {
        if (errno != ENOENT) reading.ignored = std::string("it cannot be opened: ") + std::strerror(errno);
        return reading;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        reading.ignored = std::string("it cannot be read: ") + std::strerror(errno);
        return reading;
    }
    if (!S_ISREG(info.st_mode)) {
        reading.ignored = "it is not a regular file";
        return reading;
    }
    if (info.st_uid != ::geteuid()) {
        reading.ignored = "it belongs to user " + std::to_string(info.st_uid) + ", not to this one";
        return reading;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reading.ignored = "other users may write it";
        return reading;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > largestRecord) {
        reading.ignored = "it is larger than 1 MiB";
        return reading;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = kelmar::DescriptorIO::readSome(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            reading.ignored = std::string("it cannot be read: ") + std::strerror(errno);
            return reading;
        }
        if (n == 0) break;
        // It may grow while it is read.
        if (static_cast<std::size_t>(n) > largestRecord - text.size()) {
            reading.ignored = "it is larger than 1 MiB";
            return reading;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::string why;
    reading.record = parseHoldRecord(text, why);
    if (!reading.record) reading.ignored = why;
    return reading;
}

void writeHoldRecord(const std::filesystem::path& file, const HoldRecord& record)
{
    kelmar::FileIO::writeAtomically(file, holdRecordText(record), 0600);
}

} // namespace platform::pipewire
