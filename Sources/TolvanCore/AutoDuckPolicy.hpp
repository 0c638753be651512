#pragma once

#include <functional>
#include <set>
#include <string>

namespace tolvan {

// The applications that Auto-Duck lowers while another application uses the
// microphone.
struct AutoDuckPolicy {
    // The built-in depth; the depth applied comes from the smart settings,
    // whose default is the same.
    static constexpr double duckDB = -12.0;

    // Nobody capturing: nothing. Otherwise every audible application that
    // does not itself capture and is not to be left alone; an application
    // that both plays and captures is never lowered.
    static std::set<std::string> ducked(const std::set<std::string>& audible, const std::set<std::string>& capturing,
                                        const std::function<bool(const std::string&)>& leaveAlone);
};

} // namespace tolvan
