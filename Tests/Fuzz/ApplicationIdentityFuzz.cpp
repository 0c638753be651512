// A Flatpak description as a sandboxed program may write it (the
// .flatpak-info in its root), and what a stream states of itself, named by
// the rule that names every application: always with an identifier the
// service's own requests accept, or not at all. The input's first line is
// the stated binary, the second the stated application id; the whole input
// is the description.

#include "FuzzSupport.hpp"

#include "Platform/Desktop/ApplicationIdentity.hpp"

#include "Support/Identifiers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace platform::desktop;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto table = fuzz::scratchFolder() / "proc";
    const auto input = fuzz::text(data, size);
    fuzz::writeFile(table / "10" / "root" / ".flatpak-info", input);
    fuzz::writeFile(table / "10" / "comm", "radio\n");

    auto facts = processFacts(10, table);
    if (!facts) std::abort();
    const auto [binary, rest] = fuzz::cut(input, "\n");
    const auto [applicationID, ignored] = fuzz::cut(rest, "\n");
    const DesktopEntryLookup entries = [](const std::string& name) -> std::optional<std::string> {
        return "org.example." + name;
    };
    for (const auto& stated : {std::optional<std::string>(), std::optional<std::string>(applicationID)}) {
        facts->applicationID = stated;
        for (const auto& ran : {std::optional<std::string>("radio"), std::optional<std::string>(binary)}) {
            facts->binary = ran;
            const auto id = bundleIdentifier(*facts, entries);
            if (id && !kelmar::Identifiers::isAcceptable(*id)) std::abort();
        }
    }
    return 0;
}
