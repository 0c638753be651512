// The news the daemon tells of clients and streams, in any order, as the
// service's mirror of the whole graph and a tap worker's view of it (the
// worker of "org.a") each take it: once the worker has passed over the news,
// it holds as its application's exactly the streams the service counts
// under that application, and its tap of the processes so named takes the
// streams the service's does.
//
// One line each: "client ID PID [KEY=VALUE]...", "stream ID SERIAL CLIENT
// [MEDIA-CLASS]", "tell ID [KEY=VALUE]..." (the stream's properties) and
// "batch" (the worker's pass over the news so far).

#include "FuzzSupport.hpp"

#include "../TestSupport/ToldGraph.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t relay = 77;

std::optional<std::int64_t> number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What a client may state: text without NUL (the daemon passes C strings),
// never the node's client or serial, which the daemon sets.
platform::pipewire::Properties stated(const std::vector<std::string>& words, std::size_t from)
{
    platform::pipewire::Properties properties;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (words[i].find('\0') != std::string::npos) continue;
        const auto [key, value] = fuzz::cut(words[i], "=");
        if (key.empty() || key == "client.id" || key == "object.serial") continue;
        properties[std::string(key)] = std::string(value);
    }
    return properties;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    test::ToldGraph service(std::nullopt, relay), worker(std::string("org.a"), relay);
    for (const auto& line : fuzz::split(fuzz::text(data, size), '\n')) {
        const auto words = fuzz::split(line, ' ');
        if (words.empty()) continue;
        const auto at = [&](std::size_t i) { return i < words.size() ? number(words[i]) : std::nullopt; };
        if (words[0] == "batch") {
            worker.batch();
        } else if (words[0] == "client") {
            const auto id = at(1), pid = at(2);
            if (!id || !pid || *id < 0 || *id > 64 || *pid <= 0 || *pid > INT32_MAX) continue;
            for (auto* graph : {&service, &worker})
                graph->client(static_cast<std::uint32_t>(*id), static_cast<std::int32_t>(*pid), stated(words, 3));
        } else if (words[0] == "stream") {
            const auto id = at(1), serial = at(2), client = at(3);
            if (!id || !serial || !client || *id < 65 || *id > 128 || *client < 0 || *client > 64) continue;
            if (service.hasStream(static_cast<std::uint32_t>(*id))) continue;
            const std::string kind = words.size() > 4 ? words[4] : "Stream/Output/Audio";
            for (auto* graph : {&service, &worker})
                graph->stream(static_cast<std::uint32_t>(*id), *serial, static_cast<std::uint32_t>(*client), kind);
        } else if (words[0] == "tell") {
            const auto id = at(1);
            if (!id || *id < 0 || *id > 128 || !service.hasStream(static_cast<std::uint32_t>(*id))) continue;
            for (auto* graph : {&service, &worker}) graph->tell(static_cast<std::uint32_t>(*id), stated(words, 2));
        }
    }
    worker.batch();

    for (const auto id : worker.streams()) {
        if (!worker.told(id)) continue;
        if (worker.kept(id) != (service.applicationOf(id) == "org.a")) std::abort();
    }
    std::vector<std::int32_t> named;
    for (const auto& [pid, application] : service.processes())
        if (application == "org.a") named.push_back(pid);
    if (worker.tapped(named) != service.tapped(named)) std::abort();
    return 0;
}
