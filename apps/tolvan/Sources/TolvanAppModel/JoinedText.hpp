#pragma once

// Texts put together from parts, as the panel's accessibility texts are.

#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

// The parts in order, `separator` between each two.
inline std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace tolvan
