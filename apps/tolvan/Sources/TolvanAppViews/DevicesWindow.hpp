#pragma once

// The Audio Devices window's content: every device the service reports,
// sorted into sections, with move and restore buttons, and beside the list
// the selected device's settings pane. Everything shown comes from the
// client's last status; every change is a request to the service.

#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AudioDevicesModel.hpp"

#include <string>

namespace tolvan {

class DeviceDetailPane;

class DeviceListView : public kit::RebuildingView {
public:
    explicit DeviceListView(TolvanClient& client, QWidget* parent = nullptr);

    const std::string& selectedUID() const { return selectedUID_; }
    void select(const std::string& uid);
    bool showsVirtual() const { return showVirtual_; }
    void setShowVirtual(bool on);
    std::function<void(const std::string&)> onSelect;

protected:
    std::string signature() const override;
    QWidget* build() override;

private:
    QWidget* section(const std::string& title, const std::vector<DeviceLiveStatus>& devices, bool reorderable);
    QWidget* row(const DeviceLiveStatus& device, const std::vector<DeviceLiveStatus>& list, bool reorderable);
    void move(const std::string& uid, int offset, const std::vector<DeviceLiveStatus>& section);

    std::string selectedUID_;
    bool showVirtual_ = false;
};

// The selected device's settings: nickname, volume, sample rate, channels,
// the Bluetooth rows, the volume ceiling, the system roles and removal.
class DeviceDetailPane : public kit::RebuildingView {
public:
    explicit DeviceDetailPane(TolvanClient& client, QWidget* parent = nullptr);

    // The device shown; a new one loads its stored settings into the edits.
    void setDevice(const std::string& uid);
    const DeviceDetailModel::EditState& edits() const { return edits_; }
    void pushSettings();

protected:
    std::string signature() const override;
    QWidget* build() override;

private:
    QWidget* removedForm(const DeviceLiveStatus& device);
    QWidget* form(const DeviceLiveStatus& device);

    std::string uid_;
    DeviceDetailModel::EditState edits_;
};

class DevicesWindow : public QWidget {
public:
    explicit DevicesWindow(TolvanClient& client, QWidget* parent = nullptr);
    DeviceListView& list() { return *list_; }
    DeviceDetailPane& pane() { return *pane_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TolvanClient& client_;
    DeviceListView* list_ = nullptr;
    DeviceDetailPane* pane_ = nullptr;
};

} // namespace tolvan
