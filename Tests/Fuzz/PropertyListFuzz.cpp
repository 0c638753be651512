// Property lists in either form, then what a supervisor's job takes from one.

#include "PropertyLists/PropertyListSerialization.hpp"
#include "Simulated/JobSupervisor/JobDefinition.hpp"
#include "Simulated/JobSupervisor/LaunchdError.hpp"

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <span>

using namespace simulated;
using kelmar::PropertyListSerialization;
using kelmar::PropertyListValue;

namespace {

template <class Bytes>
PropertyListValue readBack(const Bytes& written)
{
    return PropertyListSerialization::read(
        {reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
}

// What `write` makes of `value`, if it can hold it and the reader can take
// it again (a document within the readers' size limit).
template <class Write>
auto written(const PropertyListValue& value, Write write) -> std::optional<decltype(write(value))>
{
    try {
        auto bytes = write(value);
        if (bytes.size() <= PropertyListSerialization::maximumBytes) return bytes;
    } catch (const kelmar::PropertyListError&) {
    }
    return std::nullopt;
}

// Whether `read` is `value` give or take `tolerance`: NaN for NaN and an
// infinity for itself (a difference of either is NaN, within no tolerance).
bool near(double read, double value, double tolerance)
{
    if (std::isnan(value)) return std::isnan(read);
    if (std::isinf(value)) return read == value;
    return std::fabs(read - value) <= tolerance;
}

// Whether `read` holds what `value` held: each number exactly, and each date
// within `dateTolerance` seconds (a date is a number of seconds, NaN and the
// infinities included, which the binary form keeps).
bool holds(const PropertyListValue& read, const PropertyListValue& value, double dateTolerance)
{
    if (read.storage().index() != value.storage().index()) return false;
    if (const auto* number = value.get<double>()) return near(*read.get<double>(), *number, 0);
    if (const auto* date = value.get<PropertyListValue::Date>())
        return near(read.get<PropertyListValue::Date>()->secondsSince2001, date->secondsSince2001, dateTolerance);
    if (const auto* array = value.array()) {
        const auto& other = *read.array();
        if (other.size() != array->size()) return false;
        for (std::size_t i = 0; i < array->size(); ++i)
            if (!holds(other[i], (*array)[i], dateTolerance)) return false;
        return true;
    }
    if (const auto* dictionary = value.dictionary()) {
        const auto& other = *read.dictionary();
        if (other.size() != dictionary->size()) return false;
        for (auto a = other.begin(), b = dictionary->begin(); b != dictionary->end(); ++a, ++b)
            if (a->first != b->first || !holds(a->second, b->second, dateTolerance)) return false;
        return true;
    }
    return read == value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PropertyListValue value;
    try {
        value = PropertyListSerialization::read({data, size});
    } catch (const kelmar::PropertyListError&) {
        return 0;
    }
    // What was read writes again in the form that can hold it, and reads
    // back as it was: the binary form keeps every value exactly, the XML
    // form a date's whole seconds.
    if (const auto bytes = written(value, &PropertyListSerialization::writeBinary)) {
        if (!holds(readBack(*bytes), value, 0)) std::abort();
    }
    if (const auto text = written(value, &PropertyListSerialization::writeXML)) {
        if (!holds(readBack(*text), value, 1)) std::abort();
    }
    try {
        jobsupervisor::JobDefinition::fromPropertyList(value);
    } catch (const jobsupervisor::LaunchdError&) {
    }
    return 0;
}
