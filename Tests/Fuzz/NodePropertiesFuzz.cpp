// The properties of a stream and its client, or of a device node and its
// device, as any PipeWire client may state them ("key=value" lines; an empty
// line between the object's own and those of the object behind it), read by
// the rules the backend applies to every node: the application's identifier
// (always one the service's own requests accept, or none) and name (one that
// could be an identifier too), its process, the device's kind, transport,
// Bluetooth endpoint and problems, and the default metadata that names it.

#include "FuzzSupport.hpp"

#include "Platform/PipeWire/GraphProperties.hpp"

#include "Support/Identifiers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace pw = platform::pipewire;

namespace {

pw::Properties propertiesOf(std::string_view text)
{
    pw::Properties properties;
    for (const auto& line : fuzz::split(text, '\n')) {
        const auto [key, value] = fuzz::cut(line, "=");
        properties[std::string(key)] = std::string(value);
    }
    return properties;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [own, behind] = fuzz::cut(fuzz::text(data, size), "\n\n");
    const pw::Properties node = propertiesOf(own);
    const pw::Properties other = propertiesOf(behind);

    const pw::DesktopEntryLookup entries = [](const std::string& binary) { return binary + ".desktop"; };
    const auto id = pw::bundleIdentifier(node, other, entries);
    if (id && !kelmar::Identifiers::isAcceptable(*id)) std::abort();
    if (id && !kelmar::Identifiers::isAcceptable(pw::applicationName(node, other, *id))) std::abort();
    for (const bool relay : {false, true})
        pw::processID(node, other, [relay](std::int32_t) { return relay; });

    pw::nodeKind(node);
    pw::transportType(node, other);
    pw::bluetoothEndpoint(node, other);
    const auto channels = pw::property(other, "audio.channels").value_or("").size();
    pw::deviceProblem(node, 0, 0);
    pw::deviceProblem(node, static_cast<std::uint32_t>(channels), static_cast<double>(size) * 1e15);
    if (const auto name = pw::property(node, "node.name")) {
        pw::targetNamesNode(*name, other, 7);
        if (const auto value = pw::defaultNodeValue(*name)) {
            if (pw::defaultNodeName(*value) != *name) std::abort();
        }
    }
    if (const auto value = pw::property(other, "default")) pw::defaultNodeName(*value);
    return 0;
}
