#include "TolvanAppViews/SmartView.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/LeaveAloneModel.hpp"
#include "TolvanAppModel/SmartViewModel.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/SmartLiveStatus.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <cmath>

namespace tolvan {

using namespace kit;

namespace {

QLabel* detailText(const std::string& text, Color color)
{
    return label(text, Tokens::sans(10.5), color, true);
}

// A card of the view: filled and outlined by whether its feature is on.
kit::Surface* cardSurface(bool on)
{
    return on ? new kit::Surface(Tokens::tintSoft(), 11, Tokens::tint(), 0.5)
              : new kit::Surface(withOpacity(Tokens::node(), 0.45), 11, Tokens::panelEdge(), 0.5);
}

QWidget* indented(QWidget* content)
{
    auto* w = new QWidget;
    hbox(w, 0, {30, 0, 0, 0})->addWidget(content);
    return w;
}

} // namespace

SmartView::SmartView(TolvanClient& client, QWidget* parent) : RebuildingView(client, parent)
{
    setObjectName("smart-view");
    // A popover's frame rule must not outline every label inside.
    setStyleSheet("QFrame { border: none; }");
    setFixedWidth(380);
    setMaximumHeight(640);
    refreshNow();
}

void SmartView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    client_.syncLocalConfigSoon();
}

void SmartView::assign(const std::function<void(SmartSettings&)>& change)
{
    SmartSettings copy = client_.localConfig().smart;
    change(copy);
    client_.setSmart(copy);
}

std::string SmartView::signature() const
{
    const auto& s = client_.localConfig().smart;
    const auto& live = client_.status().smartLive;
    std::string sig = fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", s.followMe, s.followMeBackgroundPercent,
                                  s.loudnessGuard, s.loudnessGuardCeilingDBFS, s.autoDuck, s.autoDuckDepthDB, s.micFollow,
                                  s.protectMusicApps, SmartViewModel::followMeLiveLine(live),
                                  SmartViewModel::loudnessLiveLine(live), SmartViewModel::autoDuckLiveLine(live),
                                  SmartViewModel::micFollowLiveLine(live), s.leaveAloneBundleIDs.size());
    for (const auto& m : SmartViewModel::learnedMics(s, client_.status())) sig += "|m" + m;
    for (const auto& id : s.leaveAloneBundleIDs)
        sig += "|l" + id + LeaveAloneModel::name(id, client_.status().apps, client_.localConfig().apps);
    for (const auto& a : client_.status().apps) sig += "|a" + a.id + a.displayName;
    return sig;
}

QWidget* SmartView::build()
{
    const auto& s = client_.localConfig().smart;
    const auto& live = client_.status().smartLive;
    auto* content = new QWidget;
    content->setObjectName("smart-content");
    auto* column = vbox(content, 10, {16, 16, 16, 16});

    auto* header = new QWidget;
    auto* h = hbox(header, 6);
    h->addWidget(symbolLabel("wand.and.stars", 18, Tokens::signal()));
    h->addWidget(label("Smart", Tokens::display(21), Tokens::text()));
    h->addStretch(1);
    column->addWidget(header);

    // Follow-Me.
    {
        auto* detail = new QWidget;
        auto* v = vbox(detail, 3);
        v->addWidget(sliderRow("Background", 0, 100, 5, s.followMeBackgroundPercent, SmartViewModel::backgroundReadout,
                               [](SmartSettings& x, double v) { x.followMeBackgroundPercent = v; }));
        v->addWidget(detailText(SmartViewModel::backgroundSentence(s.followMeBackgroundPercent), Tokens::faint()));
        v->addWidget(detailText(SmartViewModel::followMeLiveLine(live), Tokens::signal()));
        v->addWidget(detailText("Apps on a call and apps under Leave Alone are never silenced.", Tokens::faint()));
        column->addWidget(card("figure.walk.motion", "Follow-Me Audio",
                               "Whatever app you're in and actually hearing becomes the focus. Everything else is "
                               "silenced by default. Slide up to let it play quietly underneath instead.",
                               s.followMe, [](SmartSettings& x, bool on) { x.followMe = on; }, detail));
    }
    // Loudness Guard.
    {
        auto* detail = new QWidget;
        auto* v = vbox(detail, 3);
        v->addWidget(sliderRow("Spike ceiling", -18, 0, 1, s.loudnessGuardCeilingDBFS, SmartViewModel::ceilingReadout,
                               [](SmartSettings& x, double v) { x.loudnessGuardCeilingDBFS = v; }));
        v->addWidget(detailText(SmartViewModel::ceilingSentence(s.loudnessGuardCeilingDBFS), Tokens::faint()));
        v->addWidget(detailText(SmartViewModel::loudnessLiveLine(live), Tokens::signal()));
        column->addWidget(card("ear", "Loudness Guard",
                               "Limits sample peaks in each controlled app on Bluetooth or recognized headphone "
                               "outputs. Speakers are left alone. This is not an inter-sample true-peak limiter or a "
                               "post-mix hardware limiter.",
                               s.loudnessGuard, [](SmartSettings& x, bool on) { x.loudnessGuard = on; }, detail));
    }
    // Auto-Duck: the slider shows the depth as a positive amount.
    {
        auto* detail = new QWidget;
        auto* v = vbox(detail, 3);
        v->addWidget(sliderRow(
            "Duck by", 3, 30, 1, SmartViewModel::duckSliderPosition(s.autoDuckDepthDB),
            [](double position) { return SmartViewModel::depthReadout(SmartViewModel::depthFromDuckSlider(position)); },
            [](SmartSettings& x, double position) { x.autoDuckDepthDB = SmartViewModel::depthFromDuckSlider(position); }));
        v->addWidget(detailText(SmartViewModel::depthSentence(s.autoDuckDepthDB), Tokens::faint()));
        v->addWidget(detailText(SmartViewModel::autoDuckLiveLine(live), Tokens::signal()));
        column->addWidget(card("waveform.badge.mic", "Auto-Duck when you talk",
                               "The moment your microphone goes live (a call, a recording, any app listening), the "
                               "other playing apps ease down and come back when the mic is quiet. The app using the "
                               "mic is never lowered.",
                               s.autoDuck, [](SmartSettings& x, bool on) { x.autoDuck = on; }, detail));
    }
    // Mic Auto-Follow.
    {
        auto* detail = new QWidget;
        auto* v = vbox(detail, 4);
        v->addWidget(detailText(SmartViewModel::micFollowLiveLine(live), Tokens::signal()));
        v->addWidget(micBlock());
        column->addWidget(card("mic.and.signal.meter", "Mic Auto-Follow",
                               "Keeps the system on the mic you actually use. It learns from you: whichever mic you pick in "
                               "the Input menu becomes its first choice whenever that mic is connected.",
                               s.micFollow, [](SmartSettings& x, bool on) { x.micFollow = on; }, detail));
    }
    column->addWidget(leaveAlone());

    auto* tips = new QWidget;
    auto* t = vbox(tips, 4);
    t->addWidget(label("Teaching Smart", Tokens::sans(13, FontWeight::medium), Tokens::dim()));
    for (const char* line : {"\u2022 Mic: choose your mic once in Input; Auto-Follow remembers it.",
                             "\u2022 Never lower an app: add it under Leave Alone, or right-click the app in the mixer.",
                             "\u2022 Too much or too little ducking: move Duck by.",
                             "\u2022 Hear the other apps quietly under Follow-Me: raise Background."})
        t->addWidget(detailText(line, Tokens::dim()));
    column->addWidget(tips);
    column->addWidget(detailText("Ctrl+Alt+Super+D at any time ducks everything instantly so you can talk; press it again "
                                 "to bring the music back.",
                                 Tokens::dim()));
    column->addWidget(detailText("All off by default. Nothing here touches your audio until you switch it on.",
                                 Tokens::faint()));

    auto* scroll = new QScrollArea;

    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.

    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName("smart-scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet("QScrollArea { background: transparent; } #smart-content { background: transparent; }");
    styleScrollBars(scroll);
    scroll->setWidget(content);
    return scroll;
}

QWidget* SmartView::card(const std::string& icon, const std::string& title, const std::string& blurb, bool on,
                         std::function<void(SmartSettings&, bool)> set, QWidget* detail)
{
    auto* c = cardSurface(on);
    c->setObjectName(qs("card:" + title));
    auto* v = vbox(c, 5, {12, 12, 12, 12});
    auto* top = new QWidget;
    auto* h = hbox(top, 8);
    h->addWidget(symbolLabel(icon, 15, on ? Tokens::signal() : Tokens::dim(), 22));
    h->addWidget(label(title, Tokens::sans(13, FontWeight::medium), Tokens::text()));
    h->addStretch(1);
    auto* sw = toggle("", on);
    sw->setObjectName("switch");
    sw->setAccessibleName(qs(title));
    connect(sw, &QCheckBox::toggled, this, [this, set](bool value) { assign([&](SmartSettings& x) { set(x, value); }); });
    h->addWidget(sw);
    v->addWidget(top);
    v->addWidget(indented(detailText(blurb, Tokens::dim())));
    if (on) {
        v->addWidget(indented(detail));
    } else {
        detail->deleteLater();
    }
    return c;
}

QWidget* SmartView::sliderRow(const std::string& title, int minimum, int maximum, int step, double value,
                              std::function<std::string(double)> readout,
                              std::function<void(SmartSettings&, double)> set)
{
    auto* row = new QWidget;
    row->setObjectName(qs("slider:" + title));
    auto* h = hbox(row, 8);
    h->addWidget(label(title, Tokens::sans(11, FontWeight::medium), Tokens::dim()));
    const int position = int(std::clamp(std::lround(value / step) * step, long(minimum), long(maximum)));
    auto* s = slider(minimum, maximum, position, step);
    s->setObjectName("slider");
    s->setAccessibleName(qs(title));
    h->addWidget(s, 1);
    auto* value_ = label(readout(value), Tokens::mono(11), Tokens::dim());
    value_->setObjectName("readout");
    value_->setFixedWidth(52);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(value_);
    connect(s, &QSlider::sliderPressed, this, [this] { hold(); });
    connect(s, &QSlider::sliderReleased, this, [this] { release(); });
    connect(s, &QSlider::valueChanged, this, [this, s, step, value_, readout, set](int v) {
        // Whole steps only, as the slider's step says.
        const int snapped = (v / step) * step;
        if (snapped != v) {
            s->setValue(snapped);
            return;
        }
        value_->setText(qs(readout(snapped)));
        assign([&](SmartSettings& x) { set(x, snapped); });
    });
    return row;
}

QWidget* SmartView::micBlock()
{
    const auto mics = SmartViewModel::learnedMics(client_.localConfig().smart, client_.status());
    auto* block = new QWidget;
    block->setObjectName("learned-mics");
    auto* v = vbox(block, 3);
    if (mics.empty()) {
        v->addWidget(detailText("To teach it, pick your mic once in the Input menu. From then on that mic wins whenever "
                                "it is plugged in.",
                                Tokens::faint()));
        return block;
    }
    v->addWidget(detailText("Your mics, first choice first:", Tokens::dim()));
    for (std::size_t i = 0; i < mics.size(); ++i)
        v->addWidget(detailText(std::to_string(i + 1) + ". " + mics[i], Tokens::text()));
    auto* row = new QWidget;
    auto* h = hbox(row, 4);
    h->addWidget(detailText("Pick another mic in the Input menu to move it to the top.", Tokens::faint()), 1);
    h->addSpacing(4);
    auto* forget = button("Forget");
    forget->setObjectName("forget-mics");
    setHelp(forget, "Forget the mic order Tolvan has learned");
    TolvanClient* client = &client_;
    connect(forget, &QPushButton::clicked, this, [client] {
        client->send(TolvanRequest::SetPreferredMics{{}}, [client] { client->syncLocalConfigSoon(); });
    });
    h->addWidget(forget, 0, Qt::AlignTop);
    v->addWidget(row);
    return block;
}

QWidget* SmartView::leaveAlone()
{
    const auto& s = client_.localConfig().smart;
    const auto& apps = client_.status().apps;
    auto* c = cardSurface(false);
    c->setObjectName("leave-alone");
    auto* v = vbox(c, 6, {12, 12, 12, 12});
    auto* top = new QWidget;
    auto* h = hbox(top, 8);
    h->addWidget(symbolLabel("hand.raised", 14, Tokens::signal(), 22));
    h->addWidget(label("Leave Alone", Tokens::sans(13, FontWeight::medium), Tokens::text()));
    h->addStretch(1);
    auto* add = new QToolButton;
    add->setObjectName("add-app");
    add->setText("Add App");
    add->setIcon(symbolIcon("plus", 11, Tokens::tint()));
    add->setIconSize(QSize(11, 11));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
    add->setCursor(Qt::PointingHandCursor);
    add->setAutoRaise(true);
    add->setStyleSheet(QString("QToolButton { color: %1; border: none; background: transparent; padding: 2px 4px; }"
                               "QToolButton:hover { background: %2; border-radius: 5px; }")
                           .arg(css(Tokens::tint()), css(withOpacity(Tokens::tint(), 0.12))));
    setHelp(add, "Follow-Me and Auto-Duck will never lower this app", "Add an app to Leave Alone");
    connect(add, &QToolButton::clicked, this, [this, add] {
        const auto entries = LeaveAloneModel::addMenuEntries(
            LeaveAloneModel::addable(client_.localConfig().smart, client_.status().apps));
        popMenu(add, entries, [this](const std::string& id) {
            if (const auto next = LeaveAloneModel::adding(client_.localConfig().smart, id)) client_.setSmart(*next);
        });
    });
    h->addWidget(add);
    v->addWidget(top);
    v->addWidget(indented(detailText("Follow-Me and Auto-Duck never lower these apps.", Tokens::dim())));
    auto* protect = toggle("", s.protectMusicApps);
    protect->setObjectName("protect-music-apps");
    protect->setAccessibleName("Instruments and DAWs");
    connect(protect, &QCheckBox::toggled, this, [this](bool on) {
        client_.setSmart(LeaveAloneModel::protectingMusicApps(client_.localConfig().smart, on));
    });
    auto* protectRow = new QWidget;
    auto* pr = hbox(protectRow, 8);
    pr->addWidget(protect, 0, Qt::AlignTop);
    pr->addWidget(detailText("Instruments and DAWs (Pianoteq, REAPER, Logic, MainStage, Ableton\u2026)", Tokens::text()), 1);
    v->addWidget(indented(protectRow));
    for (const auto& id : s.leaveAloneBundleIDs) {
        const auto name = LeaveAloneModel::name(id, apps, client_.localConfig().apps);
        auto* row = new QWidget;
        row->setObjectName(qs("left-alone:" + id));
        auto* r = hbox(row, 6);
        r->addWidget(label(name, Tokens::sans(11, FontWeight::medium), Tokens::text()), 1);
        auto* remove = symbolButton("xmark.circle.fill", 13, Tokens::faint(), LeaveAloneModel::removeHelp(name),
                                    LeaveAloneModel::removeAccessibility(name));
        remove->setObjectName("remove");
        connect(remove, &QToolButton::clicked, this, [this, id] {
            client_.setSmart(LeaveAloneModel::removing(client_.localConfig().smart, id));
        });
        r->addWidget(remove);
        v->addWidget(indented(row));
    }
    return c;
}

} // namespace tolvan
