#pragma once

// The Scenes window's content: save the current setup under a name (asking
// first when that replaces a scene, by the scene's file name), and the saved
// scenes with their icon menu, rename, Load and Delete.

#include "TolvanAppViews/WindowKit.hpp"

#include <optional>
#include <string>

class QLineEdit;

namespace tolvan {

struct QuickConfig;

class ConfigsWindow : public kit::RebuildingView {
public:
    explicit ConfigsWindow(TolvanClient& client, QWidget* parent = nullptr);

    // "Save Current" and Return in the name field.
    void saveCurrent();
    // Sends the save; on success empties the field and notes it.
    void commitSave();
    const std::string& newName() const { return newName_; }
    void setNewName(const std::string& name);

protected:
    std::string signature() const override;
    QWidget* build() override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* row(const QuickConfig& scene);
    QWidget* plainRow(const std::string& name);
    void commitRename(const std::string& current);

    std::string newName_;
    // The scene whose rename field is open, and what it holds.
    std::optional<std::string> renaming_;
    std::string renameText_;
};

} // namespace tolvan
