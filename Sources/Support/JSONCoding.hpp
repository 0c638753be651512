#pragma once

// Shared JSON reading and writing for every record, file and message.
//
// Reading comes in three explicit flavours:
//   required<T>(obj, key)            strict: missing, null or wrong type throws
//   optional<T>(obj, key)            absent or null is nothing; wrong type throws
//   lenient<T>(obj, key, fallback)   anything unreadable gives the fallback
// and the *With variants take a record's own fromJSON for nested records.
// Integers are exact: a number with a fraction, or one outside the target
// range, is refused where an integer is required.
//
// Writing refuses NaN and infinity (JSON has no such numbers); a Float32 is
// written in its shortest form so that it reads back as the same 32-bit value.

#include "Support/Error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelmar::json {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A value that could not be read as what was expected.
class DecodingError : public Error {
public:
    using Error::Error;
};

// A value that has no JSON form (NaN, infinity).
class EncodingError : public Error {
public:
    using Error::Error;
};

// ---- parsing and serialising -------------------------------------------

// Deeper documents than this are refused before parsing.
inline constexpr int maximumDepth = 512;

Json parse(std::string_view text);
Json parse(std::span<const std::uint8_t> bytes);

// The record `Record::fromJSON` reads from a document, or `fallback` when the
// document does not parse or does not read as the record.
template <class Record>
Record decodeOr(std::span<const std::uint8_t> document, Record fallback) noexcept
{
    try {
        return Record::fromJSON(parse(document));
    } catch (...) {
        return fallback;
    }
}

// Compact text; throws EncodingError when the value holds NaN or infinity.
std::string dump(const Json& value);
// Pretty-printed with sorted keys, as every file is written.
std::string dumpPretty(const Json& value);

// ---- conversion of one value -------------------------------------------

namespace detail {
[[noreturn]] void typeMismatch(std::string_view context, const char* expected, const Json& value);
bool readBool(const Json& v, bool& out);
bool readString(const Json& v, std::string& out);
bool readDouble(const Json& v, double& out);
bool readFloat(const Json& v, float& out);
bool readInt64(const Json& v, std::int64_t& out);
bool readUInt64(const Json& v, std::uint64_t& out);
bool readBytes(const Json& v, Bytes& out);

template <class T>
constexpr const char* typeName()
{
    if constexpr (std::is_same_v<T, bool>) return "a Boolean";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_floating_point_v<T>) return "a number";
    else if constexpr (std::is_integral_v<T>) return "an integer";
    else if constexpr (std::is_same_v<T, Bytes>) return "Base64 text";
    else return "a JSON value";
}
} // namespace detail

// Reads `v` as T without throwing. T is one of bool, std::string, double,
// float, a signed or unsigned integer type, Bytes (Base64 text) or Json.
template <class T>
std::optional<T> tryDecode(const Json& v)
{
    if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else if constexpr (std::is_same_v<T, bool>) {
        bool out;
        if (detail::readBool(v, out)) return out;
    } else if constexpr (std::is_same_v<T, std::string>) {
        std::string out;
        if (detail::readString(v, out)) return out;
    } else if constexpr (std::is_same_v<T, double>) {
        double out;
        if (detail::readDouble(v, out)) return out;
    } else if constexpr (std::is_same_v<T, float>) {
        float out;
        if (detail::readFloat(v, out)) return out;
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        std::int64_t out;
        if (detail::readInt64(v, out) && out >= std::numeric_limits<T>::min() && out <= std::numeric_limits<T>::max())
            return static_cast<T>(out);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        std::uint64_t out;
        if (detail::readUInt64(v, out) && out <= std::numeric_limits<T>::max()) return static_cast<T>(out);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        Bytes out;
        if (detail::readBytes(v, out)) return out;
    } else {
        static_assert(sizeof(T) == 0, "unsupported JSON value type");
    }
    return std::nullopt;
}

// Reads `v` as T or throws DecodingError naming `context`.
template <class T>
T decode(const Json& v, std::string_view context)
{
    if (auto out = tryDecode<T>(v)) return std::move(*out);
    detail::typeMismatch(context, detail::typeName<T>(), v);
}

// ---- objects -------------------------------------------------------------

// Throws DecodingError unless `v` is an object.
const Json& requireObject(const Json& v, std::string_view what);
// Whether the key is present with a non-null value.
bool has(const Json& obj, std::string_view key);
// The member, or nullptr when absent (a non-object has no members).
const Json* find(const Json& obj, std::string_view key);
// The member; throws DecodingError when absent or null.
const Json& member(const Json& obj, std::string_view key);

template <class T>
T required(const Json& obj, std::string_view key)
{
    return decode<T>(member(obj, key), key);
}

template <class T>
std::optional<T> optional(const Json& obj, std::string_view key)
{
    const Json* v = find(obj, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return decode<T>(*v, key);
}

template <class T>
T lenient(const Json& obj, std::string_view key, T fallback)
{
    const Json* v = find(obj, key);
    if (v == nullptr) return fallback;
    if (auto out = tryDecode<T>(*v)) return std::move(*out);
    return fallback;
}

// Lenient optional: absent, null or unreadable gives nothing.
template <class T>
std::optional<T> lenientOptional(const Json& obj, std::string_view key)
{
    const Json* v = find(obj, key);
    if (v == nullptr) return std::nullopt;
    return tryDecode<T>(*v);
}

// Nested records through their own reader, `read(const Json&) -> R`.
template <class F>
auto requiredWith(const Json& obj, std::string_view key, F&& read)
{
    return read(member(obj, key));
}

template <class F>
auto optionalWith(const Json& obj, std::string_view key, F&& read) -> std::optional<decltype(read(obj))>
{
    const Json* v = find(obj, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return read(*v);
}

// Any failure of the nested reader gives the fallback.
template <class R, class F>
R lenientWith(const Json& obj, std::string_view key, R fallback, F&& read)
{
    const Json* v = find(obj, key);
    if (v == nullptr || v->is_null()) return fallback;
    try {
        return read(*v);
    } catch (const Error&) {
        return fallback;
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

// An array read element by element with `read`; any bad element fails the
// whole array (throws DecodingError).
template <class F>
auto decodeArray(const Json& v, std::string_view context, F&& read) -> std::vector<decltype(read(v))>
{
    if (!v.is_array()) detail::typeMismatch(context, "an array", v);
    std::vector<decltype(read(v))> out;
    out.reserve(v.size());
    for (const auto& element : v) out.push_back(read(element));
    return out;
}

template <class T>
std::vector<T> decodeArrayOf(const Json& v, std::string_view context)
{
    return decodeArray(v, context, [&](const Json& e) { return decode<T>(e, context); });
}

// ---- writing -------------------------------------------------------------

// A finite double; throws EncodingError for NaN or infinity.
Json encode(double value);
// A finite float in its shortest form, so it reads back bit for bit.
Json encode(float value);
inline Json encode(bool value) { return Json(value); }
inline Json encode(const std::string& value) { return Json(value); }
inline Json encode(const char* value) { return Json(value); }
inline Json encode(std::int64_t value) { return Json(value); }
inline Json encode(std::int32_t value) { return Json(value); }
inline Json encode(std::uint64_t value) { return Json(value); }
inline Json encode(std::uint32_t value) { return Json(value); }
// Bytes travel as standard Base64 text.
Json encode(std::span<const std::uint8_t> bytes);
inline Json encode(const Bytes& bytes) { return encode(std::span<const std::uint8_t>(bytes)); }
inline Json encode(const Json& value) { return value; }

// Writes the key only when the value is present.
template <class T>
void putOptional(Json& obj, std::string_view key, const std::optional<T>& value)
{
    if (value) obj[std::string(key)] = encode(*value);
}

template <class T, class F>
void putOptionalWith(Json& obj, std::string_view key, const std::optional<T>& value, F&& write)
{
    if (value) obj[std::string(key)] = write(*value);
}

template <class T, class F>
Json encodeArray(const std::vector<T>& values, F&& write)
{
    Json out = Json::array();
    for (const auto& v : values) out.push_back(write(v));
    return out;
}

template <class T>
Json encodeArrayOf(const std::vector<T>& values)
{
    return encodeArray(values, [](const T& v) { return encode(v); });
}

} // namespace kelmar::json
