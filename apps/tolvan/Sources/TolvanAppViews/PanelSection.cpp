#include "TolvanAppViews/PanelSection.hpp"

#include "TolvanAppViews/WindowKit.hpp"

#include <QVBoxLayout>

namespace tolvan {

PanelSection::PanelSection(QWidget* parent) : QWidget(parent)
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

void PanelSection::refresh()
{
    // A new palette or accent redraws every section.
    const std::string now = signature() + "|" + kit::paletteMark();
    if (signature_ == now) {
        refreshContent();
        return;
    }
    signature_ = now;
    QWidget* fresh = build();
    if (QWidget* old = content_) {
        layout_->removeWidget(old);
        // Out of the tree at once (a search for a row must not find the old
        // one), deleted later (a button of it may be running its click).
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    if (fresh) layout_->addWidget(fresh);
    content_ = fresh;
    // A section with nothing to show takes no room, not even the spacing around it.
    setVisible(fresh != nullptr);
    refreshContent();
}

FunctionSection::FunctionSection(std::function<std::string()> signature, std::function<QWidget*()> build,
                                 QWidget* parent)
    : PanelSection(parent), signature_(std::move(signature)), build_(std::move(build))
{
}

} // namespace tolvan
