// The XML form: a document whose root is <plist> holding one value (or the
// value itself), with any declaration, document type, comments and
// processing instructions around it. Every nested element goes through
// `element`, which counts its depth, so no markup adds levels unseen.

#include "PropertyLists/PropertyListParts.hpp"

#include "Support/Base64.hpp"

#include <charconv>
#include <string>
#include <utility>

namespace kelmar::propertylist {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Decimal, "0x" hexadecimal, or, after a leading 0, octal: "010" is 8, as
// the library that read the stored files before this reader did. Digits
// the base does not have are refused (that library read "08" as 0).
std::int64_t integerFrom(std::string_view text)
{
    text = trimmed(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && text[0] == '0') {
        text.remove_prefix(1);
        base = 8;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) unreadable();
    if (!negative) return static_cast<std::int64_t>(magnitude); // the bits of values above the signed range
    if (magnitude > std::uint64_t{1} << 63) unreadable();
    return static_cast<std::int64_t>(0 - magnitude);
}

double realFrom(std::string_view text)
{
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) unreadable();
    return value;
}

PropertyListValue::Data dataFrom(std::string_view text)
{
    std::string packed;
    packed.reserve(text.size());
    for (const char c : text)
        if (!isSpace(c)) packed += c;
    auto bytes = kelmar::Base64::decode(packed);
    if (!bytes) unreadable();
    return std::move(*bytes);
}

class XMLReader {
public:
    explicit XMLReader(std::span<const std::uint8_t> data)
        : text_(reinterpret_cast<const char*>(data.data()), data.size())
    {
    }

    PropertyListValue read()
    {
        if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
        skipMisc(true);
        Tag tag = startTag();
        PropertyListValue value;
        if (tag.name == "plist") {
            if (tag.empty) unreadable();
            skipMisc(false);
            value = element(startTag(), 1);
            skipMisc(false);
            endTag("plist");
        } else {
            value = element(tag, 1);
        }
        skipMisc(false);
        if (at_ != text_.size()) unreadable();
        return value;
    }

private:
    struct Tag {
        std::string_view name;
        bool empty = false; // written <name/>
    };

    bool ahead(std::string_view what) const { return text_.substr(at_).starts_with(what); }

    void skipPast(std::string_view terminator)
    {
        const std::size_t end = text_.find(terminator, at_);
        if (end == std::string_view::npos) unreadable();
        at_ = end + terminator.size();
    }

    void skipSpace()
    {
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    }

    // Whitespace, comments and processing instructions; before the root also
    // the declaration and one document type.
    void skipMisc(bool beforeRoot)
    {
        for (;;) {
            skipSpace();
            if (ahead("<!--")) {
                skipPast("-->");
            } else if (ahead("<?")) {
                skipPast("?>");
            } else if (beforeRoot && ahead("<!DOCTYPE")) {
                skipDocumentType();
                beforeRoot = false;
            } else {
                return;
            }
        }
    }

    void skipQuoted()
    {
        const char quote = text_[at_++];
        const std::size_t end = text_.find(quote, at_);
        if (end == std::string_view::npos) unreadable();
        at_ = end + 1;
    }

    // <!DOCTYPE name ids [internal subset]>: its declarations define nothing
    // we read (no entity of its is ever expanded), so it is passed over,
    // quotes, comments and brackets included.
    void skipDocumentType()
    {
        at_ += 9;
        bool inSubset = false;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                skipQuoted();
            } else if (inSubset && ahead("<!--")) {
                skipPast("-->");
            } else if (inSubset && ahead("<?")) {
                skipPast("?>");
            } else if (c == '[' && !inSubset) {
                inSubset = true;
                ++at_;
            } else if (c == ']' && inSubset) {
                inSubset = false;
                ++at_;
            } else if (c == '>' && !inSubset) {
                ++at_;
                return;
            } else {
                ++at_;
            }
        }
        unreadable();
    }

    std::string_view name()
    {
        const std::size_t start = at_;
        while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
        if (at_ == start) unreadable();
        return text_.substr(start, at_ - start);
    }

    Tag startTag()
    {
        if (!ahead("<") || ahead("</") || ahead("<!") || ahead("<?")) unreadable();
        ++at_;
        Tag tag{name()};
        for (;;) {
            skipSpace();
            if (ahead(">")) {
                ++at_;
                return tag;
            }
            if (ahead("/>")) {
                at_ += 2;
                tag.empty = true;
                return tag;
            }
            name(); // an attribute; its value means nothing to us
            skipSpace();
            if (!ahead("=")) unreadable();
            ++at_;
            skipSpace();
            if (at_ == text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) unreadable();
            skipQuoted();
        }
    }

    void endTag(std::string_view expected)
    {
        if (!ahead("</")) unreadable();
        at_ += 2;
        if (name() != expected) unreadable();
        skipSpace();
        if (!ahead(">")) unreadable();
        ++at_;
    }

    void reference(std::string& out)
    {
        const std::size_t end = text_.find(';', at_);
        if (end == std::string_view::npos || end - at_ > 12) unreadable();
        const std::string_view entity = text_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        static constexpr std::pair<std::string_view, char> named[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [entityName, c] : named) {
            if (entity == entityName) {
                out += c;
                return;
            }
        }
        if (entity.size() < 2 || entity[0] != '#') unreadable();
        const bool hex = entity[1] == 'x';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        if (digits.empty() || error != std::errc() || last != digits.data() + digits.size()) unreadable();
        if (code == 0) holdsNUL();
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) unreadable();
        appendUTF8(out, code);
    }

    // The character data of a text element up to its end tag, with
    // references and CDATA sections resolved and comments left out.
    std::string content(const Tag& tag)
    {
        std::string out;
        if (tag.empty) return out;
        for (;;) {
            const std::size_t next = text_.find_first_of("<&", at_);
            if (next == std::string_view::npos) unreadable();
            out.append(text_.substr(at_, next - at_));
            at_ = next;
            if (text_[at_] == '&') {
                reference(out);
            } else if (ahead("<![CDATA[")) {
                const std::size_t start = at_ + 9;
                skipPast("]]>");
                out.append(text_.substr(start, at_ - 3 - start));
            } else if (ahead("<!--")) {
                skipPast("-->");
            } else if (ahead("<?")) {
                skipPast("?>");
            } else {
                endTag(tag.name);
                return out;
            }
        }
    }

    // Only whitespace, comments and processing instructions may stand
    // between the elements of a container.
    bool atEndOf(const Tag& tag)
    {
        skipMisc(false);
        if (!ahead("</")) return false;
        endTag(tag.name);
        return true;
    }

    PropertyListValue element(const Tag& tag, int depth)
    {
        budget_.value(depth);
        const std::string_view n = tag.name;
        if (n == "true" || n == "false") {
            if (!tag.empty && !trimmed(content(tag)).empty()) unreadable();
            return PropertyListValue(n == "true");
        }
        if (n == "string") return PropertyListValue(checkedText(content(tag)));
        if (n == "integer") return PropertyListValue(integerFrom(content(tag)));
        if (n == "real") return PropertyListValue(realFrom(content(tag)));
        if (n == "date") return PropertyListValue(dateFrom(content(tag)));
        if (n == "data") return PropertyListValue(dataFrom(content(tag)));
        if (n == "array") {
            PropertyListValue::Array out;
            if (tag.empty) return PropertyListValue(std::move(out));
            while (!atEndOf(tag)) out.push_back(element(startTag(), depth + 1));
            return PropertyListValue(std::move(out));
        }
        if (n == "dict") {
            PropertyListValue::Dictionary out;
            if (tag.empty) return PropertyListValue(std::move(out));
            while (!atEndOf(tag)) {
                const Tag keyTag = startTag();
                if (keyTag.name != "key") unreadable();
                std::string key = checkedText(content(keyTag));
                skipMisc(false);
                out.insert_or_assign(std::move(key), element(startTag(), depth + 1));
            }
            return PropertyListValue(std::move(out));
        }
        unreadable();
    }

    std::string_view text_;
    std::size_t at_ = 0;
    ReadBudget budget_;
};

} // namespace

PropertyListValue::Date dateFrom(std::string_view text)
{
    text = trimmed(text);
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != 'Z')
        unreadable();
    auto field = [&](std::size_t at, std::size_t size) {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + size, value);
        if (error != std::errc() || end != text.data() + at + size) unreadable();
        return value;
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) unreadable();
    // Days since 1970-01-01 in the proleptic Gregorian calendar.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long long days = era * 146097LL + dayOfEra - 719468;
    constexpr long long unixSecondsAt2001 = 978307200;
    return {static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - unixSecondsAt2001)};
}

PropertyListValue readXML(std::span<const std::uint8_t> data) { return XMLReader(data).read(); }

} // namespace kelmar::propertylist
