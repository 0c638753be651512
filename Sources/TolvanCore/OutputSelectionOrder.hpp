#pragma once

// Makes output selections from several clients take effect in the order each
// client issued them, even when requests overtake each other on their way to
// the service: a request carrying an older generation than one already
// applied for its client is refused. At most `maximumClients` clients are
// remembered; the oldest is forgotten first. The owner mutates it on one
// queue.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvan {

struct OutputSelectionOrder {
    static constexpr std::size_t maximumClients = 128;

    // The newest accepted generation of each known client.
    std::map<std::string, std::uint64_t> generations;
    // The known clients, oldest first.
    std::vector<std::string> clients;

    // Whether the selection may take effect. An empty client identifier or a
    // generation of 0 is refused and changes nothing.
    bool accept(const std::string& clientID, std::uint64_t generation);

    bool operator==(const OutputSelectionOrder&) const = default;
};

} // namespace tolvan
