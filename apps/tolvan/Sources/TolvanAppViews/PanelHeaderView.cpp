#include "TolvanAppViews/PanelHeaderView.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/MuteAll.hpp"
#include "TolvanAppModel/PanelRequests.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace tolvan {

using namespace panel;

PanelHeaderView::PanelHeaderView(TolvanClient& client, PanelState& panelState, QWidget* parent)
    : PanelSection(parent), client_(client), panelState_(panelState)
{
}

std::string PanelHeaderView::signature() const
{
    const auto& status = client_.status();
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}", Tokens::light ? "L" : "D", static_cast<int>(client_.serviceState()),
                       status.anyEngaged,
                       status.engagedCount, status.outputMuted, status.manualDuckOn,
                       isBypassed(client_.pendingBypassTarget(), status.stageMode),
                       bypassConsequence(status) ? bypassConsequence(status)->text : "",
                       fmt::format("{}{}", client_.localConfig().ui.pinned, panelState_.fullScreen()));
}

QWidget* PanelHeaderView::build()
{
    const auto& status = client_.status();
    const bool bypassed = isBypassed(client_.pendingBypassTarget(), status.stageMode);
    auto* header = new panel::Surface(bypassed ? Tokens::signalSoft() : Color{0, 0, 0, 0}, 0);
    header->setObjectName("header");
    auto* column = vbox(header, 2, {0, 0, 0, 0});
    auto* rowHost = new QWidget;
    auto* row = hbox(rowHost, 11, {14, 12, 14, 12});

    const auto pinned = pinLook(client_.localConfig().ui.pinned);
    auto* pin = glyph(pinned.symbol, 13, pinned.foreground, pinned.active);
    {
        // The pin glyph always leans 45 degrees.
        QImage image = symbolImage(pinned.symbol, 13, qColor(pinned.foreground));
        QImage turned(image.size(), QImage::Format_ARGB32_Premultiplied);
        turned.fill(Qt::transparent);
        QPainter p(&turned);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(image.width() / 2.0, image.height() / 2.0);
        p.rotate(45);
        p.drawImage(QPointF(-image.width() / 2.0, -image.height() / 2.0), image);
        p.end();
        pin->setIcon(QIcon(QPixmap::fromImage(turned)));
    }
    pin->setObjectName("pin");
    setHelp(pin, pinned.help, pinned.accessibility);
    connect(pin, &QToolButton::clicked, this, [] {
        if (auto& a = MixerPanelActions::shared(); a.togglePin) a.togglePin(QApplication::activeWindow());
    });
    row->addWidget(pin);
    const auto full = fullScreenLook(panelState_.fullScreen());
    auto* fullButton = glyph(full.symbol, 12, full.foreground, full.active);
    fullButton->setObjectName("full-screen");
    setHelp(fullButton, full.help, full.accessibility);
    connect(fullButton, &QToolButton::clicked, this, [] {
        if (auto& a = MixerPanelActions::shared(); a.toggleFullScreen) a.toggleFullScreen(QApplication::activeWindow());
    });
    row->addWidget(fullButton);

    auto* title = label("Tolvan", Tokens::display(21), Tokens::text());
    tracked(title, -0.2);
    row->addWidget(title);

    const auto pillState = statusPill(client_.serviceState(), status);
    auto* statusBox = new panel::Surface(Tokens::node(), 11, Tokens::panelEdge(), 0.5);
    statusBox->setObjectName("status-pill");
    statusBox->setAccessibleName(qs("Tolvan status: " + pillState.text));
    auto* pillRow = hbox(statusBox, 7, {9, 5, 11, 5});
    auto* dot = new QLabel;
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QString("background: %1; border-radius: 3px;").arg(css(pillState.dot)));
    pillRow->addWidget(dot);
    auto* pillText = label(pillState.text, Tokens::sans(11.5), Tokens::text());
    pillText->setObjectName("status-text");
    pillRow->addWidget(pillText);
    row->addWidget(statusBox);
    row->addStretch(1);

    if (status.manualDuckOn) {
        ButtonLook duck{"DUCKED", "", Tokens::bg(), Tokens::signal(), std::nullopt,
                        PanelTexts::duckedHelp, "DUCKED", false};
        auto* badge = pill(duck, Tokens::sans(10.5, FontWeight::bold), 10, 4, 6);
        badge->setObjectName("ducked");
        connect(badge, &QPushButton::clicked, this, [this] { client_.send(PanelRequests::endManualDuck()); });
        row->addWidget(badge);
    }
    const auto mute = muteAllLook(status.outputMuted);
    auto* muteButton = pill(mute, Tokens::sans(10.5, FontWeight::bold), 10, 6, 7);
    muteButton->setObjectName("mute-all");
    const bool muted = status.outputMuted;
    connect(muteButton, &QPushButton::clicked, this, [this, muted] {
        // Every output an application plays to, not only the default one.
        for (const auto& request : MuteAll::shared().deviceRequests(client_.status(), !muted)) client_.send(request);
        client_.toggleOutputMute(!muted);
    });
    row->addWidget(muteButton);
    const auto bypass = bypassAllLook(bypassed);
    auto* bypassButton = pill(bypass, Tokens::sans(10.5, FontWeight::bold), 10, 6, 7);
    bypassButton->setObjectName("bypass-all");
    connect(bypassButton, &QPushButton::clicked, this, [this] { client_.toggleBypassAll(); });
    row->addWidget(bypassButton);
    column->addWidget(rowHost);

    if (const auto warning = bypassConsequence(status)) {
        auto* text = label(warning->text, Tokens::sans(10.5), Tokens::meterRed(), true);
        text->setObjectName("bypass-consequence");
        text->setAccessibleName(qs(warning->accessibility));
        text->setContentsMargins(14, 0, 14, 2);
        column->addWidget(text);
    }
    return header;
}

// ---- Removal notice

RemovalNoticeView::RemovalNoticeView(TolvanClient& client, QWidget* parent) : PanelSection(parent), client_(client) {}

std::string RemovalNoticeView::signature() const
{
    const auto removed = client_.removedApp();
    return (Tokens::light ? "L" : "D") + (removed ? removed->id + "|" + removed->name : std::string());
}

QWidget* RemovalNoticeView::build()
{
    const auto removed = client_.removedApp();
    if (!removed) return new QWidget;
    auto* notice = new panel::Surface(Tokens::node(), 0);
    notice->setObjectName("removal-notice");
    auto* row = hbox(notice, 8, {14, 8, 14, 8});
    row->addWidget(label("Removed " + removed->name, Tokens::sans(10.5), Tokens::text()));
    row->addStretch(1);
    auto* undo = textButton("Undo", Tokens::signal(), Tokens::sans(11, FontWeight::medium));
    undo->setObjectName("undo");
    const auto app = *removed;
    connect(undo, &QPushButton::clicked, this, [this, app] { client_.setAppVisible(app.id, app.name, true); });
    row->addWidget(undo);
    auto* dismiss = glyph("xmark", 10, Tokens::dim());
    dismiss->setAccessibleName(PanelTexts::dismissRemoval);
    connect(dismiss, &QToolButton::clicked, this, [this] { client_.clearRemovedApp(); });
    row->addWidget(dismiss);
    return notice;
}

} // namespace tolvan
