#pragma once

// Text rules shared by every list, search and identifier policy.
//
// Names shown to the user compare in the user's current locale, ignoring
// letter case. Identifiers compare by Unicode scalar values after canonical
// normalisation, case-sensitive and independent of locale. Lower-casing is
// the Unicode default mapping, also independent of locale.

#include <string>
#include <string_view>

namespace tolvan::Text {

enum class Ordering { ascending = -1, same = 0, descending = 1 };

// Locale-aware, case-insensitive comparison of display names.
Ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// Whether `text` contains `needle`, ignoring letter case. An empty needle is
// found nowhere.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view needle);

// Unicode default lower-case mapping.
std::string lowercased(std::string_view text);

// Ordering by Unicode scalar values after canonical (NFC) normalisation.
Ordering canonicalCompare(std::string_view a, std::string_view b);

// White space and line breaks trimmed from both ends.
std::string trimmed(std::string_view text);

// Plain, code-point order (bytes of UTF-8), case-sensitive: the ascending
// text order of sorted identifier lists.
inline bool codePointLess(std::string_view a, std::string_view b) { return a < b; }

} // namespace tolvan::Text
