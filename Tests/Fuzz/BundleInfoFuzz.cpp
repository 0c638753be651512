// A bundle's information dictionary ("Contents/Info.json") as the service's
// application scan reads it, and as the application reads its own copy's
// version and update keys.

#include "FuzzSupport.hpp"

#include "Platform/Bundles/Bundle.hpp"
#include "TolvanCore/InstallationVersion.hpp"
#include "TolvanService/AppDirectory.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto folder = fuzz::scratchFolder() / "Applications";
    static const auto bundle = folder / "Fuzzed.app";
    fuzz::writeFile(platform::bundles::Bundle::infoPath(bundle), fuzz::text(data, size));

    tolvan::AppDirectory::Environment environment;
    environment.folders = {folder};
    environment.now = [] { return 0.0; };
    environment.background = [](std::function<void()> work) { work(); };
    // A fresh scan each time: the directory's cache starts empty.
    tolvan::AppDirectory::exchangeEnvironment(std::move(environment));
    tolvan::AppDirectory::installedApps();

    const auto opened = platform::bundles::Bundle::open(bundle);
    if (!opened) return 0;
    const auto version = opened->string("CFBundleShortVersionString");
    const auto build = opened->string("CFBundleVersion");
    if (version && build) tolvan::InstallationVersion::parse(*version, *build);
    opened->string("UpdateFeedURL");
    opened->string("UpdatePublicKey");
    opened->boolean("UpdateInstallAutomatically");
    return 0;
}
