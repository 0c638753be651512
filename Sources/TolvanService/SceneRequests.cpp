// Saved rigs (scenes): saving the mixer with the system devices and output
// level of the moment, listing, renaming, re-iconing, deleting and loading
// them, and the recall that also brings the devices back.

#include "TolvanService/SceneRequests.hpp"

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/OutputSelection.hpp"
#include "TolvanService/OutputGroupManager.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/SceneLoadPolicy.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "Support/Clock.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tolvan {

namespace {

constexpr const char* newSceneIcon = "square.grid.2x2";

std::optional<std::string> deviceName(const TolvanStatus& status, const std::string& uid)
{
    for (const auto& device : status.devices)
        if (device.id == uid) return device.name;
    return std::nullopt;
}

std::optional<std::string> nonEmpty(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace

TolvanReply SceneRequests::on(const R::SaveConfig& r)
{
    EngagementEngine& engine = engine_;
    TolvanConfigStore& store = store_;
    hardware_.refreshNow();
    const TolvanStatus status = host_.buildStatus();
    std::string icon = newSceneIcon;
    std::string shortcut;
    try {
        const auto existing = store.loadQuickConfig(r.name);
        icon = existing.iconName;
        shortcut = existing.shortcutKey;
    } catch (const std::exception&) {
        // A new name, or an unreadable rig: the defaults of a new scene.
    }
    QuickConfig scene;
    scene.name = r.name;
    scene.iconName = icon;
    scene.shortcutKey = shortcut;
    scene.savedAt = kelmar::Clock::secondsSince1970();
    scene.rig.formatVersion = 1;
    scene.rig.tolvan = *engine.config();
    scene.outputDeviceUID = nonEmpty(status.defaultOutputUID);
    if (!status.defaultOutputUID.empty()) scene.outputVolume = status.outputVolume;
    scene.outputDeviceName = deviceName(status, status.defaultOutputUID);
    scene.inputDeviceUID = nonEmpty(status.defaultInputUID);
    scene.inputDeviceName = deviceName(status, status.defaultInputUID);
    try {
        store.saveQuickConfig(scene);
    } catch (const std::exception& error) {
        return refused(std::string("save failed: ") + error.what());
    }
    return acknowledgement("saved config " + r.name);
}

TolvanReply SceneRequests::on(const R::LoadConfig& r)
{
    EngagementEngine& engine = engine_;
    TolvanConfigStore& store = store_;
    QuickConfig scene;
    try {
        scene = store.loadQuickConfig(r.name);
    } catch (const std::exception& error) {
        return refused(std::string("load failed: ") + error.what());
    }
    if (!scene.rig.tolvan) return refused("config has no tolvan state");
    const TolvanConfig merged = SceneLoadPolicy::merge(*scene.rig.tolvan, *engine.config());
    engine.apply(merged);
    host_.outputGroups().reconcile(merged.groups, true);
    host_.applyDevicePolicies();
    host_.save();
    if (host_.audioSystemReady()) host_.smartTick();
    return host_.done("loaded " + r.name);
}

TolvanReply SceneRequests::on(const R::ListConfigs&)
{
    TolvanConfigStore& store = store_;
    nlohmann::json names = nlohmann::json::array();
    for (const auto& scene : store.listQuickConfigs()) names.push_back(scene.name);
    return list(names);
}

TolvanReply SceneRequests::on(const R::DeleteConfig& r)
{
    TolvanConfigStore& store = store_;
    try {
        store.deleteQuickConfig(r.name);
    } catch (const std::exception& error) {
        return refused(std::string("delete failed: ") + error.what());
    }
    return acknowledgement("");
}

TolvanReply SceneRequests::on(const R::RenameConfig& r)
{
    TolvanConfigStore& store = store_;
    if (r.newName.empty()) return refused("empty name");
    try {
        QuickConfig scene = store.loadQuickConfig(r.oldName);
        const std::string storedName = scene.name; // as the file holds it
        scene.name = r.newName;
        // Names that differ only where the file name replaces a character
        // ("a/b" and "a-b") share one file: the scene is rewritten in its
        // own file, replaced whole in one step (a write that fails leaves
        // the old scene), and deleting the old name afterwards would
        // delete it.
        const bool sharedFile =
            r.oldName != r.newName && store.configFileURL(r.oldName) == store.configFileURL(r.newName);
        if (sharedFile) {
            store.saveQuickConfig(scene, storedName);
        } else {
            store.saveQuickConfig(scene);
            if (r.oldName != r.newName) store.deleteQuickConfig(r.oldName);
        }
    } catch (const std::exception& error) {
        return refused(std::string("rename failed: ") + error.what());
    }
    return acknowledgement("renamed to " + r.newName);
}

TolvanReply SceneRequests::on(const R::SetConfigIcon& r)
{
    TolvanConfigStore& store = store_;
    try {
        QuickConfig scene = store.loadQuickConfig(r.name);
        scene.iconName = r.iconName;
        store.saveQuickConfig(scene);
    } catch (const std::exception& error) {
        return refused(std::string("icon change failed: ") + error.what());
    }
    return acknowledgement("");
}

void SceneRequests::loadSceneAsync(const std::string& name, ControlRequestHandling::Completion completion)
{
    const TolvanReply loaded = host_.handleLocked(TolvanRequest(TolvanRequest::LoadConfig{name}));
    if (!loaded.ok) return completion(loaded);
    QuickConfig scene;
    try {
        scene = store_.loadQuickConfig(name);
    } catch (const std::exception&) {
        return completion(loaded);
    }

    // The recall compares with the devices as they are now, not with a
    // snapshot that may be a second old.
    TolvanDeviceManager& devices = devices_;
    devices.invalidateDeviceCache();
    const auto live = devices.liveStatus(devices.bluetoothLookup());
    hardware_.refreshNow();
    const auto current = hardware_.snapshot();
    const auto connected = [&](const std::string& uid, bool input) {
        return std::any_of(live.begin(), live.end(), [&](const DeviceLiveStatus& d) {
            return d.id == uid && (input ? d.isInput : d.isOutput);
        });
    };

    auto warnings = std::make_shared<std::vector<std::string>>();
    // The first save that failed on the way: the scene is still recalled,
    // and the reply says what may not survive a restart.
    auto unsaved = std::make_shared<std::optional<std::string>>(loaded.warning);
    const auto step = [this, unsaved](const TolvanRequest& request) {
        const TolvanReply reply = host_.handleLocked(request);
        if (reply.warning && !*unsaved) *unsaved = reply.warning;
        return reply.ok;
    };
    if (scene.inputDeviceUID && !scene.inputDeviceUID->empty()) {
        const std::string& uid = *scene.inputDeviceUID;
        const std::string inputName = scene.inputDeviceName.value_or("the saved microphone");
        if (!connected(uid, true))
            warnings->push_back(inputName + " isn't connected, so the mic was left as it is");
        else if (uid != current.defaultInputUID && !step(TolvanRequest::SetInputDevice{uid}))
            warnings->push_back("the audio system kept the current mic instead of " + inputName);
    }

    // `outputInPlace`: the saved output is the system output now, because
    // it already was or because the switch was confirmed. Only then is its
    // saved level restored.
    const auto finish = [this, name, scene, warnings, unsaved, step, completion](bool outputInPlace) {
        if (scene.outputVolume && outputInPlace) {
            const double level = std::isnan(*scene.outputVolume) ? 0.0 : std::clamp(*scene.outputVolume, 0.0, 1.0);
            if (!step(TolvanRequest::SetOutputVolume{level}))
                warnings->push_back("the output level could not be restored");
        }
        std::string message = "Loaded " + name + ".";
        if (!warnings->empty()) {
            message = "Loaded " + name + ". ";
            for (std::size_t i = 0; i < warnings->size(); ++i) message += (i ? "; " : "") + (*warnings)[i];
            message += ".";
        }
        completion(TolvanReply{true, message, host_.buildStatus(), std::nullopt, *unsaved});
    };

    if (!scene.outputDeviceUID) return finish(true);
    if (scene.outputDeviceUID->empty()) return finish(false); // nothing to switch to, no level to trust
    const std::string uid = *scene.outputDeviceUID;
    const std::string outputName = scene.outputDeviceName.value_or("the saved output");
    if (!connected(uid, false)) {
        warnings->push_back(outputName + " isn't connected, so sound stays on the current output");
        return finish(false);
    }
    if (uid == current.defaultOutputUID) return finish(true);
    outputs_.selectOutputAsync(uid, true, [warnings, unsaved, outputName, finish](const TolvanReply& reply) {
        if (!reply.ok) {
            std::string why = reply.message.empty() ? "the audio system did not switch to " + outputName : reply.message;
            // The switch's own reply is a sentence of its own; here it continues one.
            if (why.starts_with("The audio system")) why[0] = 't';
            warnings->push_back(why);
        }
        if (reply.warning && !*unsaved) *unsaved = reply.warning;
        finish(reply.ok);
    });
}

} // namespace tolvan
