#include "Platform/Process/ProcessName.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <string_view>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::process {

namespace {

// What the system keeps of `name`: 15 bytes (TASK_COMM_LEN less the
// terminator), never half a UTF-8 character.
std::string keptName(std::string_view name)
{
    constexpr std::size_t kept = 15;
    std::size_t end = std::min(name.size(), kept);
    while (end < name.size() && end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

std::string threadName(const std::filesystem::path& task)
{
    // Read by the stream, which takes a failed read (ESRCH: the thread
    // ended after the open) for the end; the buffer itself throws for it.
    std::ifstream in(task / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

} // namespace

std::string nameThisProcess(std::string_view name)
{
    const std::string cut = keptName(name);
    ::prctl(PR_SET_NAME, cut.c_str(), 0, 0, 0);
    return cut;
}

void renameThisProcess(std::string_view name)
{
    const std::string cut = keptName(name);
    const std::string old = threadName("/proc/self");
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (threadName(task.path()) != old) continue;
        // A thread that ended meanwhile has no file left to write.
        std::ofstream(task.path() / "comm") << cut;
    }
}

bool rewriteCommandLine(int argc, char** argv, const std::vector<std::string>& arguments)
{
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return false;
    // The kernel shows the one block the arguments came in, each ended by a
    // zero byte; only that block is this program's to write.
    char* const begin = argv[0];
    char* end = begin;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != end) break;
        end += std::strlen(argv[i]) + 1;
    }
    const std::size_t room = static_cast<std::size_t>(end - begin);
    std::string line;
    for (const auto& argument : arguments) line.append(argument).push_back('\0');
    const bool whole = line.size() <= room;
    line.resize(room, '\0');
    // The last byte stays a zero: the kernel would otherwise read on into
    // the environment.
    line.back() = '\0';
    std::memcpy(begin, line.data(), room);
    return whole;
}

std::string programOf(std::int32_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid()) return {};
    std::error_code error;
    std::string path = std::filesystem::read_symlink(folder + "/exe", error).string();
    if (error) return {};
    constexpr std::string_view replaced = " (deleted)";
    if (path.size() > replaced.size() && path.compare(path.size() - replaced.size(), replaced.size(), replaced) == 0)
        path.resize(path.size() - replaced.size());
    return path;
}

bool programReplaced(std::int32_t pid)
{
    const std::string path = programOf(pid);
    if (path.empty()) return false;
    struct stat running{}, there{};
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) return false;
    return ::stat(path.c_str(), &there) != 0 || there.st_dev != running.st_dev || there.st_ino != running.st_ino;
}

} // namespace platform::process
