// Headphone profiles, as text to import and as stored settings.

#include "KelmarCore/HeadphoneProfile.hpp"
#include "KelmarCore/HeadphoneProfileParser.hpp"

#include "Support/JSONCoding.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto profile = kelmar::HeadphoneProfileParser::parse(text, "fuzz");
        kelmar::HeadphoneProfile::fromJSON(kelmar::json::parse(kelmar::json::dump(profile.toJSON())));
    } catch (const kelmar::Error&) {
    }
    return 0;
}
