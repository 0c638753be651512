#include "TolvanCore/AudioEndpointResolver.hpp"

#include "TolvanCore/DeviceLiveStatus.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tolvan {
namespace {

icu::UnicodeString fromUTF8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Case-insensitive equality by full case folding, with no locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return fromUTF8(a).caseCompare(fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

// Case-insensitive substring search, with no locale; an empty needle is
// found nowhere.
bool containsIgnoringCase(std::string_view text, std::string_view needle)
{
    if (needle.empty()) return false;
    icu::UnicodeString haystack = fromUTF8(text);
    icu::UnicodeString wanted = fromUTF8(needle);
    haystack.foldCase(U_FOLD_CASE_DEFAULT);
    wanted.foldCase(U_FOLD_CASE_DEFAULT);
    return haystack.indexOf(wanted) >= 0;
}

bool fits(const DeviceLiveStatus& device, AudioEndpointRole role)
{
    switch (role) {
    case AudioEndpointRole::output: return device.isOutput;
    case AudioEndpointRole::input: return device.isInput;
    case AudioEndpointRole::any: return true;
    }
    return false;
}

} // namespace

std::optional<std::string> AudioEndpointResolver::resolve(std::string_view reference,
                                                          const std::vector<DeviceLiveStatus>& devices,
                                                          AudioEndpointRole role)
{
    std::vector<const DeviceLiveStatus*> kept;
    for (const auto& device : devices)
        if (fits(device, role)) kept.push_back(&device);
    if (kept.empty()) return std::nullopt;

    for (const auto* device : kept)
        if (device->id == reference) return device->id;

    for (const auto* device : kept) {
        if (equalsIgnoringCase(device->name, reference)) return device->id;
        if (!device->nickname.empty() && equalsIgnoringCase(device->nickname, reference)) return device->id;
    }

    for (const auto* device : kept) {
        if (containsIgnoringCase(device->name, reference)) return device->id;
        if (!device->nickname.empty() && containsIgnoringCase(device->nickname, reference))
            return device->id;
    }
    return std::nullopt;
}

} // namespace tolvan
