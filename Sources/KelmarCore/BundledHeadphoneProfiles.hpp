#pragma once

// The headphone profiles that ship with the system.

#include "KelmarCore/HeadphoneProfile.hpp"

#include <vector>

namespace kelmar {

struct BundledHeadphoneProfiles {
    // Built once, thread-safely, on first use; ids start with "builtin-".
    static const std::vector<HeadphoneProfile>& all();
};

} // namespace kelmar
