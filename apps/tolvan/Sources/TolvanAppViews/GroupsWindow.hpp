#pragma once

// The Output Groups window's content: the stored groups with Edit and
// Delete, "New Group", and the editor sheet, which stays open until the
// service has answered a save and shows a refusal in place with the edits
// kept.

#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanCore/OutputGroup.hpp"

#include <QDialog>
#include <QPointer>

#include <memory>

namespace tolvan {

class GroupEditorSheet;

class GroupEditor : public QDialog {
public:
    GroupEditor(TolvanClient& client, std::shared_ptr<GroupEditorSheet> sheet, QWidget* parent);
    GroupEditorSheet& sheet() { return *sheet_; }
    void save();

private:
    void refresh();
    void rebuildRows();

    TolvanClient& client_;
    std::shared_ptr<GroupEditorSheet> sheet_;
    QWidget* rows_ = nullptr;
    QWidget* refusal_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    std::string rowsSignature_;
};

class GroupsWindow : public kit::RebuildingView {
public:
    explicit GroupsWindow(TolvanClient& client, QWidget* parent = nullptr);

    // Opens the editor on a group (a new one for "New Group").
    void edit(const OutputGroup& group);
    GroupEditor* editor() const { return editor_; }

protected:
    std::string signature() const override;
    QWidget* build() override;

private:
    QPointer<GroupEditor> editor_;
};

} // namespace tolvan
