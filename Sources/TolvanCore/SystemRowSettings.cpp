#include "TolvanCore/SystemRowSettings.hpp"

#include "TolvanCore/LenientReading.hpp"

namespace tolvan {

using namespace reading;

SystemRowSettings SystemRowSettings::fromJSON(const Json& value)
{
    const Json& obj = record(value, "SystemRowSettings");
    const SystemRowSettings base = defaults();
    SystemRowSettings out;
    out.soundEffectsDeviceUID = field(obj, "soundEffectsDeviceUID", base.soundEffectsDeviceUID);
    out.soundEffectsFollowsOutput = field(obj, "soundEffectsFollowsOutput", base.soundEffectsFollowsOutput);
    out.inputMetering = enumField(obj, "inputMetering", base.inputMetering, inputMeteringModeFromRawValue);
    out.systemChain = recordField(obj, "systemChain", base.systemChain, kelmar::ChainSettings::fromJSON);
    out.systemMagicBoost = recordField(obj, "systemMagicBoost", base.systemMagicBoost, kelmar::LevelerSettings::fromJSON);
    return out;
}

Json SystemRowSettings::toJSON() const
{
    Json out = Json::object();
    out["soundEffectsDeviceUID"] = soundEffectsDeviceUID;
    out["soundEffectsFollowsOutput"] = soundEffectsFollowsOutput;
    out["inputMetering"] = std::string(rawValue(inputMetering));
    out["systemChain"] = systemChain.toJSON();
    out["systemMagicBoost"] = systemMagicBoost.toJSON();
    return out;
}

} // namespace tolvan
