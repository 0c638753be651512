#include "TolvanCore/OutputTopologyTracker.hpp"

namespace tolvan {

std::set<std::string> OutputTopologyTracker::update(const std::map<std::string, OutputRouteSignature>& current)
{
    std::set<std::string> changed;
    if (previous) {
        for (const auto& [uid, signature] : *previous) {
            const auto now = current.find(uid);
            if (now == current.end() || !(now->second == signature)) changed.insert(uid);
        }
        for (const auto& [uid, signature] : current)
            if (previous->count(uid) == 0) changed.insert(uid);
    }
    previous = current;
    return changed;
}

} // namespace tolvan
