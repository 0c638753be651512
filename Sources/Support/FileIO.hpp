#pragma once

// Files are replaced whole: a reader sees the old file or the new one,
// never a part of one.

#include "Support/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelmar::FileIO {

// A failure of the file system, with the system's own text and errno.
class FileError : public Error {
public:
    FileError(const std::string& text, int code) : Error(text), code_(code) {}
    int code() const noexcept { return code_; }
    bool isNotFound() const noexcept;

private:
    int code_;
};

// Whole file as bytes in a string. Only a regular file is read, and it is
// opened without blocking, so a named pipe or a device put in a file's place
// neither stalls the reader nor feeds it without end; one larger than
// `maximumBytes` is refused (EFBIG). Throws FileError.
std::string readFile(const std::filesystem::path& path, std::size_t maximumBytes = SIZE_MAX);

// Writes the whole contents to a new file in the same folder, flushes it to
// disk, then puts it at `path` in one step. The new file has no name while
// it is written (where the file system allows it; otherwise a hidden
// ".<name>.<uuid>.tmp"), so an interrupted write leaves nothing behind.
// Throws FileError; `path` is untouched on failure.
void writeAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);

// Pretty-printed, sorted keys, written atomically.
void writeJSON(const std::filesystem::path& path, const nlohmann::json& value, unsigned mode = 0644);

// Puts `replacement` in the place of `original` in one step (the original,
// if any, is gone afterwards).
void replaceItem(const std::filesystem::path& original, const std::filesystem::path& replacement);

// Moves `from` to `to`; fails (EEXIST) when `to` already exists, never
// overwriting it.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the folder and its parents (mode 0755 for new ones).
void createDirectories(const std::filesystem::path& path);

} // namespace kelmar::FileIO
