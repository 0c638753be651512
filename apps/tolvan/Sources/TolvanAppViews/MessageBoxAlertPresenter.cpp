#include "TolvanAppViews/MessageBoxAlertPresenter.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace tolvan {

void MessageBoxAlertPresenter::present(const Alert& alert, std::function<void(int button)> completion)
{
    auto* box = new QMessageBox(parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("TolvanAlert");
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(alert.message));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    // The box guesses the informative text's format on its own; outside text
    // must never be read as markup (it could load local files as images).
    if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
        informative->setTextFormat(Qt::PlainText);
    std::vector<QAbstractButton*> buttons;
    if (alert.buttons.empty()) {
        buttons.push_back(box->addButton(QMessageBox::Ok));
    } else {
        for (const auto& title : alert.buttons) {
            QString text = QString::fromStdString(title);
            text.replace('&', "&&");
            buttons.push_back(box->addButton(text, QMessageBox::AcceptRole));
        }
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    QObject::connect(box, &QMessageBox::buttonClicked, box, [buttons, completion](QAbstractButton* clicked) {
        if (!completion) return;
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i] == clicked) completion(static_cast<int>(i));
    });
    box->open();
}

} // namespace tolvan
