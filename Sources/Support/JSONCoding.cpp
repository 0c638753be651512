#include "Support/JSONCoding.hpp"

#include "Support/Base64.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace kelmar::json {
namespace {

// Depth of brackets outside strings; refuses deep documents before the
// parser sees them, so hostile input cannot exhaust the stack anywhere.
bool withinDepth(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maximumDepth) return false;
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return true;
}

const char* kindName(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a Boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    }
    return "a value";
}

void checkFinite(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::number_float:
        if (!std::isfinite(v.get<double>())) throw EncodingError("cannot encode a non-finite number");
        break;
    case Json::value_t::object:
    case Json::value_t::array:
        for (const auto& child : v) checkFinite(child);
        break;
    default: break;
    }
}

} // namespace

Json parse(std::string_view text)
{
    if (!withinDepth(text)) throw DecodingError("The data couldn't be read because it is nested too deeply.");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        throw DecodingError("The data couldn't be read because it isn't in the correct format.");
    }
}

Json parse(std::span<const std::uint8_t> bytes)
{
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string dump(const Json& value)
{
    checkFinite(value);
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dumpPretty(const Json& value)
{
    checkFinite(value);
    // nlohmann's objects are ordered maps, so keys come out sorted.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace detail {

void typeMismatch(std::string_view context, const char* expected, const Json& value)
{
    throw DecodingError(fmt::format("\"{}\": expected {} but found {}", context, expected, kindName(value)));
}

bool readBool(const Json& v, bool& out)
{
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

bool readString(const Json& v, std::string& out)
{
    if (!v.is_string()) return false;
    out = v.get_ref<const std::string&>();
    return true;
}

bool readDouble(const Json& v, double& out)
{
    switch (v.type()) {
    case Json::value_t::number_integer: out = static_cast<double>(v.get<std::int64_t>()); return true;
    case Json::value_t::number_unsigned: out = static_cast<double>(v.get<std::uint64_t>()); return true;
    case Json::value_t::number_float:
        out = v.get<double>();
        return std::isfinite(out);
    default: return false;
    }
}

bool readFloat(const Json& v, float& out)
{
    double d;
    if (!readDouble(v, d)) return false;
    // Out of Float32 range is refused; anything that rounds into it is kept.
    out = static_cast<float>(d);
    return std::isfinite(out);
}

bool readInt64(const Json& v, std::int64_t& out)
{
    switch (v.type()) {
    case Json::value_t::number_integer: out = v.get<std::int64_t>(); return true;
    case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    case Json::value_t::number_float: {
        // 3.0 is an integer; 2.5 is not. 2^63 itself is out of range.
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return false;
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
        out = static_cast<std::int64_t>(d);
        return true;
    }
    default: return false;
    }
}

bool readUInt64(const Json& v, std::uint64_t& out)
{
    switch (v.type()) {
    case Json::value_t::number_unsigned: out = v.get<std::uint64_t>(); return true;
    case Json::value_t::number_integer: {
        const auto i = v.get<std::int64_t>();
        if (i < 0) return false;
        out = static_cast<std::uint64_t>(i);
        return true;
    }
    case Json::value_t::number_float: {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return false;
        if (d < 0 || d >= 18446744073709551616.0) return false;
        out = static_cast<std::uint64_t>(d);
        return true;
    }
    default: return false;
    }
}

bool readBytes(const Json& v, Bytes& out)
{
    if (!v.is_string()) return false;
    auto decoded = Base64::decode(v.get_ref<const std::string&>());
    if (!decoded) return false;
    out = std::move(*decoded);
    return true;
}

} // namespace detail

const Json& requireObject(const Json& v, std::string_view what)
{
    if (!v.is_object()) detail::typeMismatch(what, "an object", v);
    return v;
}

const Json* find(const Json& obj, std::string_view key)
{
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

bool has(const Json& obj, std::string_view key)
{
    const Json* v = find(obj, key);
    return v != nullptr && !v->is_null();
}

const Json& member(const Json& obj, std::string_view key)
{
    if (!obj.is_object()) detail::typeMismatch(key, "a member of an object", obj);
    const Json* v = find(obj, key);
    if (v == nullptr) throw DecodingError(fmt::format("No value associated with key \"{}\".", key));
    if (v->is_null()) throw DecodingError(fmt::format("\"{}\": expected a value but found null", key));
    return *v;
}

Json encode(double value)
{
    if (!std::isfinite(value)) throw EncodingError("cannot encode a non-finite number");
    return Json(value);
}

Json encode(float value)
{
    if (!std::isfinite(value)) throw EncodingError("cannot encode a non-finite number");
    // The shortest decimal that reads back as this float, carried as the
    // double nearest to that decimal.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    *result.ptr = '\0';
    return Json(std::strtod(buffer, nullptr));
}

Json encode(std::span<const std::uint8_t> bytes)
{
    return Json(Base64::encode(bytes));
}

} // namespace kelmar::json
