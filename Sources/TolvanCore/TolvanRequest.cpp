#include "TolvanCore/TolvanRequest.hpp"

#include "TolvanCore/CaseCoding.hpp"

#include "Support/JSONCoding.hpp"

#include <array>
#include <utility>

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

namespace {

constexpr std::size_t caseCount = std::variant_size_v<TolvanRequest::Case>;

template <std::size_t... I>
constexpr auto makeCaseNames(std::index_sequence<I...>)
{
    return std::array<std::string_view, caseCount>{std::variant_alternative_t<I, TolvanRequest::Case>::caseName...};
}

constexpr auto caseNames = makeCaseNames(std::make_index_sequence<caseCount>{});

template <class T>
constexpr bool isRecord = requires(const Json& j, const T& t) {
    { T::fromJSON(j) };
    { t.toJSON() };
};

// One labelled value: strings, Booleans, numbers and string lists by the
// strict readers; records by their own reader.
template <class T>
T readLabel(const Json& body, std::string_view key)
{
    if constexpr (std::is_same_v<T, std::vector<std::string>>) return json::decodeArrayOf<std::string>(json::member(body, key), key);
    else if constexpr (isRecord<T>) return T::fromJSON(json::member(body, key));
    else return json::required<T>(body, key);
}

template <class T>
Json writeLabel(const T& value)
{
    if constexpr (std::is_same_v<T, std::vector<std::string>>) return json::encodeArrayOf(value);
    else if constexpr (isRecord<T>) return value.toJSON();
    else return json::encode(value);
}

// Labels are read in declaration order; the first failure ends the read.
template <class C>
TolvanRequest::Case readCase(const Json& body)
{
    C out{};
    std::apply(
        [&](const auto&... label) {
            ((out.*(label.member) = readLabel<std::decay_t<decltype(out.*(label.member))>>(body, label.key)), ...);
        },
        C::labels());
    return out;
}

template <std::size_t... I>
constexpr auto makeReaders(std::index_sequence<I...>)
{
    using Reader = TolvanRequest::Case (*)(const Json&);
    return std::array<Reader, caseCount>{&readCase<std::variant_alternative_t<I, TolvanRequest::Case>>...};
}

constexpr auto readers = makeReaders(std::make_index_sequence<caseCount>{});

} // namespace

std::string_view TolvanRequest::caseName() const { return caseNames[value.index()]; }

TolvanRequest TolvanRequest::fromJSON(const Json& value)
{
    const auto found = CaseCoding::read(value, caseNames, "TolvanRequest");
    TolvanRequest out(Ping{});
    out.value = readers[found.index](found.body);
    return out;
}

Json TolvanRequest::toJSON() const
{
    return std::visit(
        [](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            Json body = Json::object();
            std::apply([&](const auto&... label) { ((body[std::string(label.key)] = writeLabel(c.*(label.member))), ...); },
                       C::labels());
            return CaseCoding::write(C::caseName, std::move(body));
        },
        value);
}

} // namespace tolvan
