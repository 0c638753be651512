#include "TolvanAppViews/GroupsWindow.hpp"

#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/AudioDevicesModel.hpp"
#include "TolvanAppModel/OutputGroupsModel.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/WindowActions.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvan {

using namespace kit;

// ---- Editor sheet

GroupEditor::GroupEditor(TolvanClient& client, std::shared_ptr<GroupEditorSheet> sheet, QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr), client_(client), sheet_(std::move(sheet))
{
    setObjectName("group-editor");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qs(sheet_->draft() ? sheet_->draft()->name : "Output Group"));
    setFixedWidth(380);
    QPalette p = palette();
    p.setColor(QPalette::Window, qColor(Tokens::bg()));
    setPalette(p);
    setAutoFillBackground(true);

    auto* column = vbox(this, 12, {16, 16, 16, 16});
    auto* name = textField(sheet_->draft() ? sheet_->draft()->name : "", "Group name");
    name->setObjectName("group-name");
    name->setAccessibleName("Group name");
    connect(name, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto* draft = sheet_->draft()) draft->name = text.toStdString();
    });
    column->addWidget(name);
    column->addWidget(label("Members", Tokens::mono(11), Tokens::dim()));
    rows_ = new QWidget;
    vbox(rows_, 6);
    column->addWidget(rows_);
    refusal_ = new QWidget;
    vbox(refusal_, 0);
    column->addWidget(refusal_);
    auto* bottom = new QWidget;
    auto* h = hbox(bottom, 8);
    h->addStretch(1);
    saveButton_ = button("Save", "default");
    saveButton_->setObjectName("save-group");
    saveButton_->setDefault(true);
    saveButton_->setAutoDefault(true);
    connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
    h->addWidget(saveButton_);
    column->addWidget(bottom);
    // Return anywhere in the sheet presses Save, its default button.
    connect(&client_, &TolvanClient::changed, this, [this] { refresh(); });
    refresh();
}

void GroupEditor::save()
{
    WindowActions::saveGroup(client_, sheet_);
    refresh();
}

void GroupEditor::refresh()
{
    if (!sheet_->isOpen()) {
        // The service accepted the group.
        accept();
        return;
    }
    saveButton_->setEnabled(!sheet_->saving());
    saveButton_->setText(sheet_->saving() ? "Saving\u2026" : "Save");
    auto* column = static_cast<QVBoxLayout*>(refusal_->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (!sheet_->refusal().empty()) {
        auto* box = new kit::Surface(withOpacity(Tokens::meterRed(), 0.13), 7);
        box->setObjectName("group-refusal");
        auto* h = hbox(box, 7, {10, 7, 10, 7});
        h->addWidget(symbolLabel("exclamationmark.triangle.fill", 12, Tokens::meterRed()), 0, Qt::AlignTop);
        auto* text = label(sheet_->refusal(), Tokens::sans(11), Tokens::text(), true);
        text->setObjectName("group-refusal-text");
        h->addWidget(text, 1);
        column->addWidget(box);
    }
    rebuildRows();
}

void GroupEditor::rebuildRows()
{
    // A group's members are devices of their own: the service refuses
    // virtual ones.
    auto devices = outputDevices(client_.status());
    std::erase_if(devices, [](const DeviceLiveStatus& d) { return d.transport == DeviceLiveStatus::Transport::virtual_; });
    std::string sig = Tokens::light ? "L" : "D";
    for (const auto& d : devices) sig += "|" + d.id + d.name;
    if (auto* draft = sheet_->draft())
        for (const auto& m : draft->members) sig += "|m" + m.id;
    if (sig == rowsSignature_) return;
    rowsSignature_ = sig;
    auto* column = static_cast<QVBoxLayout*>(rows_->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto* draft = sheet_->draft();
    if (draft == nullptr) return;
    if (devices.empty()) {
        auto* empty = label(AudioDevicesModel::noOutputsText(), Tokens::sans(11.5), Tokens::dim(), true);
        empty->setObjectName("members-empty");
        column->addWidget(empty);
    }
    for (const auto& device : devices) {
        const std::string id = device.id;
        auto* row = new QWidget;
        row->setObjectName(qs("member:" + id));
        auto* h = hbox(row, 8);
        auto* box = toggle(device.name, OutputGroupsModel::isMember(*draft, id), Tokens::sans(11.5));
        box->setObjectName("member-toggle");
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (auto* d = sheet_->draft()) OutputGroupsModel::setMember(*d, id, on);
            QMetaObject::invokeMethod(this, [this] { rebuildRows(); }, Qt::QueuedConnection);
        });
        h->addWidget(box, 1);
        if (auto* member = OutputGroupsModel::firstMember(*draft, id)) {
            // The mixer's own fader, as a form row's volume.
            auto* volume = new MixerFaderView;
            volume->setObjectName("member-volume");
            volume->setAccessibleName(qs(device.name + " volume in the group"));
            volume->setFixedWidth(100);
            QPointer<QWidget> self(this);
            volume->configure(std::clamp(member->volume, 0.0, 1.0), false, qColor(Tokens::level()), false,
                              [this, self, id](double value, bool) {
                                  if (!self) return;
                                  if (auto* d = sheet_->draft())
                                      if (auto* m = OutputGroupsModel::firstMember(*d, id)) m->volume = value;
                              });
            h->addWidget(volume);
        }
        column->addWidget(row);
    }
    adjustSize();
}

// ---- Window

GroupsWindow::GroupsWindow(TolvanClient& client, QWidget* parent) : RebuildingView(client, parent)
{
    setObjectName("groups-window");
    setMinimumSize(480, 320);
    refreshNow();
}

void GroupsWindow::edit(const OutputGroup& group)
{
    if (editor_) editor_->close();
    auto sheet = std::make_shared<GroupEditorSheet>();
    sheet->open(group);
    editor_ = new GroupEditor(client_, sheet, this);
    TolvanClient* client = &client_;
    connect(editor_, &QDialog::finished, this, [client] { client->syncLocalConfigSoon(); });
    editor_->open();
}

std::string GroupsWindow::signature() const
{
    std::string sig;
    for (const auto& g : client_.localConfig().groups) sig += "|" + g.id + ":" + g.name + ":" + g.iconName + ":" +
                                                                std::to_string(g.members.size());
    return sig;
}

QWidget* GroupsWindow::build()
{
    auto* content = new QWidget;
    auto* column = vbox(content, 12, {16, 16, 16, 16});
    auto* header = new QWidget;
    auto* h = hbox(header, 8);
    h->addWidget(label("Output Groups", Tokens::display(18), Tokens::text()));
    h->addStretch(1);
    auto* add = button("New Group", "", "plus");
    add->setObjectName("new-group");
    connect(add, &QPushButton::clicked, this, [this] { edit(OutputGroupsModel::newGroup()); });
    h->addWidget(add);
    column->addWidget(header);
    column->addWidget(label("A group plays through several devices at once: speakers plus a Bluetooth speaker, or every "
                            "interface in the studio. Groups appear as pickable outputs, drift-corrected by Tolvan's "
                            "audio engine.",
                            Tokens::sans(11.5), Tokens::dim(), true));

    auto* list = new kit::Surface(Tokens::panel(), 10, Tokens::panelEdge(), 1);
    list->setObjectName("group-list");
    auto* rows = vbox(list, 0, {4, 4, 4, 4});
    TolvanClient* client = &client_;
    const auto& groups = client_.localConfig().groups;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const OutputGroup group = groups[i];
        auto* row = new QWidget;
        row->setObjectName(qs("group:" + group.id));
        auto* r = hbox(row, 8, {10, 7, 8, 7});
        r->addWidget(symbolLabel(group.iconName, 15, Tokens::dim(), 20));
        r->addWidget(label(group.name, Tokens::sans(12.5, FontWeight::medium), Tokens::text()));
        r->addWidget(label(OutputGroupsModel::memberCountText(group.members.size()), Tokens::mono(10.5), Tokens::faint()));
        r->addStretch(1);
        auto* editButton = button("Edit");
        editButton->setObjectName("edit-group");
        connect(editButton, &QPushButton::clicked, this, [this, group] { edit(group); });
        r->addWidget(editButton);
        auto* trash = symbolButton("trash", 13, Tokens::meterRed(), "Delete " + group.name, "Delete " + group.name);
        trash->setObjectName("delete-group");
        connect(trash, &QToolButton::clicked, this, [this, client, group] {
            confirm(this, OutputGroupsModel::deleteTitle(group), "",
                    {{"Cancel", false, {}},
                     {"Delete", true, [client, id = group.id] {
                          client->send(TolvanRequest::DeleteGroup{id});
                          client->syncLocalConfigSoon();
                      }}});
        });
        r->addWidget(trash);
        rows->addWidget(row);
        if (i + 1 < groups.size()) {
            auto* divider = new QFrame;
            divider->setFixedHeight(1);
            divider->setStyleSheet(QString("background: %1; border: none;").arg(css(Tokens::panelEdge())));
            rows->addWidget(divider);
        }
    }
    list->setVisible(!groups.empty());
    column->addWidget(list, 1, Qt::AlignTop);
    if (groups.empty()) {
        auto* empty = label(OutputGroupsModel::emptyText(), Tokens::sans(11.5), Tokens::dim(), true);
        empty->setObjectName("groups-empty");
        column->addWidget(empty);
    }
    column->addStretch(1);
    return content;
}

} // namespace tolvan
