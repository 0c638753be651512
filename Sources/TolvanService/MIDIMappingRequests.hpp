#pragma once

// The handler of the requests that change and list the MIDI control
// mappings. The file is written before the mappings in force change, so
// what is in force is always what was last written.

#include "TolvanService/RequestReplies.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <vector>

namespace tolvan {

class TolvanConfigStore;
struct MIDIMapping;

class MIDIMappingRequests : private RequestReplies {
public:
    // What the MIDI mappings' requests use of the runtime (see RequestHost).
    class Host {
    public:
        virtual ~Host() = default;
        virtual const std::vector<MIDIMapping>& midiMappings() const = 0;
        virtual void setMIDIMappings(std::vector<MIDIMapping> mappings) = 0;
    };

    MIDIMappingRequests(Host& host, TolvanConfigStore& store) : host_(host), store_(store) {}

    using R = TolvanRequest;
    TolvanReply on(const R::SetMIDIMapping& r);
    TolvanReply on(const R::RemoveMIDIMapping& r);
    TolvanReply on(const R::ListMIDIMappings&);

private:
    // Writes the MIDI mappings, then puts them in force.
    TolvanReply replaceMIDIMappings(std::vector<MIDIMapping> mappings, const char* failure);

    Host& host_;
    TolvanConfigStore& store_;
};

} // namespace tolvan
