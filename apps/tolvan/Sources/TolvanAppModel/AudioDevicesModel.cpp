#include "TolvanAppModel/AudioDevicesModel.hpp"

#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/PanelTexts.hpp"

#include "TolvanCore/DeviceListPolicy.hpp"
#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <cmath>
#include <cstdlib>
#include <set>

namespace tolvan {

namespace AudioDevicesModel {

namespace {

bool isHidden(const DeviceLiveStatus& d) { return d.hidden.value_or(false); }

bool isGroupAggregate(const DeviceLiveStatus& d) { return d.id.rfind(OutputGroup::aggregateUIDPrefix, 0) == 0; }

bool isAppMadeTransport(const DeviceLiveStatus& d)
{
    return d.transport == DeviceLiveStatus::Transport::virtual_ ||
           d.transport == DeviceLiveStatus::Transport::aggregate;
}

} // namespace

DeviceSections sections(const std::vector<DeviceLiveStatus>& devices)
{
    DeviceSections s;
    std::vector<DeviceLiveStatus> active, appMade, removed;
    for (const auto& d : devices) {
        if (isHidden(d)) {
            removed.push_back(d);
        } else if (d.isDefaultOutput || d.isDefaultInput || isGroupAggregate(d) || !isAppMadeTransport(d)) {
            active.push_back(d);
        } else {
            appMade.push_back(d);
        }
    }
    s.active = DeviceListPolicy::ordered(std::move(active));
    s.frequent = DeviceListPolicy::frequentlyUsed(s.active, 4);
    std::set<std::string> frequentIDs;
    for (const auto& d : s.frequent) frequentIDs.insert(d.id);
    for (const auto& d : s.active)
        if (!frequentIDs.count(d.id)) s.other.push_back(d);
    s.appMade = DeviceListPolicy::ordered(std::move(appMade));
    s.removed = DeviceListPolicy::ordered(std::move(removed));
    return s;
}

namespace {

std::optional<std::size_t> indexOf(const std::string& uid, const std::vector<DeviceLiveStatus>& list)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].id == uid) return i;
    return std::nullopt;
}

} // namespace

std::optional<std::vector<std::string>> movedOrder(const std::string& uid, int offset,
                                                   const std::vector<DeviceLiveStatus>& section,
                                                   const std::vector<DeviceLiveStatus>& active)
{
    const auto from = indexOf(uid, section);
    if (!from) return std::nullopt;
    const auto target = static_cast<std::int64_t>(*from) + offset;
    if (target < 0 || target >= static_cast<std::int64_t>(section.size())) return std::nullopt;
    const auto a = indexOf(uid, active);
    const auto b = indexOf(section[static_cast<std::size_t>(target)].id, active);
    if (!a || !b) return std::nullopt;
    std::vector<std::string> order;
    for (const auto& d : active) order.push_back(d.id);
    std::swap(order[*a], order[*b]);
    return order;
}

std::size_t position(const std::string& uid, const std::vector<DeviceLiveStatus>& section)
{
    return indexOf(uid, section).value_or(0);
}

bool canMoveUp(const std::string& uid, const std::vector<DeviceLiveStatus>& section)
{
    return position(uid, section) != 0;
}

bool canMoveDown(const std::string& uid, const std::vector<DeviceLiveStatus>& section)
{
    return position(uid, section) + 1 < section.size();
}

std::string transportSymbol(DeviceLiveStatus::Transport transport)
{
    using T = DeviceLiveStatus::Transport;
    switch (transport) {
    case T::builtin: return "laptopcomputer";
    case T::usb: return "cable.connector";
    case T::bluetooth: return "wave.3.right.circle";
    case T::airplay: return "airplay.audio";
    case T::aggregate: return "square.stack.3d.up";
    case T::virtual_: return "square.stack.3d.up";
    case T::other: return "hifispeaker";
    }
    return "hifispeaker";
}

std::string displayName(const DeviceLiveStatus& device)
{
    return device.nickname.empty() ? device.name : device.nickname;
}

std::vector<std::string> tags(const DeviceLiveStatus& device)
{
    std::vector<std::string> out;
    if (device.isOutput) out.emplace_back("OUT");
    if (device.isInput) out.emplace_back("IN");
    if (device.useCount && *device.useCount >= 1)
        out.push_back(std::to_string(*device.useCount) + " use" + (*device.useCount == 1 ? "" : "s"));
    return out;
}

std::string appMadeHeader(std::size_t count)
{
    return "APP & VIRTUAL DEVICES (" + std::to_string(count) + ")";
}

std::string emptyText(bool connected)
{
    if (!connected) return PanelTexts::waitingForService;
    return "No audio devices yet. Plug in or pair speakers, headphones or a microphone, and it appears here.";
}

std::string noOutputsText() { return "No outputs yet. Plug in or pair speakers or headphones."; }

std::string noInputsText() { return "No inputs yet. Plug in or pair a microphone or a headset."; }

} // namespace AudioDevicesModel

namespace DeviceDetailModel {

namespace {

const DeviceSettings* stored(const TolvanConfig& config, const std::string& uid)
{
    for (const auto& d : config.devices)
        if (d.id == uid) return &d;
    return nullptr;
}

const OutputGroup* groupWithAggregate(const TolvanConfig& config, const std::string& aggregateUID)
{
    for (const auto& g : config.groups)
        if (g.aggregateDeviceUID() == aggregateUID) return &g;
    return nullptr;
}

bool hasMember(const OutputGroup* group, const std::string& uid)
{
    if (group == nullptr) return false;
    for (const auto& m : group->members)
        if (m.id == uid) return true;
    return false;
}

} // namespace

EditState loadSettings(const TolvanConfig& config, const std::string& uid)
{
    const auto* record = stored(config, uid);
    if (record == nullptr) return {};
    return {record->nickname, record->maxVolumePercent, record->forceSoftwareVolume};
}

DeviceSettings pushedSettings(const TolvanConfig& config, const std::string& uid, const EditState& edits)
{
    DeviceSettings record;
    if (const auto* existing = stored(config, uid)) {
        record = *existing;
    } else {
        record.id = uid;
    }
    record.nickname = edits.nickname;
    record.maxVolumePercent = edits.maxVolume;
    record.forceSoftwareVolume = edits.forceSoftware;
    return record;
}

std::optional<OutputGroup> group(const TolvanConfig& config, const std::string& uid)
{
    const auto* g = groupWithAggregate(config, uid);
    if (g == nullptr) return std::nullopt;
    return *g;
}

std::vector<std::string> currentRoles(const TolvanConfig& config, const TolvanStatus& status, const std::string& uid)
{
    std::vector<std::string> roles;
    if (status.defaultOutputUID == uid) roles.emplace_back("output");
    if (status.defaultInputUID == uid) roles.emplace_back("input");
    if (status.soundEffectsUID == uid) roles.emplace_back("alert sounds");
    if (hasMember(groupWithAggregate(config, status.defaultOutputUID), uid)) roles.emplace_back("active output group");
    if (status.soundEffectsUID != status.defaultOutputUID &&
        hasMember(groupWithAggregate(config, status.soundEffectsUID), uid))
        roles.emplace_back("active alert-sound group");
    return roles;
}

std::string removalText(const std::vector<std::string>& roles)
{
    if (roles.empty())
        return "This only hides the device in Tolvan. It does not remove its driver from the system, and you can restore it "
               "later.";
    std::string joined;
    for (std::size_t i = 0; i < roles.size(); ++i) joined += (i == 0 ? "" : ", ") + roles[i];
    return "Choose another " + joined + " device first.";
}

const std::vector<double>& sampleRates()
{
    static const std::vector<double> rates{44100, 48000, 88200, 96000, 176400, 192000};
    return rates;
}

std::vector<StableMenuEntry> rateEntries(double current)
{
    std::vector<StableMenuEntry> entries;
    for (const double rate : sampleRates()) {
        const auto whole = std::to_string(truncatedInteger(rate));
        entries.push_back({"rate:" + whole + ".0", whole + " Hz", StableMenuEntry::Kind::action, rate == current, true});
    }
    return entries;
}

std::optional<double> rateFromMenuId(const std::string& id)
{
    if (id.rfind("rate:", 0) != 0 || id.size() == 5) return std::nullopt;
    const char* start = id.c_str() + 5;
    char* end = nullptr;
    const double rate = std::strtod(start, &end);
    if (end == start || *end != '\0' || !std::isfinite(rate)) return std::nullopt;
    return rate;
}

std::string rateLabel(double rate) { return std::to_string(truncatedInteger(rate)) + " Hz"; }

std::string maxVolumeText(double maxVolume)
{
    return "Max volume " + std::to_string(truncatedInteger(maxVolume)) +
           " percent. Tolvan holds this ceiling on the device's own volume and on its software volume (hearing "
           "protection).";
}

bool outputOnlyMode(const TolvanConfig& config, const std::string& uid)
{
    for (const auto& memory : config.bluetooth)
        if (memory.id == uid) return memory.outputOnlyMode;
    return false;
}

} // namespace DeviceDetailModel
} // namespace tolvan
