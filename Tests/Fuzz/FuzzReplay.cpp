// Runs every harness once on an empty input and once on each file of
// seeds/<harness>/ (the folder given as the only argument), so a harness
// that no longer builds or that fails on its seeds is noticed in an
// ordinary build. A failure aborts, as under the fuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define HARNESS(name) extern "C" int name##Entry(const std::uint8_t* data, std::size_t size);
#include "Harnesses.inc"
#undef HARNESS

namespace {

struct ReplayedHarness {
    const char* name;
    int (*entry)(const std::uint8_t*, std::size_t);
};

const ReplayedHarness harnesses[] = {
#define HARNESS(name) {#name, name##Entry},
#include "Harnesses.inc"
#undef HARNESS
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: FuzzReplay SEEDS-FOLDER\n");
        return 2;
    }
    const std::filesystem::path seeds = argv[1];
    int failures = 0;
    for (const auto& harness : harnesses) {
        harness.entry(nullptr, 0);
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (std::filesystem::directory_iterator it(seeds / harness.name, error), end; !error && it != end; ++it)
            files.push_back(it->path());
        if (files.empty()) {
            std::fprintf(stderr, "%s: no seeds in %s\n", harness.name, (seeds / harness.name).c_str());
            ++failures;
            continue;
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
            harness.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
        std::printf("%s: %zu seeds\n", harness.name, files.size());
    }
    return failures == 0 ? 0 : 1;
}
