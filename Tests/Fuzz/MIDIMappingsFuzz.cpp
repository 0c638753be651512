// The MIDI mappings file as the service loads it at start, each mapping
// then triggered at rest, half way and at full value. What was loaded saves
// and loads again as the same mappings.

#include "FuzzSupport.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanService/MIDIActions.hpp"

#include "Support/Error.hpp"
#include "Support/JSONCoding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const tolvan::TolvanConfigStore store(fuzz::scratchFolder() / "config");
    fuzz::writeFile(store.midiMappingsURL(), fuzz::text(data, size));
    std::vector<tolvan::MIDIMapping> mappings;
    try {
        mappings = store.loadMIDIMappings();
    } catch (const kelmar::Error&) {
        return 0;
    }

    auto answer = [](const tolvan::TolvanRequest& request) {
        kelmar::json::dump(request.toJSON());
        return tolvan::TolvanReply{true, "", std::nullopt, std::nullopt};
    };
    tolvan::MIDIActions actions({answer,
        [answer](const tolvan::TolvanRequest& request, std::function<void(const tolvan::TolvanReply&)> done) {
            done(answer(request));
        },
        [] { return false; }});
    for (const auto& mapping : mappings)
        for (const double value : {0.0, 0.5, 1.0}) actions.handleMIDI(mapping, value);

    store.saveMIDIMappings(mappings);
    if (store.loadMIDIMappings() != mappings) std::abort();
    return 0;
}
