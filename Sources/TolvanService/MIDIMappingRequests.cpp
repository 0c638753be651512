// Requests that change and list the MIDI control mappings. The file is
// written before the mappings in force change, so what is in force is always
// what was last written.

#include "TolvanService/MIDIMappingRequests.hpp"

#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <nlohmann/json.hpp>

namespace tolvan {

TolvanReply MIDIMappingRequests::replaceMIDIMappings(std::vector<MIDIMapping> mappings, const char* failure)
{
    try {
        store_.saveMIDIMappings(mappings);
    } catch (const std::exception& error) {
        return refused(failure + std::string(error.what()));
    }
    host_.setMIDIMappings(std::move(mappings));
    return acknowledgement("");
}

TolvanReply MIDIMappingRequests::on(const R::SetMIDIMapping& r)
{
    auto mappings = host_.midiMappings();
    std::erase_if(mappings, [&](const MIDIMapping& m) { return m.id == r.value.id; });
    mappings.push_back(r.value);
    return replaceMIDIMappings(std::move(mappings), "could not save MIDI mapping: ");
}

TolvanReply MIDIMappingRequests::on(const R::RemoveMIDIMapping& r)
{
    auto mappings = host_.midiMappings();
    std::erase_if(mappings, [&](const MIDIMapping& m) { return m.id == r.id; });
    return replaceMIDIMappings(std::move(mappings), "could not remove MIDI mapping: ");
}

TolvanReply MIDIMappingRequests::on(const R::ListMIDIMappings&)
{
    nlohmann::json mappings = nlohmann::json::array();
    for (const auto& mapping : host_.midiMappings()) mappings.push_back(mapping.toJSON());
    return list(mappings);
}

} // namespace tolvan
