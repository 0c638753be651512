// A desktop entry as the service's application scan reads it (the installed
// applications and their names) and as the running processes are named by
// the entries that run their programs; and twice under one desktop-file ID,
// where the file the ID names directly is the one listed.

#include "FuzzSupport.hpp"

#include "Platform/Desktop/ApplicationIdentity.hpp"
#include "Platform/Desktop/InstalledApplications.hpp"
#include "TolvanService/AppDirectory.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto folder = fuzz::scratchFolder() / "applications";
    fuzz::writeFile(folder / "org.example.Fuzzed.desktop", fuzz::text(data, size));

    tolvan::AppDirectory::Environment environment;
    environment.now = [] { return 0.0; };
    environment.background = [](std::function<void()> work) { work(); };
    environment.entryFolders = {folder};
    environment.menu.currentDesktops = {"XFCE", "GNOME"};
    environment.menu.programExists = [](const std::string& program) { return program.size() % 2 == 0; };
    // A fresh scan each time: the directory's cache starts empty.
    tolvan::AppDirectory::exchangeEnvironment(std::move(environment));
    tolvan::AppDirectory::installedApps();

    platform::desktop::desktopEntryLookup({folder})("fuzzed");

    // The same entry twice under one desktop-file ID ("fuzzed-Twin"): the
    // file the ID names directly stands for it, whatever order the folder
    // lists the two in; the other is never listed.
    static const auto twins = fuzz::scratchFolder() / "twins";
    fuzz::writeFile(twins / "fuzzed-Twin.desktop", fuzz::text(data, size));
    fuzz::writeFile(twins / "fuzzed" / "Twin.desktop", fuzz::text(data, size));
    platform::desktop::MenuContext menu;
    menu.programExists = [](const std::string&) { return true; };
    for (const auto& application : platform::desktop::installedApplications({twins}, menu))
        if (application.path != twins / "fuzzed-Twin.desktop") std::abort();
    return 0;
}
