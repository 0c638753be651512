#include "TolvanCore/BluetoothDeviceMemory.hpp"

#include "TolvanCore/LenientReading.hpp"

namespace tolvan {

using namespace reading;

BluetoothDeviceMemory BluetoothDeviceMemory::fromJSON(const Json& value)
{
    const Json& obj = record(value, "BluetoothDeviceMemory");
    BluetoothDeviceMemory out;
    out.id = identity(obj, "id");
    out.name = field(obj, "name", out.id);
    out.savedVolume = optionalField<double>(obj, "savedVolume");
    out.eqPresetID = optionalField<std::string>(obj, "eqPresetID");
    out.maxVolumePercent = field(obj, "maxVolumePercent", 100.0);
    out.outputOnlyMode = field(obj, "outputOnlyMode", false);
    out.stabilityBufferFrames = field<std::int64_t>(obj, "stabilityBufferFrames", 0);
    return out;
}

Json BluetoothDeviceMemory::toJSON() const
{
    using kelmar::json::encode;
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    kelmar::json::putOptional(out, "savedVolume", savedVolume);
    kelmar::json::putOptional(out, "eqPresetID", eqPresetID);
    out["maxVolumePercent"] = encode(maxVolumePercent);
    out["outputOnlyMode"] = outputOnlyMode;
    out["stabilityBufferFrames"] = stabilityBufferFrames;
    return out;
}

} // namespace tolvan
