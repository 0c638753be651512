#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include <algorithm>
#include <charconv>

namespace tolvan::TapWorkerLaunch {

std::vector<std::uint32_t> parseNumbers(std::string_view text)
{
    std::vector<std::uint32_t> numbers;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        std::uint32_t number = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
        if (error != std::errc() || end != item.data() + item.size() || number == 0) return {};
        numbers.push_back(number);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        if (text.empty()) return {};
    }
    return numbers;
}

std::string formatNumbers(const std::vector<std::uint32_t>& numbers)
{
    std::string text;
    for (const auto number : numbers) {
        if (!text.empty()) text += ',';
        text += std::to_string(number);
    }
    return text;
}

std::string protocolArgument() { return std::string(protocolPrefix) + std::to_string(protocolVersion); }

std::optional<std::int64_t> protocolOf(std::string_view argument)
{
    if (!isProtocolArgument(argument)) return std::nullopt;
    argument.remove_prefix(protocolPrefix.size());
    std::int64_t version = 0;
    const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), version);
    if (error != std::errc() || end != argument.data() + argument.size() || argument.empty()) return std::nullopt;
    return version;
}

std::optional<std::string> protocolMismatch(std::optional<std::int64_t> other, std::string_view otherSide,
    std::string_view side)
{
    if (other == protocolVersion) return std::nullopt;
    return std::string(otherSide) + " speaks worker protocol " + (other ? std::to_string(*other) : "none") + ", "
        + std::string(side) + " " + std::to_string(protocolVersion)
        + " (programs of different versions)";
}

std::vector<std::string> arguments(const std::string& bundleID, const std::string& routeUID,
    const std::vector<std::uint32_t>& processObjects, const std::vector<std::uint32_t>& processPIDs)
{
    return {flag, bundleID, routeUID, formatNumbers(processObjects), formatNumbers(processPIDs), protocolArgument()};
}

std::vector<std::string> spareArguments()
{
    std::vector<std::string> spare{spareFlag};
    spare.resize(1 + spareCommandLineRoom);
    spare.push_back(protocolArgument());
    return spare;
}

std::string processName(const std::string& bundleID) { return "Tolvan tap worker for " + bundleID; }

std::string commandName(const std::string& bundleID)
{
    // "org.example.Player" is "Player"; a name with fewer dots ("python3.11") is whole.
    const bool reverseDNS = std::count(bundleID.begin(), bundleID.end(), '.') >= 2;
    const std::size_t dot = bundleID.rfind('.');
    return "Tolvan " + (reverseDNS && dot + 1 < bundleID.size() ? bundleID.substr(dot + 1) : bundleID);
}

std::string logSpeaker(const std::string& bundleID) { return "tolvan: tap worker for " + bundleID; }

std::string spareLogSpeaker(std::int32_t pid) { return "tolvan: spare tap worker " + std::to_string(pid); }

} // namespace tolvan::TapWorkerLaunch
