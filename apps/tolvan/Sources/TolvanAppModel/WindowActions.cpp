#include "TolvanAppModel/WindowActions.hpp"

#include "TolvanAppModel/OutputGroupsModel.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanRequest.hpp"

#include <QMetaObject>

namespace tolvan::WindowActions {

void pushDeviceSettings(TolvanClient& client, const std::string& uid, const DeviceDetailModel::EditState& edits)
{
    TolvanClient* target = &client;
    client.send(TolvanRequest::SetDeviceSettings{DeviceDetailModel::pushedSettings(client.localConfig(), uid, edits)},
                [target] { target->syncLocalConfigSoon(); });
}

void saveGroup(TolvanClient& client, const std::shared_ptr<GroupEditorSheet>& sheet)
{
    const auto group = sheet->beginSave();
    if (!group) return;
    TolvanClient* target = &client;
    std::weak_ptr<GroupEditorSheet> weak = sheet;
    client.sendWithRollback(
        TolvanRequest::SaveGroup{*group},
        [target, weak] {
            if (auto open = weak.lock()) open->finishSave(true, "");
            target->syncLocalConfigSoon();
            Q_EMIT target->changed();
        },
        [target, weak] {
            target->syncLocalConfigSoon();
            // The banner's text is set right after this call returns.
            QMetaObject::invokeMethod(
                target,
                [target, weak] {
                    if (auto open = weak.lock()) open->finishSave(false, target->lastError());
                    Q_EMIT target->changed();
                },
                Qt::QueuedConnection);
            // Nothing local was changed, so the banner must not claim a restore.
            return false;
        });
}

void saveScene(TolvanClient& client, const std::string& name, std::function<void()> onSaved)
{
    TolvanClient* target = &client;
    client.send(TolvanRequest::SaveConfig{name}, [target, name, onSaved = std::move(onSaved)] {
        if (onSaved) onSaved();
        target->setSceneNotice("Saved " + name + ".");
        target->loadConfigNames();
    });
}

} // namespace tolvan::WindowActions
