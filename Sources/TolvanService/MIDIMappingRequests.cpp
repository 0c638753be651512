// Requests that change and list the MIDI control mappings. The file is
// written before the mappings in force change, so what is in force is always
// what was last written.

#include "TolvanService/RequestDispatcher.hpp"

#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <nlohmann/json.hpp>

namespace tolvan {

std::optional<TolvanReply> RequestDispatcher::handleMIDIRequest(const TolvanRequest& request)
{
    using R = TolvanRequest;
    const auto replace = [&](std::vector<MIDIMapping> mappings, const char* failure) {
        try {
            runtime_.store().saveMIDIMappings(mappings);
        } catch (const std::exception& error) {
            return refused(failure + std::string(error.what()));
        }
        runtime_.setMIDIMappings(std::move(mappings));
        return acknowledgement("");
    };

    if (const auto* r = request.get<R::SetMIDIMapping>()) {
        auto mappings = runtime_.midiMappings();
        std::erase_if(mappings, [&](const MIDIMapping& m) { return m.id == r->value.id; });
        mappings.push_back(r->value);
        return replace(std::move(mappings), "could not save MIDI mapping: ");
    }
    if (const auto* r = request.get<R::RemoveMIDIMapping>()) {
        auto mappings = runtime_.midiMappings();
        std::erase_if(mappings, [&](const MIDIMapping& m) { return m.id == r->id; });
        return replace(std::move(mappings), "could not remove MIDI mapping: ");
    }
    if (request.is<R::ListMIDIMappings>()) {
        nlohmann::json mappings = nlohmann::json::array();
        for (const auto& mapping : runtime_.midiMappings()) mappings.push_back(mapping.toJSON());
        return list(mappings);
    }
    return std::nullopt;
}

} // namespace tolvan
