#include "Support/ProgramOptions.hpp"

#include <cstdio>
#include <string>

namespace kelmar::ProgramOptions {

namespace {
void print(std::string_view text, std::FILE* to)
{
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}
} // namespace

const char* version() { return TOLVAN_PROGRAM_VERSION; }

std::optional<int> answer(std::string_view argument, std::string_view program, std::string_view usage)
{
    if (argument == helpOption) {
        print(usage, stdout);
        return 0;
    }
    if (argument == versionOption) {
        print(std::string(program) + " " + version() + "\n", stdout);
        return 0;
    }
    return std::nullopt;
}

int refuse(std::string_view usage)
{
    print(usage, stderr);
    return unknownOptionExit;
}

} // namespace kelmar::ProgramOptions
