#include "TolvanAppViews/SystemCardView.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/PanelRequests.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvan {

using namespace panel;

SystemCardView::SystemCardView(TolvanClient& client, QWidget* parent)
    : PanelSection(parent), client_(client)
{
}

std::string SystemCardView::signature() const
{
    const auto& status = client_.status();
    const auto& actions = MixerPanelActions::shared();
    const auto out = systemOutput(status, client_.pendingOutputUID(), client_.localConfig().superVolumeKeys,
                                  actions.accessibilityTrusted ? actions.accessibilityTrusted() : false);
    const auto input = inputMenu(status);
    const auto effects = soundEffectsMenu(status);
    std::string sig = fmt::format("{}|{}|{}|{:.3f}|{}|{}|{}|{}|{}|{}|{}", Tokens::light ? "L" : "D", adaptiveCompact_,
                                  out.readout, out.volume, out.faderDisabled, out.menu.selectedName,
                                  out.menu.devices.size(), out.sampleRate.value_or(""), out.switching.value_or(""),
                                  out.volumeKeyTitle.value_or(""), input.selectedName);
    // Every entry of the three menus: a device that comes or goes redraws them,
    // whatever the number of devices.
    for (const auto& entries : {out.menu.entries(), input.entries(), effects.entries()}) {
        sig += "|m";
        for (const auto& e : entries)
            sig += fmt::format("|{}\x1f{}\x1f{}{}", e.id, e.title, e.selected, e.enabled);
    }
    return sig;
}

QWidget* SystemCardView::build()
{
    const auto& status = client_.status();
    auto& actions = MixerPanelActions::shared();
    const bool trusted = actions.accessibilityTrusted ? actions.accessibilityTrusted() : false;
    const auto out = systemOutput(status, client_.pendingOutputUID(), client_.localConfig().superVolumeKeys, trusted);
    auto* content = new QWidget;
    auto* column = vbox(content, 0);

    // Output row.
    auto* outputRow = new QWidget;
    outputRow->setObjectName("system-output");
    const auto selectDevice = [this](const std::string& id) {
        if (auto request = PanelRequests::outputDevice(id)) client_.send(*request);
    };
    const auto menuSnapshot = out.menu;
    auto* deviceMenu = deviceMenuButton(out.menu.selectedName, out.menu.accessibilityText(),
                                        [menuSnapshot] { return menuSnapshot.entries(); }, selectDevice);
    deviceMenu->setObjectName("output-device-menu");
    auto* muteButton = glyph(out.muted ? "speaker.slash.fill" : "speaker.wave.2.fill", 12,
                             out.muted ? Tokens::meterRed() : Tokens::dim());
    setHelp(muteButton, out.muted ? "Unmute" : "Mute", out.muted ? "Unmute" : "Mute");
    const bool muted = out.muted;
    connect(muteButton, &QToolButton::clicked, this, [this, muted] { client_.toggleOutputMute(!muted); });
    // The mixer fader, as on the rows: grab or jump, fine drags, key nudges,
    // and the wheel left to the panel's list.
    auto* fader = new MixerFaderView;
    fader->setObjectName("output-fader");
    fader->setToolTip(kit::toolTip(out.faderHelp));
    fader->setAccessibleName(PanelTexts::outputVolumeAccessibility);
    auto* readout = label(out.readout, out.readout == "fixed" ? Tokens::sans(10.5) : Tokens::mono(11),
                          out.readout == "fixed" ? Tokens::faint() : (out.readoutSignal ? Tokens::signal() : Tokens::dim()));
    readout->setObjectName("output-readout");
    readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (!out.readoutHelp.empty()) readout->setToolTip(kit::toolTip(out.readoutHelp));
    QPointer<QLabel> shown(readout);
    fader->configure(std::clamp(out.volume, 0.0, 1.0), out.faderDisabled, qColor(Tokens::level()), false,
                     [this, shown](double value, bool final) {
                         // The readout follows the drag, not only its end.
                         if (shown) shown->setText(qs(outputPercent(value, false)));
                         client_.liveVolume("output", value, final, [](double v) {
                             return PanelRequests::outputVolume(v);
                         });
                     });
    auto* switching = out.switching ? label(*out.switching, Tokens::sans(10.5), Tokens::signal()) : nullptr;
    if (switching) {
        switching->setObjectName("switching");
        switching->setAccessibleName(PanelTexts::switchingAccessibility);
    }
    if (!adaptiveCompact_) {
        auto* row = hbox(outputRow, 6, {12, 5, 12, 5});
        row->addWidget(columnSlot(22)); // under the rows' favourite
        row->addWidget(columnSlot(22)); // and drag handle
        auto* identity = new QWidget;
        identity->setMinimumWidth(88);
        auto* id = hbox(identity, 12);
        auto* icon = symbolLabel("speaker.wave.2.circle.fill", 17, Tokens::dim());
        icon->setFixedSize(32, 32);
        id->addWidget(icon);
        id->addWidget(label("Output", Tokens::sans(13, FontWeight::medium), Tokens::text()), 1);
        row->addWidget(identity, 1);
        auto* level = new QWidget;
        level->setObjectName("output-level");
        level->setFixedWidth(190);
        auto* lv = hbox(level, 6);
        lv->addWidget(muteButton);
        lv->addWidget(fader, 1);
        readout->setFixedWidth(std::max(36, readout->fontMetrics().horizontalAdvance("100%") + 2));
        lv->addWidget(readout);
        row->addWidget(level);
        row->addWidget(columnSlot(50)); // under BOOST
        auto* deviceColumn = new QWidget;
        // Over the rows' OUTPUT, SOLO, BYPASS and FX columns.
        deviceColumn->setFixedWidth(276);
        auto* dc = vbox(deviceColumn, 3);
        dc->addWidget(deviceMenu);
        auto* under = new QWidget;
        auto* u = hbox(under, 6, {2, 0, 0, 0});
        if (switching) u->addWidget(switching);
        if (out.sampleRate) {
            auto* rate = label(*out.sampleRate, Tokens::mono(9.5), Tokens::faint());
            rate->setObjectName("sample-rate");
            u->addWidget(rate);
        }
        if (out.volumeKeyTitle) {
            auto* keys = textButton(*out.volumeKeyTitle, Tokens::signal(), Tokens::sans(10.5));
            keys->setObjectName("volume-keys");
            keys->setToolTip(SystemOutputTexts::keysHelp);
            connect(keys, &QPushButton::clicked, this, [this] {
                auto& a = MixerPanelActions::shared();
                client_.mutableLocalConfig().superVolumeKeys = true;
                client_.saveAppOwnedSettings();
                if (a.installVolumeKeys) a.installVolumeKeys();
                if (!(a.accessibilityTrusted && a.accessibilityTrusted())) {
                    if (a.promptForAccessibility) a.promptForAccessibility();
                    if (a.openURL) a.openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
                }
                invalidate();
                Q_EMIT refreshRequested();
            });
            u->addWidget(keys);
        }
        u->addStretch(1);
        dc->addWidget(under);
        row->addWidget(deviceColumn);
        row->addWidget(columnSlot(22)); // under the remove buttons
    } else {
        auto* lines = vbox(outputRow, 8, {12, 6, 12, 6});
        auto* first = new QWidget;
        auto* l1 = hbox(first, 8);
        l1->addWidget(symbolLabel("speaker.wave.2.circle.fill", 17, Tokens::dim(), 20));
        l1->addWidget(label("Output", Tokens::sans(13, FontWeight::medium), Tokens::text()));
        l1->addStretch(1);
        // The button's own size hint ignores the name laid out inside it, and
        // its layout leaves out the name (whose width it may ignore, as it
        // shortens): the name's full width, the rest of the layout and room
        // for the button's border, so the whole name shows up to the widest
        // the row allows; a longer one is shortened.
        const auto* name = deviceMenu->findChild<QLabel*>("device-name");
        const int whole = deviceMenu->layout()->sizeHint().width() + (name ? name->sizeHint().width() : 0) + 4;
        deviceMenu->setMinimumWidth(std::clamp(whole, 150, 300));
        deviceMenu->setMaximumWidth(300);
        l1->addWidget(deviceMenu);
        lines->addWidget(first);
        auto* second = new QWidget;
        auto* l2 = hbox(second, 6);
        if (switching) l2->addWidget(switching);
        l2->addWidget(muteButton);
        fader->setToolTip({});
        l2->addWidget(fader, 1);
        readout->setFont(tolvan::font(Tokens::mono(11)));
        readout->setToolTip({});
        readout->setFixedWidth(std::max(42, readout->fontMetrics().horizontalAdvance("100%") + 2));
        l2->addWidget(readout);
        lines->addWidget(second);
    }
    column->addWidget(outputRow);
    column->addWidget(rowDivider());

    // Capture row.
    auto* capture = new QWidget;
    capture->setObjectName("system-capture");
    auto* row = hbox(capture, 10, {12, 4, 12, 4});
    const auto input = inputMenu(status);
    row->addWidget(symbolLabel("mic.circle.fill", 15, Tokens::faint(), 18));
    row->addWidget(label("Input", Tokens::sans(13), Tokens::dim()));
    auto* inputButton = deviceMenuButton(input.selectedName, input.accessibilityText(),
                                         [input] { return input.entries(); },
                                         [this](const std::string& id) {
                                             if (auto request = PanelRequests::inputDevice(id)) client_.send(*request);
                                         });
    inputButton->setObjectName("input-device-menu");
    row->addWidget(inputButton, 1);
    row->addSpacing(3);
    const auto effects = soundEffectsMenu(status);
    row->addWidget(symbolLabel("bell.circle.fill", 15, Tokens::faint(), 18));
    auto* sounds = label("Sounds", Tokens::sans(13), Tokens::dim());
    sounds->setToolTip(PanelTexts::soundsHelp);
    row->addWidget(sounds);
    auto* effectsButton = deviceMenuButton(effects.selectedName, effects.accessibilityText(),
                                           [effects] { return effects.entries(); },
                                           [this](const std::string& id) {
                                               if (auto request = PanelRequests::soundEffectsDevice(id)) client_.send(*request);
                                           });
    effectsButton->setObjectName("sound-effects-menu");
    row->addWidget(effectsButton, 1);
    column->addWidget(capture);
    return sectionCard("SYSTEM", std::nullopt, content);
}

} // namespace tolvan
