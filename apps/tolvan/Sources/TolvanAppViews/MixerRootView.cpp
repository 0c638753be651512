#include "TolvanAppViews/MixerRootView.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tolvan {

MixerRootView::MixerRootView(QWidget* parent) : QWidget(parent)
{
    setObjectName("tolvan.mixer-root");
    if (TolvanClient* client = AppShared::client) {
        auto* holder = new QVBoxLayout(this);
        holder->setContentsMargins(0, 0, 0, 0);
        panel_ = new MixerPanelView(*client, this);
        holder->addWidget(panel_);
        connect(this, &MixerRootView::compactChanged, panel_, &MixerPanelView::setAdaptiveCompact);
        connect(client, &TolvanClient::changed, this, [this] { panel_->setAdaptiveCompact(adaptiveCompact()); });
        return;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Tokens::s5, Tokens::s5, Tokens::s5, Tokens::s5);
    layout->setSpacing(Tokens::s2);
    layout->addStretch(1);
    auto* title = new QLabel("Tolvan", this);
    title->setFont(tolvan::font(Tokens::display(22)));
    title->setAlignment(Qt::AlignCenter);
    auto* note = new QLabel("The mixer panel is not part of this build yet.", this);
    note->setFont(tolvan::font(Tokens::sans(13)));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    status_ = new QLabel(this);
    status_->setObjectName("tolvan.mixer-root.status");
    status_->setFont(tolvan::font(Tokens::mono(11)));
    status_->setAlignment(Qt::AlignCenter);
    for (auto* label : {title, note, status_}) layout->addWidget(label);
    layout->addStretch(1);

    QPalette p = palette();
    p.setColor(QPalette::WindowText, qColor(Tokens::text()));
    setPalette(p);
    status_->setStyleSheet(QString("color: %1").arg(qColor(Tokens::dim()).name(QColor::HexArgb)));
    if (TolvanClient* client = AppShared::client) connect(client, &TolvanClient::changed, this, [this] { refreshTexts(); });
    refreshTexts();
}

bool MixerRootView::adaptiveCompact() const
{
    TolvanClient* client = AppShared::client;
    if (client != nullptr && client->localConfig().ui.compactWindow) return true;
    return compactFromWidth_;
}

void MixerRootView::setResizeActions(MenuBarResizeActions actions)
{
    actions_ = std::move(actions);
    if (!panel_) return;
    if (!actions_.changed && !actions_.ended && !actions_.fit) {
        panel_->setResizeActions(std::nullopt);
        return;
    }
    ResizeGripTracker::Actions grip;
    grip.changed = [this](double width, double height) {
        if (actions_.changed) actions_.changed(Size{width, height});
    };
    grip.ended = [this] {
        if (actions_.ended) actions_.ended();
    };
    grip.fit = [this] {
        if (actions_.fit) actions_.fit();
    };
    panel_->setResizeActions(std::move(grip));
}

void MixerRootView::refreshTexts()
{
    if (!status_) return;
    TolvanClient* client = AppShared::client;
    if (client == nullptr) {
        status_->setText("No client");
        return;
    }
    status_->setText(client->connected() ? "Audio service: connected" : "Audio service: offline");
}

void MixerRootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (auto state = probe_.judge(event->size().width()); state && *state != compactFromWidth_) {
        compactFromWidth_ = *state;
        Q_EMIT compactChanged(adaptiveCompact());
    }
}

void MixerRootView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qColor(Tokens::bg()));
}

} // namespace tolvan
