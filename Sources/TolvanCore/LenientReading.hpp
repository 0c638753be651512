#pragma once

// Field-by-field reading shared by every persisted mixer record.
//
// A mixer record is read leniently: a key that is missing, null or of the
// wrong type takes the field's default, silently; only identity keys are
// required. A list is read whole, so one unreadable element gives the
// empty list; a map likewise. Values brought into range use IEEE minimum
// and maximum, so a not-a-number becomes the bound.
//
// Include this only from .cpp files: it pulls in the full JSON library.

#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::reading {

using kelmar::json::Json;

// The value as a record: throws DecodingError unless it is a JSON object.
inline const Json& record(const Json& value, std::string_view what)
{
    return kelmar::json::requireObject(value, what);
}

// A required identity key: missing, null or not text fails the record.
inline std::string identity(const Json& obj, std::string_view key)
{
    return kelmar::json::required<std::string>(obj, key);
}

// A plain field: the value when it reads as T, else the fallback.
template <class T>
T field(const Json& obj, std::string_view key, T fallback)
{
    return kelmar::json::lenient<T>(obj, key, std::move(fallback));
}

// An optional field: absent, null or unreadable is nothing.
template <class T>
std::optional<T> optionalField(const Json& obj, std::string_view key)
{
    return kelmar::json::lenientOptional<T>(obj, key);
}

// A nested record read by its own reader; any failure gives the fallback.
template <class R, class F>
R recordField(const Json& obj, std::string_view key, R fallback, F&& read)
{
    return kelmar::json::lenientWith(obj, key, std::move(fallback), std::forward<F>(read));
}

// An identity that is regenerated when it is missing or unreadable.
inline std::string freshIdentityField(const Json& obj, std::string_view key)
{
    if (auto id = optionalField<std::string>(obj, key)) return std::move(*id);
    return kelmar::UUID::make();
}

// A list read whole with `read(const Json&) -> R`: a value that is not an
// array, or any element that fails, gives the empty list.
template <class F>
auto listField(const Json& obj, std::string_view key, F&& read) -> std::vector<decltype(read(obj))>
{
    return recordField(obj, key, std::vector<decltype(read(obj))>{},
                       [&](const Json& v) { return kelmar::json::decodeArray(v, key, read); });
}

inline std::vector<std::string> stringListField(const Json& obj, std::string_view key)
{
    return listField(obj, key, [&](const Json& e) { return kelmar::json::decode<std::string>(e, key); });
}

// A map from text to a number, read whole: one value that is not a number
// (or a value that is not an object) gives the empty map.
inline std::map<std::string, double> numberMapField(const Json& obj, std::string_view key)
{
    const Json* v = kelmar::json::find(obj, key);
    if (v == nullptr || !v->is_object()) return {};
    std::map<std::string, double> out;
    for (const auto& [name, value] : v->items()) {
        auto number = kelmar::json::tryDecode<double>(value);
        if (!number) return {};
        out.emplace(name, *number);
    }
    return out;
}

// An enumeration stored as its case name; any other text gives the fallback.
template <class E, class FromRaw>
E enumField(const Json& obj, std::string_view key, E fallback, FromRaw&& fromRawValue)
{
    auto text = optionalField<std::string>(obj, key);
    if (!text) return fallback;
    return fromRawValue(*text).value_or(fallback);
}

// ---- limits ---------------------------------------------------------------

// The smaller of the value and the bound; NaN gives the bound.
inline double atMost(double value, double high) { return std::fmin(value, high); }
// The larger of the value and the bound; NaN gives the bound.
inline double atLeast(double value, double low) { return std::fmax(value, low); }
// High bound first, then low bound.
inline double limited(double value, double low, double high) { return atLeast(atMost(value, high), low); }

// ---- writing --------------------------------------------------------------

// The counterpart of numberMapField; refuses NaN and infinity like every number.
inline Json encodeNumberMap(const std::map<std::string, double>& map)
{
    Json out = Json::object();
    for (const auto& [name, value] : map) out[name] = kelmar::json::encode(value);
    return out;
}

inline Json encodeStrings(const std::vector<std::string>& list)
{
    return kelmar::json::encodeArrayOf(list);
}

} // namespace tolvan::reading
