// Every JSON document read back: the shared reader, then the stored
// configuration, scenes, MIDI mappings and control requests built from it.

#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

namespace {

template <class Read>
void attempt(Read&& read)
{
    try {
        read();
    } catch (const kelmar::Error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nlohmann::json document;
    try {
        document = kelmar::json::parse(std::span<const std::uint8_t>(data, size));
    } catch (const kelmar::json::DecodingError&) {
        return 0;
    }
    attempt([&] {
        auto config = tolvan::TolvanConfig::fromJSON(document);
        config.dropUnreadablePluginStates();
        kelmar::json::dump(config.toJSON());
    });
    attempt([&] { kelmar::json::dump(tolvan::QuickConfig::fromJSON(document).toJSON()); });
    attempt([&] { kelmar::json::dump(tolvan::MIDIMapping::fromJSON(document).toJSON()); });
    attempt([&] { kelmar::json::dump(tolvan::TolvanRequest::fromJSON(document).toJSON()); });
    return 0;
}
