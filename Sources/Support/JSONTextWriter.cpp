#include "Support/JSONTextWriter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kelmar::json {

// The library's serializer on the same text, so numbers and escaped strings
// come out as `dump` writes them.
struct JSONTextWriter::Numbers {
    explicit Numbers(std::string& out)
        : serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace)
    {
    }
    void write(const Json& value) { serializer.dump(value, false, false, 0); }

    nlohmann::detail::serializer<Json> serializer;
};

JSONTextWriter::JSONTextWriter(std::string& out) : out_(out), numbers_(std::make_unique<Numbers>(out)) {}

JSONTextWriter::~JSONTextWriter() = default;

void JSONTextWriter::separate()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
}

void JSONTextWriter::beginObject()
{
    separate();
    out_ += '{';
    empty_.push_back(true);
}

void JSONTextWriter::endObject()
{
    out_ += '}';
    empty_.pop_back();
}

void JSONTextWriter::beginArray()
{
    separate();
    out_ += '[';
    empty_.push_back(true);
}

void JSONTextWriter::endArray()
{
    out_ += ']';
    empty_.pop_back();
}

void JSONTextWriter::key(std::string_view name)
{
    separate();
    writeString(name);
    out_ += ':';
    afterKey_ = true;
}

void JSONTextWriter::value(bool v)
{
    separate();
    out_ += v ? "true" : "false";
}

void JSONTextWriter::value(std::int64_t v)
{
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, result.ptr);
}

void JSONTextWriter::value(std::uint64_t v)
{
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, result.ptr);
}

void JSONTextWriter::value(double v)
{
    if (!std::isfinite(v)) throw EncodingError("cannot encode a non-finite number");
    separate();
    numbers_->write(Json(v));
}

void JSONTextWriter::value(float v)
{
    if (!std::isfinite(v)) throw EncodingError("cannot encode a non-finite number");
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, v);
    *result.ptr = '\0';
    value(std::strtod(buffer, nullptr));
}

void JSONTextWriter::value(std::string_view v)
{
    separate();
    writeString(v);
}

void JSONTextWriter::writeString(std::string_view v)
{
    // Printable ASCII but the quote and the backslash goes out as it is, as
    // the library writes it; anything else is left to the library (control
    // characters, invalid UTF-8 replaced).
    const bool plain = std::all_of(v.begin(), v.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
    });
    if (!plain) {
        numbers_->write(Json(std::string(v)));
        return;
    }
    out_ += '"';
    out_ += v;
    out_ += '"';
}

void JSONTextWriter::value(const Json& v)
{
    separate();
    out_ += dump(v);
}

} // namespace kelmar::json
