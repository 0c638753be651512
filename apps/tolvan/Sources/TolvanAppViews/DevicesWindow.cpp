#include "TolvanAppViews/DevicesWindow.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/WindowActions.hpp"

#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <cmath>

namespace tolvan {

using namespace kit;

namespace {

// A list row that selects its device when clicked, or with Space or Return
// once Tab reaches it.
class SelectableRow : public QWidget {
public:
    SelectableRow(bool selected, std::function<void()> onClick) : selected_(selected), onClick_(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!selected_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(qColor(Tokens::signalSoft()));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && onClick_) onClick_();
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        const int key = e->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && onClick_) onClick_();
        else QWidget::keyPressEvent(e);
    }

private:
    bool selected_;
    std::function<void()> onClick_;
};

QScrollArea* scrolling(QWidget* content, const char* name)
{
    auto* scroll = new QScrollArea;
    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QString("QScrollArea { background: transparent; } #%1-content { background: transparent; }")
                              .arg(name));
    styleScrollBars(scroll);
    content->setObjectName(QString(name) + "-content");
    scroll->setWidget(content);
    return scroll;
}

QLabel* monoTitle(const std::string& text) { return label(text, Tokens::mono(10.5), Tokens::faint()); }

} // namespace

// ---- List

DeviceListView::DeviceListView(TolvanClient& client, QWidget* parent) : RebuildingView(client, parent)
{
    setObjectName("device-list");
    setMinimumWidth(270);
    refreshNow();
}

void DeviceListView::select(const std::string& uid)
{
    selectedUID_ = uid;
    if (onSelect) onSelect(uid);
    scheduleRefresh();
}

void DeviceListView::setShowVirtual(bool on)
{
    showVirtual_ = on;
    scheduleRefresh();
}

std::string DeviceListView::signature() const
{
    std::string sig = fmt::format("{}|{}|{}", selectedUID_, showVirtual_, client_.connected());
    for (const auto& d : client_.status().devices)
        sig += fmt::format("|{}:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}:{}", d.id, d.name, d.nickname,
                           DeviceLiveStatus::rawValue(d.transport), d.isInput, d.isOutput, d.isDefaultOutput,
                           d.isDefaultInput, d.batteryPercent.value_or(-1), d.hidden.value_or(false),
                           d.displayRank.value_or(-1), d.useCount.value_or(-1));
    return sig;
}

QWidget* DeviceListView::build()
{
    const auto s = AudioDevicesModel::sections(client_.status().devices);
    auto* content = new QWidget;
    auto* column = vbox(content, 10, {10, 12, 8, 12});
    // No device to choose: what goes here and how to add one, above the
    // devices other apps made and the removed ones, which are none to play on.
    if (s.frequent.empty() && s.other.empty()) {
        auto* empty = label(AudioDevicesModel::emptyText(client_.connected()), Tokens::sans(11.5), Tokens::dim(), true);
        empty->setObjectName("devices-empty");
        empty->setContentsMargins(6, 0, 6, 0);
        column->addWidget(empty);
    }
    if (auto* w = section("FREQUENTLY USED", s.frequent, true)) column->addWidget(w);
    if (auto* w = section("OTHER DEVICES", s.other, true)) column->addWidget(w);
    if (!s.appMade.empty()) {
        auto* box = new QWidget;
        auto* v = vbox(box, 2);
        auto* header = new QToolButton;
        header->setObjectName("app-made-header");
        header->setText(qs(AudioDevicesModel::appMadeHeader(s.appMade.size())).replace('&', "&&"));
        header->setIcon(symbolIcon(showVirtual_ ? "chevron.down" : "chevron.right", 8, Tokens::faint()));
        header->setIconSize(QSize(8, 8));
        header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        header->setAutoRaise(true);
        header->setCursor(Qt::PointingHandCursor);
        header->setFont(tolvan::font(Tokens::mono(10.5)));
        header->setStyleSheet(QString("QToolButton { color: %1; border: none; background: transparent; padding: 0; }")
                                  .arg(css(Tokens::faint())));
        setHelp(header, "Devices other apps created (Zoom, Camo, loopback tools). Rarely chosen by hand.");
        QObject::connect(header, &QToolButton::clicked, this, [this] { setShowVirtual(!showVirtual_); });
        v->addWidget(header, 0, Qt::AlignLeft);
        if (showVirtual_)
            for (const auto& d : s.appMade) v->addWidget(row(d, s.appMade, false));
        column->addWidget(box);
    }
    if (auto* w = section("REMOVED", s.removed, false)) column->addWidget(w);
    column->addStretch(1);
    return scrolling(content, "device-list-scroll");
}

QWidget* DeviceListView::section(const std::string& title, const std::vector<DeviceLiveStatus>& devices,
                                 bool reorderable)
{
    if (devices.empty()) return nullptr;
    auto* box = new QWidget;
    box->setObjectName(qs("devices:" + title));
    auto* v = vbox(box, 2);
    v->addWidget(monoTitle(title));
    for (const auto& d : devices) v->addWidget(row(d, devices, reorderable));
    return box;
}

QWidget* DeviceListView::row(const DeviceLiveStatus& device, const std::vector<DeviceLiveStatus>& list,
                             bool reorderable)
{
    const std::string uid = device.id;
    auto* r = new SelectableRow(uid == selectedUID_, [this, uid] { select(uid); });
    r->setObjectName(qs("device:" + uid));
    r->setAccessibleName(qs(AudioDevicesModel::displayName(device)));
    auto* h = hbox(r, 7, {6, 5, 6, 5});
    h->addWidget(symbolLabel(AudioDevicesModel::transportSymbol(device.transport), 14, Tokens::dim(), 16));
    auto* texts = new QWidget;
    auto* t = vbox(texts, 1);
    auto* name = elidedLabel(AudioDevicesModel::displayName(device), Tokens::sans(12), Tokens::text(), Qt::ElideMiddle);
    name->setObjectName("device-name");
    name->setMinimumWidth(40);
    t->addWidget(name);
    auto* tags = new QWidget;
    auto* tagRow = hbox(tags, 5);
    for (const auto& tag : AudioDevicesModel::tags(device)) tagRow->addWidget(label(tag, Tokens::mono(8.5), Tokens::faint()));
    tagRow->addStretch(1);
    t->addWidget(tags);
    h->addWidget(texts, 1);
    if (device.isDefaultOutput) {
        auto* s = symbolLabel("speaker.fill", 9, Tokens::signal());
        setHelp(s, "Current output");
        h->addWidget(s);
    }
    if (device.isDefaultInput) {
        auto* s = symbolLabel("mic.fill", 9, Tokens::signal());
        setHelp(s, "Current input");
        h->addWidget(s);
    }
    if (device.batteryPercent)
        h->addWidget(label(std::to_string(*device.batteryPercent) + "%", Tokens::mono(9.5), Tokens::dim()));
    if (reorderable) {
        auto* moves = new QWidget;
        auto* v = vbox(moves, 0);
        auto* up = symbolButton("chevron.up", 10, Tokens::dim(), "Move up", "Move " + device.name + " up");
        up->setObjectName("move-up");
        up->setEnabled(AudioDevicesModel::canMoveUp(uid, list));
        auto* down = symbolButton("chevron.down", 10, Tokens::dim(), "Move down", "Move " + device.name + " down");
        down->setObjectName("move-down");
        down->setEnabled(AudioDevicesModel::canMoveDown(uid, list));
        QObject::connect(up, &QToolButton::clicked, this, [this, uid, list] { move(uid, -1, list); });
        QObject::connect(down, &QToolButton::clicked, this, [this, uid, list] { move(uid, +1, list); });
        v->addWidget(up);
        v->addWidget(down);
        h->addWidget(moves);
    } else if (device.hidden.value_or(false)) {
        auto* restore = symbolButton("arrow.uturn.backward.circle", 14, Tokens::signal(), "Restore to Tolvan",
                                     "Restore " + device.name + " to Tolvan");
        restore->setObjectName("restore");
        TolvanClient* client = &client_;
        QObject::connect(restore, &QToolButton::clicked, this, [client, uid] {
            client->send(TolvanRequest::SetDeviceHidden{uid, false}, [client] { client->syncLocalConfigSoon(); });
        });
        h->addWidget(restore);
    }
    return r;
}

void DeviceListView::move(const std::string& uid, int offset, const std::vector<DeviceLiveStatus>& section)
{
    const auto active = AudioDevicesModel::sections(client_.status().devices).active;
    const auto order = AudioDevicesModel::movedOrder(uid, offset, section, active);
    if (!order) return;
    TolvanClient* client = &client_;
    client_.send(TolvanRequest::SetDeviceDisplayOrder{*order}, [client] { client->syncLocalConfigSoon(); });
}

// ---- Detail pane

DeviceDetailPane::DeviceDetailPane(TolvanClient& client, QWidget* parent) : RebuildingView(client, parent)
{
    setObjectName("device-detail");
    refreshNow();
}

void DeviceDetailPane::setDevice(const std::string& uid)
{
    if (uid == uid_) return;
    uid_ = uid;
    edits_ = DeviceDetailModel::loadSettings(client_.localConfig(), uid);
    rebuild();
}

void DeviceDetailPane::pushSettings() { WindowActions::pushDeviceSettings(client_, uid_, edits_); }

std::string DeviceDetailPane::signature() const
{
    const auto device = client_.status().device(uid_);
    if (!device) return client_.status().devices.empty() ? "none" : "unselected";
    const auto& status = client_.status();
    std::string sig = fmt::format("{}|{}|{}|{}|{}|{}|{}|{:.3f}|{}|{}|{}|{}|{}|{}|{}|{}|{}", device->id, device->name,
                                  DeviceLiveStatus::rawValue(device->transport), device->isInput, device->isOutput,
                                  device->hidden.value_or(false), device->muted, device->volume, device->sampleRate,
                                  device->channels, device->codec.value_or("-"), device->connectionQuality.value_or("-"),
                                  status.defaultOutputUID, status.defaultInputUID, status.soundEffectsUID,
                                  DeviceDetailModel::outputOnlyMode(client_.localConfig(), uid_),
                                  DeviceDetailModel::group(client_.localConfig(), uid_).has_value());
    for (const auto& g : client_.localConfig().groups) {
        sig += "|" + g.id + g.name;
        for (const auto& m : g.members) sig += "," + m.id;
    }
    return sig;
}

QWidget* DeviceDetailPane::build()
{
    const auto device = client_.status().device(uid_);
    if (!device) {
        auto* empty = new QWidget;
        // With no device at all, the list says why; there is none to select.
        if (client_.status().devices.empty()) return empty;
        auto* v = vbox(empty, 0);
        auto* text = label("Select a device", Tokens::sans(13), Tokens::faint());
        text->setObjectName("select-a-device");
        v->addWidget(text, 1, Qt::AlignCenter);
        return empty;
    }
    auto* content = device->hidden.value_or(false) ? removedForm(*device) : form(*device);
    return scrolling(content, "device-detail-scroll");
}

QWidget* DeviceDetailPane::removedForm(const DeviceLiveStatus& device)
{
    auto* content = new QWidget;
    auto* column = vbox(content, 14, {16, 14, 16, 16});
    auto* restore = button("Restore Device");
    restore->setObjectName("restore-device");
    TolvanClient* client = &client_;
    const std::string uid = device.id;
    QObject::connect(restore, &QPushButton::clicked, this, [client, uid] {
        client->send(TolvanRequest::SetDeviceHidden{uid, false}, [client] { client->syncLocalConfigSoon(); });
    });
    auto* line = new QWidget;
    hbox(line, 0)->addWidget(restore, 0, Qt::AlignLeft);
    column->addWidget(formSection("Removed from Tolvan",
                                  {label("The device's driver is still installed. Restore this device whenever you "
                                         "want to use it again.",
                                         Tokens::mono(10.5), Tokens::faint(), true),
                                   line}));
    column->addStretch(1);
    return content;
}

QWidget* DeviceDetailPane::form(const DeviceLiveStatus& device)
{
    TolvanClient* client = &client_;
    const std::string uid = device.id;
    auto* content = new QWidget;
    auto* column = vbox(content, 14, {16, 14, 16, 16});

    auto* heading = label(AudioDevicesModel::displayName(device), Tokens::display(17), Tokens::text());
    heading->setObjectName("device-heading");
    column->addWidget(heading);

    // Nickname, volume, rate, channels, and the Bluetooth rows.
    auto* nickname = textField(edits_.nickname, "Nickname");
    nickname->setObjectName("nickname");
    nickname->setFixedWidth(180);
    nickname->setAccessibleName("Nickname");
    QObject::connect(nickname, &QLineEdit::textEdited, this, [this](const QString& t) { edits_.nickname = t.toStdString(); });
    QObject::connect(nickname, &QLineEdit::returnPressed, this, [this] { pushSettings(); });

    // The mixer's own fader, as a form row's volume: no decibel taper, and
    // disabled while the device is muted.
    auto* volume = new MixerFaderView;
    volume->setObjectName("device-volume");
    volume->setAccessibleName("Volume");
    volume->setFixedWidth(160);
    QPointer<DeviceDetailPane> self(this);
    volume->configure(std::clamp(device.volume, 0.0, 1.0), device.muted, qColor(Tokens::level()), false,
                      [self, client, uid](double value, bool final) {
                          // The window is not rebuilt under a drag; the end of one lets it follow again.
                          if (self && !final) self->hold();
                          client->liveVolume("device:" + uid, value, final, [uid](double v) {
                              return TolvanRequest::SetDeviceVolume{uid, std::clamp(v, 0.0, 1.0)};
                          });
                          if (self && final) self->release();
                      });

    const double rate = device.sampleRate;
    auto* rates = menuButton(
        DeviceDetailModel::rateLabel(rate),
        "Sample rate, currently " + std::to_string(truncatedInteger(rate)) + " hertz", "Choose the hardware sample rate",
        [rate] { return DeviceDetailModel::rateEntries(rate); },
        [client, uid](const std::string& id) {
            if (const auto chosen = DeviceDetailModel::rateFromMenuId(id))
                client->send(TolvanRequest::SetDeviceSampleRate{uid, *chosen});
        },
        140);
    rates->setObjectName("sample-rate");

    std::vector<QWidget*> first{formRow("Nickname", nickname), formRow("Volume", volume),
                                formRow("Sample rate", rates),
                                formRow("Channels", label(std::to_string(device.channels), Tokens::mono(11), Tokens::text()))};
    if (device.transport == DeviceLiveStatus::Transport::bluetooth) {
        first.push_back(formRow("Codec", label(device.codec.value_or("unknown"), Tokens::mono(11), Tokens::text())));
        first.push_back(formRow("Signal", label(device.connectionQuality.value_or("unknown"), Tokens::sans(12), Tokens::text())));
        auto* outputOnly = toggle("", DeviceDetailModel::outputOnlyMode(client_.localConfig(), uid));
        outputOnly->setObjectName("output-only");
        outputOnly->setAccessibleName("Output Only mode");
        QObject::connect(outputOnly, &QCheckBox::toggled, this, [client, uid](bool on) {
            client->send(TolvanRequest::SetOutputOnlyMode{uid, on});
            client->syncLocalConfigSoon();
        });
        first.push_back(formRow("Output Only mode", outputOnly));
        first.push_back(label("Output Only keeps the high quality music codec active by never using this device's "
                              "microphone. Calls will use another mic. Sound quality up, mic convenience down; that is "
                              "the honest trade.",
                              Tokens::mono(10.5), Tokens::faint(), true));
    }
    column->addWidget(formSection("", first));

    // The ceiling: sent once the drag ends; the sentence follows the slider.
    auto* ceiling = slider(4, 20, int(std::lround(std::clamp(edits_.maxVolume, 20.0, 100.0) / 5)), 1);
    ceiling->setObjectName("max-volume");
    ceiling->setAccessibleName("Max volume");
    auto* ceilingText = label(DeviceDetailModel::maxVolumeText(edits_.maxVolume), Tokens::mono(10.5), Tokens::faint(), true);
    ceilingText->setObjectName("max-volume-text");
    QObject::connect(ceiling, &QSlider::sliderPressed, this, [this] { hold(); });
    QObject::connect(ceiling, &QSlider::valueChanged, this, [this, ceiling, ceilingText](int v) {
        edits_.maxVolume = v * 5;
        ceilingText->setText(qs(DeviceDetailModel::maxVolumeText(edits_.maxVolume)));
        if (!ceiling->isSliderDown()) pushSettings();
    });
    QObject::connect(ceiling, &QSlider::sliderReleased, this, [this] {
        pushSettings();
        release();
    });
    column->addWidget(formSection("Protection", {ceiling, ceilingText}));

    // Roles.
    auto* asOutput = button("Set as system output");
    asOutput->setObjectName("set-output");
    // Nothing to set on the device that already is the system's output (or input).
    asOutput->setEnabled(device.isOutput && device.id != client_.status().defaultOutputUID);
    QObject::connect(asOutput, &QPushButton::clicked, this,
                     [client, uid] { client->send(TolvanRequest::SetOutputDevice{uid}); });
    auto* asInput = button("Set as system input");
    asInput->setObjectName("set-input");
    asInput->setEnabled(device.isInput && device.id != client_.status().defaultInputUID);
    QObject::connect(asInput, &QPushButton::clicked, this,
                     [client, uid] { client->send(TolvanRequest::SetInputDevice{uid}); });
    auto* roles = new QWidget;
    auto* rolesRow = hbox(roles, 8);
    rolesRow->addWidget(asOutput);
    rolesRow->addWidget(asInput);
    rolesRow->addStretch(1);
    column->addWidget(formSection("Shortcuts", {roles}));

    // Removal.
    std::vector<QWidget*> removeRows;
    auto* removeLine = new QWidget;
    auto* removeRow = hbox(removeLine, 0);
    if (const auto group = DeviceDetailModel::group(client_.localConfig(), uid)) {
        auto* del = button("Delete Output Group", "destructive");
        del->setObjectName("delete-group");
        const std::string title = "Delete " + group->name + "?";
        QObject::connect(del, &QPushButton::clicked, this, [this, client, uid, title] {
            confirm(this, title, "",
                    {{"Cancel", false, {}},
                     {"Delete Group", true, [client, uid] {
                          if (const auto g = DeviceDetailModel::group(client->localConfig(), uid))
                              client->send(TolvanRequest::DeleteGroup{g->id}, [client] { client->syncLocalConfigSoon(); });
                      }}});
        });
        removeRow->addWidget(del);
        removeRow->addStretch(1);
        removeRows = {removeLine, label("This is a Tolvan virtual group, so Delete removes the group itself.",
                                        Tokens::mono(10.5), Tokens::faint(), true)};
    } else {
        const auto currentRoles = DeviceDetailModel::currentRoles(client_.localConfig(), client_.status(), uid);
        auto* remove = button("Remove from Tolvan", "destructive");
        remove->setObjectName("remove-device");
        remove->setEnabled(currentRoles.empty());
        const std::string title = "Remove " + device.name + " from Tolvan?";
        QObject::connect(remove, &QPushButton::clicked, this, [this, client, uid, title] {
            confirm(this, title, "The device's driver stays installed. You can restore the device from the Removed section.",
                    {{"Cancel", false, {}},
                     {"Remove from Tolvan", true, [client, uid] {
                          client->send(TolvanRequest::SetDeviceHidden{uid, true}, [client] { client->syncLocalConfigSoon(); });
                      }}});
        });
        removeRow->addWidget(remove);
        removeRow->addStretch(1);
        auto* why = label(DeviceDetailModel::removalText(currentRoles), Tokens::mono(10.5), Tokens::faint(), true);
        why->setObjectName("removal-text");
        removeRows = {removeLine, why};
    }
    column->addWidget(formSection("Remove", removeRows));
    column->addStretch(1);
    return content;
}

// ---- Window

DevicesWindow::DevicesWindow(TolvanClient& client, QWidget* parent) : QWidget(parent), client_(client)
{
    setObjectName("devices-window");
    setMinimumSize(650, 420);
    auto* layout = vbox(this, 0);
    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->setStyleSheet(QString("QSplitter::handle { background: %1; }").arg(css(Tokens::panelEdge())));
    list_ = new DeviceListView(client);
    pane_ = new DeviceDetailPane(client);
    pane_->setMinimumWidth(320);
    list_->onSelect = [this](const std::string& uid) { pane_->setDevice(uid); };
    split->addWidget(list_);
    split->addWidget(pane_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({290, 470});
    layout->addWidget(split);
    // A window opened before the first status selects the output once it comes.
    QObject::connect(&client_, &TolvanClient::changed, this, [this] {
        if (list_->selectedUID().empty() && !client_.status().defaultOutputUID.empty() && isVisible())
            list_->select(client_.status().defaultOutputUID);
    });
}

void DevicesWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (list_->selectedUID().empty() && !client_.status().defaultOutputUID.empty())
        list_->select(client_.status().defaultOutputUID);
}

} // namespace tolvan
