#include "TolvanCore/Text.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace tolvan::Text {
namespace {

icu::UnicodeString fromUTF8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The C and POSIX locales (a process started without LANG) collate by code
// point, letter case included; names must still compare without case there,
// so they take the root collation.
bool isPOSIXLocale(const icu::Locale& locale)
{
    const std::string_view language = locale.getLanguage();
    const std::string_view variant = locale.getVariant();
    return language == "c" || language == "posix" || variant == "POSIX";
}

// One collator per thread, rebuilt when the default locale changes.
icu::Collator* collator()
{
    thread_local std::unique_ptr<icu::Collator> cached;
    thread_local std::string cachedLocale;
    const icu::Locale& locale = icu::Locale::getDefault();
    if (!cached || cachedLocale != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        cached.reset(icu::Collator::createInstance(isPOSIXLocale(locale) ? icu::Locale::getRoot() : locale, status));
        if (U_FAILURE(status) || !cached) {
            status = U_ZERO_ERROR;
            cached.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (cached) {
            // Secondary strength: accents count, letter case does not.
            cached->setStrength(icu::Collator::SECONDARY);
        }
        cachedLocale = locale.getName();
    }
    return cached.get();
}

Ordering fromSign(int value)
{
    if (value < 0) return Ordering::ascending;
    if (value > 0) return Ordering::descending;
    return Ordering::same;
}

} // namespace

Ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b)
{
    icu::Collator* c = collator();
    if (c == nullptr) return fromSign(a.compare(b));
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                   icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return fromSign(a.compare(b));
    return fromSign(result);
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view needle)
{
    if (needle.empty()) return false;
    icu::UnicodeString haystack = fromUTF8(text);
    icu::UnicodeString wanted = fromUTF8(needle);
    haystack.foldCase();
    wanted.foldCase();
    return haystack.indexOf(wanted) >= 0;
}

std::string lowercased(std::string_view text)
{
    // ASCII lowers letter by letter, as the root locale lowers it; bundle
    // identifiers nearly always are ASCII, and a status lowers every
    // listed one.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString s = fromUTF8(text);
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

Ordering canonicalCompare(std::string_view a, std::string_view b)
{
    // ASCII is already canonical, and bundle identifiers and device UIDs
    // nearly always are ASCII.
    const auto isASCII = [](std::string_view s) {
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    };
    if (isASCII(a) && isASCII(b)) return fromSign(a.compare(b));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return fromSign(a.compare(b));
    const icu::UnicodeString na = nfc->normalize(fromUTF8(a), status);
    const icu::UnicodeString nb = nfc->normalize(fromUTF8(b), status);
    if (U_FAILURE(status)) return fromSign(a.compare(b));
    return fromSign(na.compareCodePointOrder(nb));
}

std::string trimmed(std::string_view text)
{
    const icu::UnicodeString s = fromUTF8(text);
    int32_t begin = 0;
    int32_t end = s.length();
    while (begin < end && u_isUWhiteSpace(s.char32At(begin))) begin = s.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t previous = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(previous))) break;
        end = previous;
    }
    std::string out;
    s.tempSubStringBetween(begin, end).toUTF8String(out);
    return out;
}

} // namespace tolvan::Text
