#include "TolvanCore/TolvanFolders.hpp"

#include "Support/UserFolders.hpp"

#include <string>

#include <unistd.h>

namespace tolvan::TolvanFolders {

std::filesystem::path configuration() { return kelmar::UserFolders::configuration() / "tolvan"; }

std::filesystem::path state() { return kelmar::UserFolders::state() / "tolvan"; }

std::filesystem::path runtime()
{
    if (auto base = kelmar::UserFolders::runtime(); !base.empty()) return base / "tolvan";
    return std::filesystem::path("/tmp") / ("tolvan-" + std::to_string(::geteuid()));
}

std::filesystem::path prepareRuntime()
{
    auto folder = runtime();
    kelmar::UserFolders::preparePrivateFolder(folder);
    return folder;
}

} // namespace tolvan::TolvanFolders
