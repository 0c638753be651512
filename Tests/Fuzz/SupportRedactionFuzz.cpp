// The support bundle's redaction of the service's diagnostics: it never
// fails, what it answers can be written, and no text held under an
// identifying key is left in clear anywhere in what it answers.

#include "FuzzSupport.hpp"

#include "TolvanAppModel/SupportBundle.hpp"

#include "Support/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

using nlohmann::json;
namespace bundle = tolvan::SupportBundleExporter;

namespace {

// The texts under identifying keys. The keys of a map keyed by identifiers
// are data, not keys: its values count as under no key.
void identifyingTexts(const json& value, const std::optional<std::string>& key, std::set<std::string>& out)
{
    if (value.is_object()) {
        const bool map = bundle::isIdentifierMap(key);
        for (const auto& [member, inner] : value.items())
            identifyingTexts(inner, map ? std::nullopt : std::optional<std::string>(member), out);
    } else if (value.is_array()) {
        for (const auto& element : value)
            identifyingTexts(element, element.is_object() && bundle::isIdentifierMap(key) ? std::nullopt : key, out);
    } else if (value.is_string() && bundle::isSensitive(key)) {
        out.insert(value.get<std::string>());
    }
}

void expectNoneOf(const json& value, const std::set<std::string>& texts)
{
    if (value.is_structured()) {
        for (const auto& element : value) expectNoneOf(element, texts);
    } else if (value.is_string() && texts.count(value.get<std::string>()) != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    json diagnostics;
    try {
        diagnostics = kelmar::json::parse(std::span<const std::uint8_t>(data, size));
    } catch (const kelmar::json::DecodingError&) {
        return 0;
    }
    const json redacted = bundle::redact(diagnostics, std::nullopt);
    redacted.dump(2);

    std::set<std::string> texts;
    identifyingTexts(diagnostics, std::nullopt, texts);
    // Empty texts identify nothing, and a text that already reads like a
    // redaction may stand as one.
    std::erase_if(texts, [](const std::string& t) { return t.empty() || t.rfind("<redacted", 0) == 0; });
    expectNoneOf(redacted, texts);
    return 0;
}
