#pragma once

#include <cstdint>

namespace platform::plugins {

// Identifies a component by its three codes. In a search, a code of 0 matches
// any code, and only the flag bits set in `componentFlagsMask` are compared.
struct ComponentDescription {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;

    bool operator==(const ComponentDescription&) const = default;

    // Whether `candidate` (a registered component) satisfies this search.
    bool matches(const ComponentDescription& candidate) const
    {
        return (componentType == 0 || componentType == candidate.componentType)
            && (componentSubType == 0 || componentSubType == candidate.componentSubType)
            && (componentManufacturer == 0 || componentManufacturer == candidate.componentManufacturer)
            && (candidate.componentFlags & componentFlagsMask) == (componentFlags & componentFlagsMask);
    }

    // Whether both name the very same component (the three codes are equal).
    bool sameComponent(const ComponentDescription& other) const
    {
        return componentType == other.componentType && componentSubType == other.componentSubType
            && componentManufacturer == other.componentManufacturer;
    }
};

} // namespace platform::plugins
