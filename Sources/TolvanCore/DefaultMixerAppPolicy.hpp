#pragma once

#include <string_view>

namespace tolvan {

// The well-known browsers, assistants and music applications that belong in
// the mixer by default.
struct DefaultMixerAppPolicy {
    // By identifier substring, else by name: equal to a known name, or that
    // name followed by a space ("Logic Pro X" matches "logic pro"; "Arcade"
    // does not match "arc").
    static bool includes(std::string_view bundleID, std::string_view name);
};

} // namespace tolvan
