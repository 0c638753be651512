#pragma once

// Lets GoogleTest show a failing record as its JSON form.

#include <nlohmann/json.hpp>

#include <concepts>
#include <ostream>

namespace tolvan {

template <class T>
    requires requires(const T& v) {
        { v.toJSON() } -> std::convertible_to<nlohmann::json>;
    }
void PrintTo(const T& value, std::ostream* os)
{
    try {
        *os << value.toJSON().dump();
    } catch (const std::exception& e) {
        *os << "<unwritable: " << e.what() << ">";
    }
}

} // namespace tolvan
