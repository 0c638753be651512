#pragma once

// A table of JSON texts and the record each must read as (or fail).

#include "Support/JSONCoding.hpp"
#include "RecordPrinting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvan::testing {

// A value of another JSON type than `v`, which a reader must refuse.
inline kelmar::json::Json wrongType(const kelmar::json::Json& v)
{
    if (v.is_string()) return 7;
    if (v.is_boolean()) return "true";
    if (v.is_number()) return "1";
    if (v.is_array()) return kelmar::json::Json::object();
    return kelmar::json::Json::array();
}

template <class R>
struct ReadCase {
    std::string name;
    std::string json;
    std::optional<R> expected; // nothing: the reader must fail with a decoding error
};

template <class R>
void expectReads(const std::vector<ReadCase<R>>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.json);
        const kelmar::json::Json value = kelmar::json::parse(c.json);
        if (!c.expected) {
            EXPECT_THROW(R::fromJSON(value), kelmar::json::DecodingError);
            continue;
        }
        EXPECT_EQ(R::fromJSON(value), *c.expected);
    }
}

// A copy of `base` changed by `change`, for table rows.
template <class R, class F>
R with(R base, F&& change)
{
    change(base);
    return base;
}

// Writes the record and reads it back.
template <class R>
R roundTrip(const R& record)
{
    return R::fromJSON(kelmar::json::parse(kelmar::json::dump(record.toJSON())));
}

} // namespace tolvan::testing
