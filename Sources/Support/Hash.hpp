#pragma once

// FNV-1a over a text's bytes: small, stable across machines and versions,
// for identifiers derived from other identifiers and for cache keys (never
// for anything that must resist an attacker).

#include <cstdint>
#include <string_view>

namespace kelmar::Hash {

constexpr std::uint32_t fnv1a32(std::string_view text)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

constexpr std::uint64_t fnv1a64(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace kelmar::Hash
