#include "TolvanCore/OutputGroupMember.hpp"

#include "TolvanCore/LenientReading.hpp"

namespace tolvan {

using namespace reading;

OutputGroupMember::OutputGroupMember(std::string id, double volume, bool muted)
    : id(std::move(id)), volume(limited(volume, 0.0, 1.0)), muted(muted)
{
}

OutputGroupMember OutputGroupMember::fromJSON(const Json& value)
{
    const Json& obj = record(value, "OutputGroupMember");
    return OutputGroupMember(identity(obj, "id"), field(obj, "volume", 1.0), field(obj, "muted", false));
}

Json OutputGroupMember::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["volume"] = kelmar::json::encode(volume);
    out["muted"] = muted;
    return out;
}

} // namespace tolvan
