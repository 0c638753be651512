#include "TolvanAppViews/AppsSectionStrips.hpp"

#include "TolvanAppViews/AppIconTile.hpp"
#include "TolvanAppViews/AppsSectionParts.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/PanelSection.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/PanelRequests.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/SoundSettings.hpp"
#include "TolvanAppModel/SoundTrailClock.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <functional>

namespace tolvan {

using namespace panel;
using appsection::lightMark;

namespace {

std::string chipsSignature(const std::vector<AppLiveStatus>& apps)
{
    std::string sig = lightMark();
    for (const auto& a : apps) sig += fmt::format("|{}\x1f{}\x1f{}", a.id, a.displayName, a.muted);
    return sig;
}

} // namespace

AppsSectionStrips::AppsSectionStrips(TolvanClient& client, PanelState& panelState, Host& host)
    : client_(client), panelState_(panelState), host_(host), clock_(std::make_unique<SoundTrailClock>())
{
    connect(clock_.get(), &SoundTrailClock::ticked, this, [this] { host_.requestRefresh(); });
}

AppsSectionStrips::~AppsSectionStrips() = default;

std::vector<PanelSection*> AppsSectionStrips::parts()
{
    const auto part = [](std::function<std::string()> signature, std::function<QWidget*()> build) -> PanelSection* {
        return new FunctionSection(std::move(signature), std::move(build));
    };
    return {
        part([this] { return trailSignature(); }, [this] { return buildTrail(); }),
        part([this] { return chipsSignature(alertApps(client_.status(), wallNow())); }, [this] { return buildJustNow(); }),
        part([this] { return chipsSignature(liveChipApps(client_.status(), wallNow())); },
             [this] { return buildPlaying(); }),
        part([this] { return modeHeaderSignature(); }, [this] { return buildModeHeader(); }),
        part([this] { return soloGroupSignature(); }, [this] { return buildSoloGroup(); }),
    };
}

bool AppsSectionStrips::dropOnChip(const std::string& chipID, const std::vector<std::string>& items)
{
    const auto moving = chipDrop(items, chipID);
    if (!moving) return false;
    client_.reorderLiveChip(*moving, chipID);
    return true;
}

std::string AppsSectionStrips::trailSignature() const
{
    std::string sig = lightMark();
    for (const auto& r : SoundTrail::rows(client_.status(), clock_->tick(), true))
        sig += "|" + r.id + "\x1f" + r.title + "\x1f" + r.detail + "\x1f" + r.actionTitle + "\x1f" + r.symbol;
    return sig;
}

QWidget* AppsSectionStrips::buildTrail()
{
    const auto& status = client_.status();
    const auto trail = SoundTrail::rows(status, clock_->tick(), true);
    if (!trail.empty()) {
        auto* strip = new panel::Surface(withOpacity(Tokens::node(), 0.55), 8);
        strip->setObjectName("sound-trail");
        strip->setAccessibleName(qs(SoundTrail::accessibility(trail.size())));
        auto* s = vbox(strip, 6, {10, 8, 10, 8});
        auto* heading = label(PanelTexts::trailHeading, Tokens::sans(10, FontWeight::semibold), Tokens::faint());
        tracked(heading, 1.2);
        s->addWidget(heading);
        for (const auto& r : trail) {
            auto* rowHost = new QWidget;
            auto* row = hbox(rowHost, 8);
            row->addWidget(symbolLabel(r.symbol, 11, Tokens::meterAmber(), 14));
            auto* texts = new QWidget;
            auto* t = vbox(texts, 1);
            t->addWidget(label(r.title, Tokens::sans(13, FontWeight::medium), Tokens::text()));
            auto* detail = label(r.detail, Tokens::sans(10.5), Tokens::dim(), true);
            detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 2 + 2);
            t->addWidget(detail);
            row->addWidget(texts, 1);
            if (r.action != SoundTrail::Action::none) {
                ButtonLook look{r.actionTitle, "", Tokens::bg(), Tokens::meterAmber(), std::nullopt, "", r.actionTitle, false};
                auto* button = pill(look, Tokens::sans(10.5, FontWeight::bold), 9, 4, 6);
                button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
                const auto rowCopy = r;
                connect(button, &QPushButton::clicked, this, [this, rowCopy] {
                    switch (rowCopy.action) {
                    case SoundTrail::Action::none: break;
                    case SoundTrail::Action::mute: client_.toggleMute(rowCopy.target, true); break;
                    case SoundTrail::Action::unmute: client_.toggleMute(rowCopy.target, false); break;
                    case SoundTrail::Action::alertVolume:
                        if (!SoundSettings::open()) client_.reportControlMessage(SoundSettings::missingText);
                        break;
                    case SoundTrail::Action::backToSpeakers:
                        client_.send(PanelRequests::backToSpeakers(rowCopy.target));
                        break;
                    }
                });
                row->addWidget(button);
            }
            s->addWidget(rowHost);
        }
        return strip;
    }

    return nullptr;
}

// A chip of the "JUST NOW" and "PLAYING" strips.
QWidget* AppsSectionStrips::chip(const AppLiveStatus& app, Color accent, bool draggable)
{
    const auto texts = chipTexts(app);
    const std::string id = app.id;
    auto* c = new Chip(id,
                       [this, id](const std::vector<std::string>& items) { return dropOnChip(id, items); },
                       draggable);
    c->setObjectName(qs((draggable ? "chip-" : "onset-") + id));
    c->setAttribute(Qt::WA_StyledBackground);
    const Color fill = app.muted ? withOpacity(Tokens::meterRed(), 0.14) : withOpacity(accent, 0.12);
    const Color stroke = app.muted ? withOpacity(Tokens::meterRed(), 0.5) : withOpacity(accent, 0.28);
    c->setStyleSheet(QString("#%1 { background: %2; border: 1px solid %3; border-radius: 14px; }")
                         .arg(c->objectName().replace('.', "\\."), css(fill), css(stroke)));
    auto* row = hbox(c, 0);
    auto* show = new QPushButton;
    show->setFlat(true);
    show->setStyleSheet("QPushButton { border: none; background: transparent; }");
    auto* sl = hbox(show, 5, {7, 4, 5, 4});
    auto* tile = makeAppIconTile(app.id, 18);
    sl->addWidget(tile);
    sl->addWidget(label(app.displayName, Tokens::sans(11, FontWeight::medium), app.muted ? Tokens::dim() : Tokens::text()));
    show->setMinimumSize(sl->sizeHint());
    setHelp(show, texts.showHelp, texts.showAccessibility);
    connect(show, &QPushButton::clicked, this, [this, id] {
        panelState_.setSelectedAppID(id);
        panelState_.setScrollTargetID(std::nullopt);
        QPointer<AppsSectionStrips> self(this);
        QTimer::singleShot(0, this, [self, id] {
            if (self) self->panelState_.setScrollTargetID(id);
        });
    });
    row->addWidget(show);
    auto* mute = glyph(texts.muteSymbol, 11, app.muted ? Tokens::meterRed() : accent);
    mute->setFixedSize(28, 28);
    mute->setObjectName("chip-mute");
    setHelp(mute, texts.muteHelp, texts.muteHelp);
    const bool muted = app.muted;
    connect(mute, &QToolButton::clicked, this, [this, id, muted] { client_.toggleMute(id, !muted); });
    row->addWidget(mute);
    return c;
}

QWidget* AppsSectionStrips::buildJustNow()
{
    const auto& status = client_.status();
    const auto alerts = alertApps(status, wallNow());
    if (!alerts.empty()) {
        auto* strip = new panel::Surface(withOpacity(Tokens::meterAmber(), 0.08), 8);
        strip->setObjectName("just-now");
        auto* s = vbox(strip, 6, {4, 4, 4, 4});
        auto* heading = label(PanelTexts::justNowHeading, Tokens::sans(10, FontWeight::semibold), Tokens::readable(Tokens::meterAmber()));
        tracked(heading, 1.2);
        s->addWidget(heading);
        std::vector<QWidget*> chips;
        for (const auto& a : alerts) chips.push_back(chip(a, Tokens::meterAmber(), false));
        s->addWidget(chipScroller(chips));
        return strip;
    }
    return nullptr;
}

QWidget* AppsSectionStrips::buildPlaying()
{
    const auto& status = client_.status();
    const auto live = liveChipApps(status, wallNow());
    if (!live.empty()) {
        auto* strip = new QWidget;
        strip->setObjectName("playing");
        auto* s = hbox(strip, 7, {4, 0, 4, 0});
        auto* heading = label(PanelTexts::playingHeading, Tokens::sans(10, FontWeight::semibold), Tokens::readable(Tokens::meterGreen()));
        tracked(heading, 0.7);
        s->addWidget(heading);
        heading->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        std::vector<QWidget*> chips;
        for (const auto& a : live) chips.push_back(chip(a, Tokens::meterGreen(), true));
        s->addWidget(chipScroller(chips), 1);
        return strip;
    }
    return nullptr;
}

// The header row: mode switch, Clear Solo, Arrange; or the arrange header.
QWidget* AppsSectionStrips::buildModeHeader()
{
    const auto& status = client_.status();
    const auto currentMode = host_.mode();
    if (!host_.arranging()) {
        auto* header = new QWidget;
        header->setObjectName("mode-header");
        auto* h = hbox(header, 9, {2, 0, 2, 0});
        auto* modes = new QWidget;
        modes->setObjectName("order-mode");
        modes->setFixedWidth(230);
        modes->setAccessibleName(PanelTexts::orderModeAccessibility);
        modes->setToolTip(PanelTexts::orderModeHelp);
        auto* ml = hbox(modes, 0);
        for (const auto& [raw, title] : {std::pair<std::string, const char*>{"live", "Live Apps"}, {"custom", "My Order"}}) {
            const bool on = currentMode == AppOrderModes::fromStored(raw);
            auto* b = segment(title, on);
            b->setObjectName(qs("mode-" + raw));
            const std::string value = raw;
            connect(b, &QPushButton::clicked, this, [this, value] { host_.setOrderMode(value); });
            ml->addWidget(b, 1);
        }
        h->addWidget(modes);
        h->addStretch(1);
        if (showsClearSolo(status)) {
            ButtonLook look{"Clear Solo", "xmark", Tokens::tint(), Tokens::tintSoft(), std::nullopt,
                            PanelTexts::clearSoloHelp, "Clear Solo", false};
            auto* b = pill(look, Tokens::sans(11, FontWeight::medium), 10, 6, 12);
            b->setObjectName("clear-solo");
            connect(b, &QPushButton::clicked, this, [this] { client_.setSoloApps({}); });
            h->addWidget(b);
        }
        ButtonLook arrange{"Arrange", "line.3.horizontal", Tokens::tint(), Tokens::tintSoft(),
                           withOpacity(Tokens::tint(), 0.38), PanelTexts::arrangeHelp,
                           "Arrange apps", false};
        auto* arrangeButton = pill(arrange, Tokens::sans(11, FontWeight::medium), 10, 6, 12);
        arrangeButton->setObjectName("arrange");
        connect(arrangeButton, &QPushButton::clicked, this, [this] { host_.setArranging(true); });
        h->addWidget(arrangeButton);
        return header;
    } else {
        auto* header = new panel::Surface(Tokens::tintSoft(), 9, withOpacity(Tokens::tint(), 0.42), 1);
        header->setObjectName("arrange-header");
        auto* outer = hbox(header, 0, {2, 0, 2, 0});
        auto* inner = new QWidget;
        outer->addWidget(inner);
        auto* h = hbox(inner, 12, {12, 9, 12, 9});
        auto* texts = new QWidget;
        auto* t = vbox(texts, 2);
        auto* title = new QWidget;
        auto* tl = hbox(title, 4);
        tl->addWidget(symbolLabel("arrow.up.arrow.down", 10, Tokens::tint()));
        auto* titleText = label(PanelTexts::arrangeHeading, Tokens::sans(10, FontWeight::semibold), Tokens::tint());
        tracked(titleText, 0.9);
        tl->addWidget(titleText);
        tl->addStretch(1);
        t->addWidget(title);
        t->addWidget(label(arrangeSubtitle(currentMode), Tokens::sans(10.5), Tokens::dim(), true));
        h->addWidget(texts, 1);
        ButtonLook done{"Done", "", Tokens::bg(), Tokens::tint(), std::nullopt, "", PanelTexts::doneAccessibility, false};
        auto* doneButton = pill(done, Tokens::sans(11, FontWeight::medium), 14, 7, 12);
        doneButton->setObjectName("done-arranging");
        connect(doneButton, &QPushButton::clicked, this, [this] { host_.setArranging(false); });
        h->addWidget(doneButton);
        return header;
    }

}

std::string AppsSectionStrips::modeHeaderSignature() const
{
    return fmt::format("{}|{}|{}|{}", lightMark(), static_cast<int>(host_.mode()), host_.arranging(),
                       showsClearSolo(client_.status()));
}

std::string AppsSectionStrips::soloGroupSignature() const
{
    const auto& status = client_.status();
    return lightMark() + "|" + soloBarText(status).value_or("-") + "|" + mainStageWarning(status).value_or("-") + "|" +
           incompleteSoloWarning(status).value_or("-");
}

QWidget* AppsSectionStrips::buildSoloGroup()
{
    const auto& status = client_.status();
    if (const auto solo = soloBarText(status)) {
        auto* soloGroup = new QWidget;
        auto* group = vbox(soloGroup, 7);
        auto* bar = new panel::Surface(Tokens::signalSoft(), 9);
        bar->setObjectName("solo-bar");
        auto* b = hbox(bar, 9, {12, 8, 12, 8});
        b->addWidget(symbolLabel("speaker.wave.2.fill", 12, Tokens::signal()));
        auto* text = label(*solo, Tokens::sans(11, FontWeight::medium), Tokens::signal());
        text->setObjectName("solo-text");
        b->addWidget(text);
        b->addStretch(1);
        group->addWidget(bar);
        for (const auto& [warning, symbol] : {std::pair{mainStageWarning(status), "info.circle"},
                                              std::pair{incompleteSoloWarning(status), "exclamationmark.triangle.fill"}}) {
            if (!warning) continue;
            auto* w = new QWidget;
            w->setObjectName("solo-warning");
            auto* wl = hbox(w, 6, {12, 0, 12, 0});
            wl->addWidget(symbolLabel(symbol, 11, Tokens::meterAmber()), 0, Qt::AlignTop);
            wl->addWidget(label(*warning, Tokens::sans(10.5), Tokens::meterAmber(), true), 1);
            group->addWidget(w);
        }
        return soloGroup;
    }
    return nullptr;
}

} // namespace tolvan
