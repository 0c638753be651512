// Property lists in either form, then what a supervisor's job takes from one.

#include "Platform/AudioUnits/PropertyListSerialization.hpp"
#include "Platform/Launchd/JobDefinition.hpp"
#include "Platform/Launchd/LaunchdError.hpp"

#include <cstddef>
#include <cstdint>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    audiounits::PropertyListValue value;
    try {
        value = audiounits::PropertyListSerialization::read({data, size});
    } catch (const audiounits::PropertyListError&) {
        return 0;
    }
    // What was read writes again in the form that can hold it.
    try {
        audiounits::PropertyListSerialization::writeXML(value);
        audiounits::PropertyListSerialization::writeBinary(value);
    } catch (const audiounits::PropertyListError&) {
    }
    try {
        launchd::JobDefinition::fromPropertyList(value);
    } catch (const launchd::LaunchdError&) {
    }
    return 0;
}
