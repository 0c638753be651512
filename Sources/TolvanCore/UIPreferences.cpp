#include "TolvanCore/UIPreferences.hpp"

#include "TolvanCore/LenientReading.hpp"

namespace tolvan {

using namespace reading;

UIPreferences UIPreferences::fromJSON(const Json& value)
{
    const Json& obj = record(value, "UIPreferences");
    const UIPreferences base = defaults();
    UIPreferences out;
    out.simpleView = field(obj, "simpleView", base.simpleView);
    out.compactWindow = field(obj, "compactWindow", base.compactWindow);
    out.pinned = field(obj, "pinned", base.pinned);
    out.theme = field(obj, "theme", base.theme);
    out.accentHex = field(obj, "accentHex", base.accentHex);
    out.iconStyle = enumField(obj, "iconStyle", base.iconStyle, menuBarIconStyleFromRawValue);
    out.windowHeight = field(obj, "windowHeight", base.windowHeight);
    return out;
}

Json UIPreferences::toJSON() const
{
    Json out = Json::object();
    out["simpleView"] = simpleView;
    out["compactWindow"] = compactWindow;
    out["pinned"] = pinned;
    out["theme"] = theme;
    out["accentHex"] = accentHex;
    out["iconStyle"] = std::string(rawValue(iconStyle));
    out["windowHeight"] = kelmar::json::encode(windowHeight);
    return out;
}

} // namespace tolvan
