#include "TolvanCore/AutoDuckPolicy.hpp"

namespace tolvan {

std::set<std::string> AutoDuckPolicy::ducked(const std::set<std::string>& audible,
                                             const std::set<std::string>& capturing,
                                             const std::function<bool(const std::string&)>& leaveAlone)
{
    std::set<std::string> out;
    if (capturing.empty()) return out;
    for (const auto& app : audible) {
        if (capturing.count(app) != 0) continue;
        if (leaveAlone && leaveAlone(app)) continue;
        out.insert(app);
    }
    return out;
}

} // namespace tolvan
