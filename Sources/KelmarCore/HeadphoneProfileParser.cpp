#include "KelmarCore/HeadphoneProfileParser.hpp"

#include "Support/UUID.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace kelmar {

HeadphoneProfileParser::ParseError::ParseError(Kind kind, std::string line, const std::string& text)
    : Error(text), kind_(kind), line_(std::move(line))
{
}

HeadphoneProfileParser::ParseError HeadphoneProfileParser::ParseError::badLine(std::string line)
{
    const std::string text = "cannot parse line: " + line;
    return ParseError(Kind::badLine, std::move(line), text);
}

HeadphoneProfileParser::ParseError HeadphoneProfileParser::ParseError::empty()
{
    return ParseError(Kind::empty, {}, "no filters found in profile");
}

HeadphoneProfileParser::ParseError HeadphoneProfileParser::ParseError::tooManyFilters()
{
    return ParseError(Kind::tooManyFilters, {},
        "the profile has more than " + std::to_string(HeadphoneProfile::maximumFilters)
            + " filters (the most a profile may have)");
}

namespace {

// Space separators as UTF-8, besides the ASCII space and tab: no-break space,
// ogham space mark, the en quad ... hair space run, narrow no-break space,
// medium mathematical space and ideographic space. A carriage return is
// trimmed too, so text saved with CR LF line ends reads line by line.
constexpr std::array<std::string_view, 17> wideSpaces = {
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000", "\r"};

bool trimOneFront(std::string_view& s)
{
    if (s.empty()) return false;
    if (s.front() == ' ' || s.front() == '\t') {
        s.remove_prefix(1);
        return true;
    }
    for (const auto w : wideSpaces) {
        if (s.starts_with(w)) {
            s.remove_prefix(w.size());
            return true;
        }
    }
    return false;
}

bool trimOneBack(std::string_view& s)
{
    if (s.empty()) return false;
    if (s.back() == ' ' || s.back() == '\t') {
        s.remove_suffix(1);
        return true;
    }
    for (const auto w : wideSpaces) {
        if (s.ends_with(w)) {
            s.remove_suffix(w.size());
            return true;
        }
    }
    return false;
}

std::string_view trim(std::string_view s)
{
    while (trimOneFront(s)) {
    }
    while (trimOneBack(s)) {
    }
    return s;
}

bool startsWithIgnoringASCIICase(std::string_view s, std::string_view lowerPrefix)
{
    if (s.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

bool contains(std::string_view s, std::string_view part)
{
    return s.find(part) != std::string_view::npos;
}

// A token too large for a double is not a usable number: the line it stands
// in cannot be read.
struct OutOfRange {};

// Whether the digits before the point (a leading minus aside) are all zero,
// so the value's size is below one.
bool belowOne(std::string_view token)
{
    for (const char c : token) {
        if (c == '.') return true;
        if (c != '-' && c != '0') return false;
    }
    return true;
}

// Reads a token as a decimal number: nothing for "-", "." or "1.2.3", or for
// one holding digits of another script; zero for a value too small for a
// double (as decimal conversion rounds it); OutOfRange for one too large.
std::optional<double> readToken(std::string_view token)
{
    if (token.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (end != token.data() + token.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        if (!belowOne(token)) throw OutOfRange{};
        return token.front() == '-' ? -0.0 : 0.0;
    }
    if (error != std::errc()) return std::nullopt;
    if (!std::isfinite(value)) throw OutOfRange{};
    return value;
}

// The code point that starts at `at` in UTF-8 text, moving `at` past it; an
// ill-formed sequence gives a negative value.
UChar32 nextCodePoint(std::string_view text, std::size_t& at)
{
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(U8_MAX_LENGTH, text.size() - at));
    const char* const s = text.data() + at;
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    at += static_cast<std::size_t>(i);
    return c;
}

// Any character that stands for a number in some script (digits, numerals,
// fractions, superscripts), not only 0 to 9.
bool isNumberCharacter(UChar32 c)
{
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The numbers of a text in order of appearance. Number characters and "."
// build a token; "-" starts one when none is open and ends it otherwise; any
// other character (the ending one is dropped) ends it. A token is a number
// only when it reads as a decimal number in ASCII digits.
std::vector<double> numbersOf(std::string_view text)
{
    std::vector<double> out;
    std::size_t tokenStart = 0;
    std::size_t tokenEnd = 0;
    const auto finish = [&] {
        if (auto v = readToken(text.substr(tokenStart, tokenEnd - tokenStart))) out.push_back(*v);
        tokenStart = tokenEnd = 0;
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const UChar32 c = nextCodePoint(text, at);
        const bool open = tokenEnd > tokenStart;
        if (isNumberCharacter(c) || c == '.' || (c == '-' && !open)) {
            if (!open) tokenStart = start;
            tokenEnd = at;
            continue;
        }
        finish();
    }
    finish();
    return out;
}

std::optional<ParametricFilter::Kind> kindOf(std::string_view line)
{
    if (contains(line, " PK ")) return ParametricFilter::Kind::peaking;
    if (contains(line, " LSC ")) return ParametricFilter::Kind::lowShelf;
    if (contains(line, " LS ")) return ParametricFilter::Kind::lowShelf;
    if (contains(line, " HSC ")) return ParametricFilter::Kind::highShelf;
    if (contains(line, " HS ")) return ParametricFilter::Kind::highShelf;
    return std::nullopt;
}

} // namespace

HeadphoneProfile HeadphoneProfileParser::parse(std::string_view text, const std::string& name)
{
    double preampDB = 0.0;
    std::vector<ParametricFilter> filters;

    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = trim(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;

        try {
            if (startsWithIgnoringASCIICase(line, "preamp:")) {
                const auto numbers = numbersOf(line);
                if (!numbers.empty()) preampDB = numbers.front();
                continue;
            }
            if (!startsWithIgnoringASCIICase(line, "filter")) continue;
            const std::size_t on = line.rfind(" ON ");
            if (on == std::string_view::npos) continue;
            const auto kind = kindOf(line);
            if (!kind) throw ParseError::badLine(std::string(line));
            const auto numbers = numbersOf(line.substr(on + 4));
            if (numbers.size() < 2) throw ParseError::badLine(std::string(line));
            if (filters.size() == HeadphoneProfile::maximumFilters) throw ParseError::tooManyFilters();
            filters.push_back({*kind, numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0.707});
        } catch (const OutOfRange&) {
            throw ParseError::badLine(std::string(line));
        }
    }
    if (filters.empty()) throw ParseError::empty();
    return HeadphoneProfile{UUID::make(), name, preampDB, std::move(filters)};
}

} // namespace kelmar
