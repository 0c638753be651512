#pragma once

// Compact JSON text written straight from values, byte for byte what
// `json::dump` gives for the document the same values would make, for a
// reply sent several times a second whose document would otherwise be built
// only to be turned into text. Keys go out in the order they are given: the
// caller gives an object's keys sorted, as a document keeps them.

#include "Support/JSONCoding.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::json {

class JSONTextWriter {
public:
    // Appends to `out`, which must outlive the writer.
    explicit JSONTextWriter(std::string& out);
    ~JSONTextWriter();
    JSONTextWriter(const JSONTextWriter&) = delete;
    JSONTextWriter& operator=(const JSONTextWriter&) = delete;

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The next member's key; its value follows.
    void key(std::string_view name);

    void value(bool v);
    void value(std::int64_t v);
    void value(std::uint64_t v);
    void value(std::int32_t v) { value(static_cast<std::int64_t>(v)); }
    // Throws EncodingError for NaN and infinity, as `dump` does.
    void value(double v);
    // As `encode(float)` carries it: the shortest decimal that reads back as
    // this float.
    void value(float v);
    void value(std::string_view v);
    void value(const std::string& v) { value(std::string_view(v)); }
    void value(const char* v) { value(std::string_view(v)); }
    // A document of its own, as `dump` writes it.
    void value(const Json& v);

    template <class T>
    void member(std::string_view name, const T& v)
    {
        key(name);
        value(v);
    }
    // The member only when the value is present, as `putOptional` leaves it out.
    template <class T>
    void optionalMember(std::string_view name, const std::optional<T>& v)
    {
        if (v) member(name, *v);
    }

private:
    void separate();
    void writeString(std::string_view v);

    std::string& out_;
    // Per open object or array: whether it has no element yet.
    std::vector<bool> empty_;
    bool afterKey_ = false;
    struct Numbers;
    std::unique_ptr<Numbers> numbers_; // the library's own number and string writer, made once
};

} // namespace kelmar::json
