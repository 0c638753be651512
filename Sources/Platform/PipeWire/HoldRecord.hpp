#pragma once

// The record of the hold sinks the keeper keeps
// ($XDG_RUNTIME_DIR/tolvan/hold-sinks.json): the daemon's cookie and the
// object.serial of each hold sink. A hold sink outlives the connection that
// made it, so the daemon names no client behind it; this record, which only
// this user's keeper writes, is what tells the keeper's own hold sinks from
// nodes that merely look like them: to the keeper's tap workers, which send
// streams to them, and to a later run of the keeper, which takes over those
// a killed run left.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform::pipewire {

// Its name in the service's runtime folder.
inline constexpr const char* holdRecordFileName = "hold-sinks.json";

struct HoldRecord {
    // The cookie of the daemon the hold sinks live in: a later daemon's
    // serials start again.
    std::uint32_t daemon = 0;
    std::set<std::int64_t> holdSinks; // their object.serial
    bool operator==(const HoldRecord&) const = default;
};

// The record as the keeper writes it: {"daemon": cookie, "holdSinks": [serials]}.
std::string holdRecordText(const HoldRecord& record);

// The record in `text`, read exactly as the keeper writes it: an object of
// those two keys and no other, the cookie an integer of 0 to 2^32 - 1, the
// serials a list of integers of 0 to 2^63 - 1. Anything else (a number
// with a fraction or out of range, a boolean, an object for the list, one
// element amiss) is no record at all: nothing, and `why` says what is amiss.
std::optional<HoldRecord> parseHoldRecord(std::string_view text, std::string& why);

// What reading the record in a file found.
struct HoldRecordReading {
    std::optional<HoldRecord> record;
    // Set when a file is there and is not taken: why. Empty with no record:
    // there is none.
    std::string ignored;
};
// Reads the record in `file` only when it is this user's own: a regular
// file (not a link to one), owned by this user, that no one else may
// write, of at most 1 MiB. One of another user's, or one others may
// change, may name any node: it is ignored whole.
HoldRecordReading readHoldRecord(const std::filesystem::path& file);

// Writes the record to `file` in one step, readable by this user alone.
// Throws kelmar::FileIO::FileError.
void writeHoldRecord(const std::filesystem::path& file, const HoldRecord& record);

} // namespace platform::pipewire
