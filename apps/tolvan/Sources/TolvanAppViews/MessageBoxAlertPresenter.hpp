#pragma once

// Alerts as message boxes. Their texts come from outside (a recovery notice
// names files), so they are shown as plain text, never as rich text.

#include "TolvanAppModel/AlertPresenter.hpp"

class QWidget;

namespace tolvan {

class MessageBoxAlertPresenter : public AlertPresenter {
public:
    explicit MessageBoxAlertPresenter(QWidget* parent = nullptr) : parent_(parent) {}
    void present(const Alert& alert, std::function<void(int button)> completion) override;

private:
    QWidget* parent_;
};

} // namespace tolvan
