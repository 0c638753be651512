#include "PropertyLists/PropertyListValue.hpp"

namespace kelmar {

bool PropertyListValue::number(double& out) const
{
    if (const auto* i = get<std::int64_t>()) {
        out = static_cast<double>(*i);
        return true;
    }
    if (const auto* d = get<double>()) {
        out = *d;
        return true;
    }
    return false;
}

} // namespace kelmar
