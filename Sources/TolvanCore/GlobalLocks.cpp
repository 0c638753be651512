#include "TolvanCore/GlobalLocks.hpp"

#include "TolvanCore/LenientReading.hpp"

namespace tolvan {

using namespace reading;

GlobalLocks GlobalLocks::fromJSON(const Json& value)
{
    const Json& obj = record(value, "GlobalLocks");
    GlobalLocks out;
    out.volume = field(obj, "volume", false);
    out.balance = field(obj, "balance", false);
    out.sampleRate = field(obj, "sampleRate", false);
    out.source = field(obj, "source", false);
    out.mute = field(obj, "mute", false);
    return out;
}

Json GlobalLocks::toJSON() const
{
    Json out = Json::object();
    out["volume"] = volume;
    out["balance"] = balance;
    out["sampleRate"] = sampleRate;
    out["source"] = source;
    out["mute"] = mute;
    return out;
}

} // namespace tolvan
