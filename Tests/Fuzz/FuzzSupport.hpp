#pragma once

// What the harnesses share: a scratch folder of the process's own, files
// written into it, and one input cut into parts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fuzz {

// A folder of this process, made once and removed when it ends normally;
// in memory where there is one, since the readers under test flush every
// file they write.
inline const std::filesystem::path& scratchFolder()
{
    struct Folder {
        std::filesystem::path path;
        Folder()
        {
            std::error_code error;
            const bool memory = std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0;
            const std::filesystem::path root = memory ? "/dev/shm" : std::filesystem::temp_directory_path();
            std::string pattern = (root / "tolvan-fuzz.XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) std::abort();
            path = pattern;
        }
        ~Folder()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string_view text(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// The parts of `input` between `separator` bytes (an empty input: none).
inline std::vector<std::string> split(std::string_view input, char separator)
{
    std::vector<std::string> parts;
    if (input.empty()) return parts;
    for (;;) {
        const auto end = input.find(separator);
        parts.emplace_back(input.substr(0, end));
        if (end == std::string_view::npos) return parts;
        input.remove_prefix(end + 1);
    }
}

// The text before the first `separator` and the rest after it; without one,
// all of it is the head.
inline std::pair<std::string_view, std::string_view> cut(std::string_view input, std::string_view separator)
{
    const auto at = input.find(separator);
    if (at == std::string_view::npos) return {input, {}};
    return {input.substr(0, at), input.substr(at + separator.size())};
}

} // namespace fuzz
