#include "TolvanCore/QuickConfig.hpp"

#include "Support/JSONCoding.hpp"

namespace tolvan {

namespace json = kelmar::json;

QuickConfig QuickConfig::fromJSON(const json::Json& value)
{
    json::requireObject(value, "scene");
    QuickConfig scene;
    scene.name = json::required<std::string>(value, "name");
    scene.iconName = json::required<std::string>(value, "iconName");
    scene.shortcutKey = json::required<std::string>(value, "shortcutKey");
    scene.savedAt = json::required<double>(value, "savedAt");
    scene.rig = json::requiredWith(value, "rig", [](const json::Json& v) { return RigFile::fromJSON(v); });
    scene.outputDeviceUID = json::optional<std::string>(value, "outputDeviceUID");
    scene.outputDeviceName = json::optional<std::string>(value, "outputDeviceName");
    scene.outputVolume = json::optional<double>(value, "outputVolume");
    scene.inputDeviceUID = json::optional<std::string>(value, "inputDeviceUID");
    scene.inputDeviceName = json::optional<std::string>(value, "inputDeviceName");
    return scene;
}

json::Json QuickConfig::toJSON() const
{
    json::Json out = json::Json::object();
    out["name"] = json::encode(name);
    out["iconName"] = json::encode(iconName);
    out["shortcutKey"] = json::encode(shortcutKey);
    out["savedAt"] = json::encode(savedAt);
    out["rig"] = rig.toJSON();
    json::putOptional(out, "outputDeviceUID", outputDeviceUID);
    json::putOptional(out, "outputDeviceName", outputDeviceName);
    json::putOptional(out, "outputVolume", outputVolume);
    json::putOptional(out, "inputDeviceUID", inputDeviceUID);
    json::putOptional(out, "inputDeviceName", inputDeviceName);
    return out;
}

} // namespace tolvan
