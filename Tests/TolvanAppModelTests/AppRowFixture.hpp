#pragma once

// The running application the row tests show, in one place for the suite's
// sources, which are compiled together in combined translation units.

#include "TolvanAppModel/AppRowModel.hpp"

#include <string>

namespace tolvan::row_test {

inline AppLiveStatus rowApp(const std::string& id = "com.example.player")
{
    AppLiveStatus a;
    a.id = id;
    a.displayName = "Player";
    a.isRunning = true;
    return a;
}

} // namespace tolvan::row_test
