#include "TolvanCore/OutputSelectionOrder.hpp"

namespace tolvan {

bool OutputSelectionOrder::accept(const std::string& clientID, std::uint64_t generation)
{
    if (clientID.empty() || generation == 0) return false;

    const auto known = generations.find(clientID);
    if (known != generations.end()) {
        if (known->second >= generation) return false;
        known->second = generation;
        return true;
    }

    if (clients.size() >= maximumClients) {
        generations.erase(clients.front());
        clients.erase(clients.begin());
    }
    clients.push_back(clientID);
    generations[clientID] = generation;
    return true;
}

} // namespace tolvan
