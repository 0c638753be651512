#include "TolvanAppViews/GlobalListeningView.hpp"

#include "TolvanAppViews/AudioUnitBrowserView.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/ListeningGraphView.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"
#include "TolvanAppViews/EffectsWidgets.hpp"

#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"
#include "TolvanAppModel/GlobalListeningModel.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanConfig.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace tolvan {

namespace {

constexpr int listeningSliderSteps = 10000;

using kit::css;
using kit::hbox;
using kit::qs;
using kit::vbox;

// Button and checkbox titles treat "&" as a mnemonic; outside names keep it.
QString buttonText(const std::string& text) { return qs(text).replace('&', "&&"); }

QString textStyle(Color color) { return QString("color: %1; background: transparent; border: none;").arg(css(color)); }

// Outside text is always plain text.
QLabel* listeningText(const std::string& text, const FontSpec& spec, Color color)
{
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setText(qs(text));
    l->setFont(font(spec));
    l->setStyleSheet(textStyle(color));
    return l;
}

QLabel* wrapping(QLabel* l)
{
    l->setWordWrap(true);
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return l;
}

QLabel* sectionTitle(const std::string& text) { return listeningText(text, Tokens::sans(13, FontWeight::medium), Tokens::text()); }

// A section's title on the left and its one control on the right.
QWidget* titledRow(QLabel* title, QWidget* trailing)
{
    auto* header = new QWidget;
    auto* row = hbox(header, 8);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(trailing);
    return header;
}

// A plain text button in the accent colour.
QPushButton* accentButton(const std::string& title)
{
    auto* b = new QPushButton(buttonText(title));
    b->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    return b;
}

QString accentButtonStyle()
{
    return QString("QPushButton { color: %1; background: transparent; border: none; padding: 2px 0px; }"
                   "QPushButton:disabled { color: %2; }")
        .arg(css(GlobalListeningModel::accentColor()), css(effects::scaledOpacity(GlobalListeningModel::accentColor(), 0.4)));
}

} // namespace

// ---- A small switch with its label on the left

class ToggleSwitch : public QAbstractButton {
public:
    explicit ToggleSwitch(const std::string& title, QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setCheckable(true);
        setText(buttonText(title));
        setAccessibleName(qs(title));
        setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        kit::ringsItself(this);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics m(font());
        return {m.horizontalAdvance(accessibleName()) + gap + trackWidth + 2, std::max(trackHeight + 4, m.height())};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(width() - trackWidth - 1, (height() - trackHeight) / 2.0, trackWidth, trackHeight);
        p.setPen(qColor(Tokens::dim()));
        p.setFont(font());
        p.drawText(QRectF(0, 0, track.left() - gap, height()), Qt::AlignVCenter | Qt::AlignRight, accessibleName());
        p.setPen(Qt::NoPen);
        p.setBrush(qColor(isChecked() ? Tokens::signal() : Tokens::nodeEdge()));
        p.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
        const double knob = trackHeight - 4;
        const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
        if (kit::showsKeyboardFocus(this))
            kit::paintFocusRing(p, track.adjusted(-2, -2, 2, 2), trackHeight / 2.0 + 2);
    }
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    static constexpr int trackWidth = 28;
    static constexpr int trackHeight = 16;
    static constexpr int gap = 8;
};

// ---- A checkbox drawn in the tokens' colours (the style's own box can
// vanish on the dark surfaces)

class TokenCheckBox : public QCheckBox {
public:
    explicit TokenCheckBox(const std::string& title = {}, QWidget* parent = nullptr) : QCheckBox(parent)
    {
        setText(buttonText(title));
        setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        kit::ringsItself(this);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics m(font());
        return {box + gap + m.horizontalAdvance(shownText()) + 2, std::max(box + 4, m.height())};
    }
    QSize minimumSizeHint() const override { return {box + gap + 24, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF square(0.5, (height() - box) / 2.0 + 0.5, box - 1, box - 1);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(qColor(Tokens::signal()));
            p.drawRoundedRect(square, 3, 3);
            QPainterPath tick;
            tick.moveTo(square.left() + 3, square.center().y());
            tick.lineTo(square.left() + 5.5, square.bottom() - 3.5);
            tick.lineTo(square.right() - 3, square.top() + 3.5);
            p.setPen(QPen(qColor(Tokens::bg()), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        } else {
            p.setPen(QPen(qColor(Tokens::dim()), 1));
            p.setBrush(qColor(Tokens::groove()));
            p.drawRoundedRect(square, 3, 3);
        }
        if (kit::showsKeyboardFocus(this)) kit::paintFocusRing(p, square.adjusted(-2.5, -2.5, 2.5, 2.5), 5);
        p.setPen(qColor(Tokens::text()));
        p.setFont(font());
        const QRectF textArea(box + gap, 0, width() - box - gap, height());
        p.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft,
            QFontMetrics(font()).elidedText(shownText(), Qt::ElideRight, int(textArea.width())));
    }
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    // The title as written: "&&" stands for one "&".
    QString shownText() const { return QString(text()).replace("&&", "&"); }

    static constexpr int box = 14;
    static constexpr int gap = 6;
};

// ---- The slider row shared by the balancer and the band editor

class ControlRow : public QWidget {
public:
    ControlRow(const std::string& title, double minimum, double maximum, QWidget* parent = nullptr)
        : QWidget(parent), minimum_(minimum), maximum_(maximum)
    {
        setObjectName(qs(title));
        auto* row = hbox(this, 10);
        title_ = listeningText(title, Tokens::sans(11, FontWeight::medium), Tokens::dim());
        title_->setFixedWidth(74);
        slider_ = new QSlider(Qt::Horizontal);
        kit::passWheelOn(slider_);
        slider_->setRange(0, listeningSliderSteps);
        slider_->setAccessibleName(qs(title));
        slider_->setCursor(Qt::PointingHandCursor);
        readout_ = listeningText("", Tokens::mono(11), Tokens::text());
        readout_->setFixedWidth(76);
        readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(title_);
        row->addWidget(slider_, 1);
        row->addWidget(readout_);
        restyle();

        connect(slider_, &QSlider::sliderPressed, this, [this] {
            if (onEditing) onEditing(true);
        });
        connect(slider_, &QSlider::valueChanged, this, [this](int position) {
            if (updating_) return;
            if (onValue) onValue(valueAt(position));
            // A key or page step is a complete change of its own.
            if (!slider_->isSliderDown() && onEditing) onEditing(false);
        });
        connect(slider_, &QSlider::sliderReleased, this, [this] {
            if (onEditing) onEditing(false);
        });
    }

    void restyle()
    {
        title_->setStyleSheet(textStyle(Tokens::dim()));
        readout_->setStyleSheet(textStyle(Tokens::text()));
        slider_->setStyleSheet(
            QString("QSlider { background: transparent; min-height: 18px; }"
                    "QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                    "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                    "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0; border-radius: 7px;"
                    " background: %3; border: 1px solid %4; }")
                .arg(css(Tokens::nodeEdge()), css(Tokens::signal()), css(Color{1, 1, 1, 1}), css(Tokens::panelEdge())));
    }

    // The shown value; left alone while the person holds the slider.
    void setValue(double value, const std::string& readout)
    {
        readout_->setText(qs(readout));
        slider_->setAccessibleDescription(qs(readout));
        if (slider_->isSliderDown()) return;
        updating_ = true;
        slider_->setValue(positionOf(value));
        updating_ = false;
    }

    QSlider* slider() const { return slider_; }
    QLabel* readout() const { return readout_; }

    std::function<void(double)> onValue;
    std::function<void(bool)> onEditing;

private:
    double valueAt(int position) const { return minimum_ + (maximum_ - minimum_) * position / listeningSliderSteps; }
    int positionOf(double value) const
    {
        if (!std::isfinite(value)) return value > 0 ? listeningSliderSteps : 0;
        const double fraction = (value - minimum_) / (maximum_ - minimum_);
        return int(std::lround(std::clamp(fraction, 0.0, 1.0) * listeningSliderSteps));
    }

    double minimum_;
    double maximum_;
    bool updating_ = false;
    QLabel* title_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* readout_ = nullptr;
};

// ---- The view

GlobalListeningView::BrowserFactory& GlobalListeningView::browserFactory()
{
    static BrowserFactory factory = [](QWidget* parent, TolvanClient& client,
                                        std::function<void(const kelmar::AUComponentKey&)> onPick) -> QWidget* {
        return new AudioUnitBrowserView(client, std::move(onPick), parent);
    };
    return factory;
}

namespace {

GlobalListeningModel::Ports portsFor(TolvanClient& client)
{
    QPointer<TolvanClient> c(&client);
    GlobalListeningModel::Ports ports;
    ports.stored = [c] { return c ? c->localConfig().globalListening : kelmar::GlobalListeningSettings::off(); };
    ports.store = [c](const kelmar::GlobalListeningSettings& value) {
        if (c) c->setGlobalListening(value);
    };
    ports.syncLocalConfig = [c] {
        if (c) c->syncLocalConfig();
    };
    ports.rescanAudioUnits = [c] {
        if (c) c->rescanAudioUnits();
    };
    ports.openEditor = [](const kelmar::EffectSlot& slot, const std::string& appName,
                           GlobalListeningModel::EditorChangeHandler onChange) {
        if (auto* editors = AudioUnitEditorCoordinator::shared()) editors->open(slot, appName, std::move(onChange));
    };
    ports.closeEditor = [](const std::string& slotID) {
        if (auto* editors = AudioUnitEditorCoordinator::shared()) editors->close(slotID);
    };
    ports.after = [](double seconds, std::function<void()> work) {
        QTimer::singleShot(int(std::lround(seconds * 1000)), qApp, std::move(work));
    };
    ports.newSlotID = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); };
    return ports;
}

GlobalListeningModel::EditorSets editorSets()
{
    GlobalListeningModel::EditorSets sets;
    if (auto* editors = AudioUnitEditorCoordinator::shared()) {
        sets.open = editors->openSlotIDs();
        sets.loading = editors->loadingSlotIDs();
        sets.failed = editors->failedSlotIDs();
    }
    return sets;
}

} // namespace

GlobalListeningView::GlobalListeningView(TolvanClient& client, QWidget* parent)
    : QWidget(parent), client_(client), model_(new GlobalListeningModel(portsFor(client), this))
{
    setObjectName("global-listening");
    setFixedSize(608, 680);
    auto* outer = vbox(this, 0);
    scroll_ = new QScrollArea;
    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    kit::nameScrollBars(scroll_);
    outer->addWidget(scroll_);

    content_ = new QWidget;
    content_->setObjectName("content");
    auto* stack = vbox(content_, 16, {16, 16, 16, 16});
    stack->addWidget(buildHeader());

    graph_ = new ListeningGraphView;
    graph_->setObjectName("graph");
    graph_->setFixedHeight(228);
    graph_->onEdited = [this](const kelmar::ListeningEQSettings& settings, const std::string& selected) {
        model_->graphEdited(settings, selected);
    };
    graph_->onEditingChanged = [this](bool editing) { model_->graphEditingChanged(editing); };
    graph_->onCommit = [this] { model_->graphCommitted(); };
    stack->addWidget(graph_);

    bandRow_ = new QWidget;
    bandRow_->setObjectName("bands");
    hbox(bandRow_, 4);
    stack->addWidget(bandRow_);

    card_ = new QFrame;
    card_->setObjectName("band-card");
    cardSlot_ = vbox(card_, 10, {12, 12, 12, 12});
    stack->addWidget(card_);

    stack->addWidget(buildBalancer());
    auto* balancerNote = tinted(wrapping(listeningText("Gently evens out soft and loud playback. Quiet tails stay quiet; this is not a "
                                        "peak-safe master limiter.",
        Tokens::sans(10.5), Tokens::dim())), true);
    balancerNote->setObjectName("balancer-note");
    stack->addWidget(balancerNote);
    target_ = new ControlRow("Target", -32, -12);
    target_->onValue = [this](double v) { model_->setBalancerTarget(v); };
    target_->onEditing = [this](bool editing) { model_->setEditing(editing); };
    stack->addWidget(target_);
    strength_ = new ControlRow("Balance", 0, 100);
    strength_->onValue = [this](double v) { model_->setBalancerStrength(v); };
    strength_->onEditing = [this](bool editing) { model_->setEditing(editing); };
    stack->addWidget(strength_);

    stack->addWidget(buildPlugins());
    stack->addWidget(buildFooter());
    auto* leaveNote = tinted(wrapping(listeningText("Global listening leaves bypassed and Leave Alone apps untouched, including "
                                     "MainStage. Existing per-app controls remain separate. Bypass All still releases "
                                     "every tap.",
        Tokens::sans(10.5), Tokens::dim())), true);
    leaveNote->setObjectName("leave-alone-note");
    stack->addWidget(leaveNote);
    stack->addStretch(1);
    scroll_->setWidget(content_);

    connect(model_, &GlobalListeningModel::changed, this, &GlobalListeningView::refresh);
    connect(&client_, &TolvanClient::changed, this, [this] {
        if (Tokens::light != styledLight_) restyle();
        model_->storedMayHaveChanged();
    });
    if (auto* editors = AudioUnitEditorCoordinator::shared())
        connect(editors, &AudioUnitEditorCoordinator::changed, this, &GlobalListeningView::refreshSlots);

    restyle();
}

GlobalListeningView::~GlobalListeningView()
{
    // The browser's popover tells the view when it goes; not while the view goes.
    if (browser_) {
        disconnect(browser_, nullptr, this, nullptr);
        delete browser_;
    }
}

QLabel* GlobalListeningView::tinted(QLabel* label, bool dim)
{
    tintedLabels_.emplace_back(label, dim);
    return label;
}

QWidget* GlobalListeningView::buildHeader()
{
    auto* header = new QWidget;
    header->setObjectName("header");
    auto* row = hbox(header, 12);
    auto* titles = new QWidget;
    auto* column = vbox(titles, 3);
    auto* title = tinted(listeningText("Global EQ & Plug-ins", Tokens::display(21), Tokens::text()), false);
    title->setObjectName("title");
    column->addWidget(title);
    auto* subtitle = tinted(wrapping(listeningText("Built-in EQ is always available. Add your installed LV2 effects "
                                           "below.",
                                Tokens::sans(10.5), Tokens::dim())),
        true);
    subtitle->setObjectName("subtitle");
    column->addWidget(subtitle);
    row->addWidget(titles, 1, Qt::AlignTop);
    processing_ = new ToggleSwitch("Global processing");
    processing_->setObjectName("processing");
    connect(processing_, &QAbstractButton::toggled, this, [this](bool on) { model_->setEnabled(on); });
    row->addWidget(processing_, 0, Qt::AlignTop);
    return header;
}

QWidget* GlobalListeningView::buildBalancer()
{
    balance_ = new ToggleSwitch("Balance volume");
    balance_->setObjectName("balance-volume");
    connect(balance_, &QAbstractButton::toggled, this, [this](bool on) { model_->setBalancerEnabled(on); });
    auto* header = titledRow(tinted(sectionTitle("Volume balancer"), false), balance_);
    header->setObjectName("balancer");
    return header;
}

QWidget* GlobalListeningView::buildPlugins()
{
    auto* section = new QWidget;
    section->setObjectName("plugins");
    auto* column = vbox(section, 9);
    addPlugin_ = accentButton("Add plug-in");
    addPlugin_->setObjectName("add-plugin");
    kit::setHelp(addPlugin_, "Add an installed LV2 effect to the shared listening path");
    connect(addPlugin_, &QPushButton::clicked, this, [this] { model_->pressAddPlugin(); });
    column->addWidget(titledRow(tinted(sectionTitle("LV2 plug-ins"), false), addPlugin_));
    auto* note = tinted(wrapping(listeningText("Optional, up to two. Each eligible app loads its own isolated plug-in instance. "
                                "Only LV2 plug-ins appear here; other formats need an LV2 version.",
        Tokens::sans(10.5), Tokens::dim())), true);
    note->setObjectName("plugins-note");
    column->addWidget(note);
    offNote_ = tinted(wrapping(listeningText("Global processing is off — these plug-ins are saved but not processing.",
        Tokens::sans(10.5), Tokens::dim())), true);
    offNote_->setObjectName("plugins-off-note");
    column->addWidget(offNote_);
    slotList_ = new QWidget;
    slotList_->setObjectName("plugin-slots");
    vbox(slotList_, 9);
    column->addWidget(slotList_);
    return section;
}

QWidget* GlobalListeningView::buildFooter()
{
    auto* footer = new QWidget;
    footer->setObjectName("footer");
    auto* row = hbox(footer, 8);
    resetEQ_ = accentButton("Reset EQ");
    resetEQ_->setObjectName("reset-eq");
    connect(resetEQ_, &QPushButton::clicked, this, [this] { model_->resetEQ(); });
    row->addWidget(resetEQ_);
    row->addStretch(1);
    status_ = listeningText("", Tokens::sans(10.5), Tokens::dim());
    status_->setObjectName("status");
    row->addWidget(status_);
    return footer;
}

QWidget* GlobalListeningView::browserPopover() const { return browser_; }

void GlobalListeningView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    model_->appear();
}

void GlobalListeningView::restyle()
{
    styledLight_ = Tokens::light;
    setStyleSheet(QString("#global-listening, #content { background: %1; }"
                          "QScrollArea { background: %1; border: none; }"
                          "QScrollBar:vertical { background: %1; width: 8px; margin: 2px; }"
                          "QScrollBar::handle:vertical { background: %2; border-radius: 2px; min-height: 24px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { height: 0px; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                      // The card edge colour vanishes against the background; the handle
                      // needs the contrast the other windows' handles have.
                      .arg(css(Tokens::bg()), css(Tokens::light ? Color{0, 0, 0, 0.22} : Color{1, 1, 1, 0.2})));
    for (const auto& [l, dim] : tintedLabels_) l->setStyleSheet(textStyle(dim ? Tokens::dim() : Tokens::text()));
    target_->restyle();
    strength_->restyle();
    for (auto* b : {addPlugin_, resetEQ_}) b->setStyleSheet(accentButtonStyle());
    card_->setStyleSheet(QString("#band-card { background: %1; border-radius: 10px; }")
                             .arg(css(effects::scaledOpacity(Tokens::node(), 0.6))));
    addPlugin_->setIcon(QIcon(QPixmap::fromImage(symbolImage("plus", 11, qColor(GlobalListeningModel::accentColor())))));
    // Painted from the tokens: drawn again in the new palette.
    processing_->update();
    balance_->update();
    bandIDs_.clear();
    slotKeys_.clear();
    cardIndex_ = -1;
    refresh();
}

void GlobalListeningView::refresh()
{
    const auto& draft = model_->draft();
    {
        const QSignalBlocker block(processing_);
        processing_->setChecked(draft.enabled);
    }
    {
        const QSignalBlocker block(balance_);
        balance_->setChecked(draft.balancer.enabled);
    }
    graph_->setInputs(draft.equalizer, model_->selectedID(), draft.changesAudio());
    refreshBands();
    rebuildCard();
    target_->setValue(draft.balancer.targetDBFS, GlobalListeningModel::targetReadout(draft.balancer.targetDBFS));
    strength_->setValue(
        draft.balancer.strengthPercent, GlobalListeningModel::strengthReadout(draft.balancer.strengthPercent));
    addPlugin_->setEnabled(model_->canAddAudioUnit());
    offNote_->setVisible(model_->showsSavedButOffNote());
    refreshSlots();
    const auto line = model_->statusLine();
    status_->setText(qs(line.text));
    if (const QString style = textStyle(line.color); status_->styleSheet() != style) status_->setStyleSheet(style);

    if (model_->showAUBrowser() && !browser_) {
        showBrowser();
    } else if (!model_->showAUBrowser() && browser_) {
        QWidget* closing = std::exchange(browser_, nullptr);
        disconnect(closing, nullptr, this, nullptr);
        closing->close();
    }
}

void GlobalListeningView::refreshBands()
{
    const auto& bands = model_->draft().equalizer.bands;
    std::vector<std::string> ids;
    for (const auto& band : bands) ids.push_back(band.id);
    if (ids != bandIDs_) {
        for (auto* b : bandButtons_) b->deleteLater();
        bandButtons_.clear();
        bandIDs_ = ids;
        auto* row = bandRow_->layout();
        for (const auto& band : bands) {
            auto* b = new QPushButton(buttonText(GlobalListeningModel::shortName(band)));
            b->setObjectName(qs(band.id));
            b->setFont(tolvan::font(Tokens::sans(10, FontWeight::semibold)));
            b->setCursor(Qt::PointingHandCursor);
            b->setCheckable(true);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            // A click on the selected band keeps it selected (and checked).
            connect(b, &QPushButton::clicked, this, [this, id = band.id] {
                model_->selectBand(id);
                refreshBands();
            });
            row->addWidget(b);
            bandButtons_.push_back(b);
        }
    }
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const auto& band = bands[i];
        auto* b = bandButtons_[i];
        const auto look = model_->bandButtonLook(band);
        const QString style = QString("QPushButton { color: %1; background: %2; border: none; border-radius: 6px;"
                                      " padding: 7px 0px; }")
                                  .arg(css(look.text), css(look.fill));
        if (b->styleSheet() != style) b->setStyleSheet(style);
        b->setChecked(band.id == model_->selectedID());
        b->setText(buttonText(GlobalListeningModel::shortName(band)));
        const std::string title = GlobalListeningModel::bandTitle(band);
        kit::setHelp(b, "Select " + title);
        b->setAccessibleName(qs(title));
        b->setAccessibleDescription(band.enabled ? "Enabled" : "Disabled");
    }
}

void GlobalListeningView::rebuildCard()
{
    const auto index = model_->selectedIndex();
    card_->setVisible(index.has_value());
    if (!index) {
        cardIndex_ = -1;
        return;
    }
    const auto& band = model_->draft().equalizer.bands[*index];
    const int kind = int(band.kind);
    if (cardIndex_ == int(*index) && cardKind_ == kind) {
        refreshCard();
        return;
    }
    cardIndex_ = int(*index);
    cardKind_ = kind;
    while (auto* item = cardSlot_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    const std::size_t i = *index;

    cardTitle_ = sectionTitle("");
    cardTitle_->setObjectName("band-title");
    cardEnabled_ = new TokenCheckBox;
    cardEnabled_->setObjectName("band-enabled");
    connect(cardEnabled_, &QCheckBox::toggled, this, [this, i](bool on) { model_->setBandEnabled(i, on); });
    cardSlot_->addWidget(titledRow(cardTitle_, cardEnabled_));

    const auto editing = [this](bool on) { model_->setEditing(on); };
    frequency_ = new ControlRow(
        "Frequency", GlobalListeningModel::frequencySliderMinimum, GlobalListeningModel::frequencySliderMaximum);
    frequency_->onValue = [this, i](double v) { model_->setBandFrequencySlider(i, v); };
    frequency_->onEditing = editing;
    cardSlot_->addWidget(frequency_);
    gain_ = nullptr;
    if (GlobalListeningModel::hasGain(band)) {
        gain_ = new ControlRow("Gain", -12, 12);
        gain_->onValue = [this, i](double v) { model_->setBandGain(i, v); };
        gain_->onEditing = editing;
        cardSlot_->addWidget(gain_);
    }
    width_ = new ControlRow("Width / Q", 0.3, 8);
    width_->onValue = [this, i](double v) { model_->setBandQ(i, v); };
    width_->onEditing = editing;
    cardSlot_->addWidget(width_);
    refreshCard();
}

void GlobalListeningView::refreshCard()
{
    const auto& band = model_->draft().equalizer.bands[std::size_t(cardIndex_)];
    const std::string title = GlobalListeningModel::bandTitle(band);
    cardTitle_->setText(qs(title));
    {
        const QSignalBlocker block(cardEnabled_);
        cardEnabled_->setText(buttonText("Enable " + title));
        cardEnabled_->setChecked(band.enabled);
    }
    frequency_->setValue(
        GlobalListeningModel::frequencySliderValue(band.frequencyHz), GlobalListeningModel::frequencyText(band.frequencyHz));
    if (gain_) gain_->setValue(band.gainDB, GlobalListeningModel::gainReadout(band.gainDB));
    width_->setValue(band.q, GlobalListeningModel::qReadout(band.q));
}

void GlobalListeningView::refreshSlots()
{
    const auto& slots = model_->draft().audioUnitSlots;
    const auto editors = editorSets();
    // Everything a row shows; the rows are rebuilt only when it changes.
    std::vector<std::string> keys;
    for (const auto& slot : slots)
        keys.push_back(slot.id + '\n' + GlobalListeningModel::slotName(slot) + '\n' + GlobalListeningModel::slotMaker(slot)
            + '\n' + (slot.bypassed ? "off" : "on") + '\n' + GlobalListeningModel::editorButtonTitle(slot.id, editors)
            + '\n' + GlobalListeningModel::editorAccessibilityLabel(slot, editors));
    if (keys == slotKeys_) return;
    slotKeys_ = keys;
    auto* list = slotList_->layout();
    while (auto* item = list->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    slotList_->setVisible(!slots.empty());
    for (const auto& slot : slots) {
        const std::string name = GlobalListeningModel::slotName(slot);
        auto* rowWidget = new QFrame;
        rowWidget->setObjectName("plugin-slot");
        rowWidget->setStyleSheet(QString("#plugin-slot { background: %1; border-radius: 7px; }").arg(css(Tokens::node())));
        auto* row = hbox(rowWidget, 8, {9, 5, 9, 5});

        auto* use = new TokenCheckBox("Use " + name);
        use->setObjectName("use");
        use->setChecked(!slot.bypassed);
        use->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(use, &QCheckBox::toggled, this, [this, id = slot.id](bool on) { model_->setSlotActive(id, on); });
        row->addWidget(use, 1);

        auto* maker = listeningText(GlobalListeningModel::slotMaker(slot), Tokens::sans(10.5), Tokens::dim());
        maker->setObjectName("maker");
        row->addWidget(maker);

        auto* edit = accentButton(GlobalListeningModel::editorButtonTitle(slot.id, editors));
        edit->setObjectName("edit");
        edit->setStyleSheet(accentButtonStyle());
        edit->setAccessibleName(qs(GlobalListeningModel::editorAccessibilityLabel(slot, editors)));
        kit::setHelp(edit, GlobalListeningModel::editorHelp(slot, editors));
        connect(edit, &QPushButton::clicked, this, [this, id = slot.id] { model_->pressEditorButton(id, editorSets()); });
        row->addWidget(edit);

        auto* remove = new QPushButton;
        remove->setObjectName("remove");
        remove->setIcon(QIcon(QPixmap::fromImage(symbolImage("xmark", 10, qColor(Tokens::dim())))));
        remove->setIconSize(QSize(10, 10));
        remove->setFlat(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setStyleSheet("QPushButton { border: none; background: transparent; padding: 2px; }");
        remove->setAccessibleName(qs("Remove " + name));
        kit::setHelp(remove, "Remove " + name);
        connect(remove, &QPushButton::clicked, this, [this, id = slot.id] { model_->removeSlot(id); });
        row->addWidget(remove);

        list->addWidget(rowWidget);
    }
}

void GlobalListeningView::showBrowser()
{
    auto* pop = new QFrame(this, Qt::Popup);
    pop->setObjectName("plugin-browser");
    pop->setAttribute(Qt::WA_DeleteOnClose);
    pop->setStyleSheet(QString("#plugin-browser { background: %1; border: 1px solid %2; }")
                           .arg(css(Tokens::panel()), css(Tokens::panelEdge())));
    auto* column = vbox(pop, 0, {1, 1, 1, 1});
    QWidget* content = nullptr;
    if (auto& make = browserFactory())
        content = make(pop, client_, [this](const kelmar::AUComponentKey& key) { model_->pickAudioUnit(key); });
    if (!content) {
        delete pop;
        model_->setShowAUBrowser(false);
        return;
    }
    column->addWidget(content);
    browser_ = pop;
    // Closed by a pick, by a click outside or by Escape: the flag follows.
    connect(pop, &QObject::destroyed, this, [this] {
        browser_ = nullptr;
        model_->setShowAUBrowser(false);
    });
    pop->adjustSize();
    QPoint at = addPlugin_->mapToGlobal(QPoint(addPlugin_->width() - pop->width(), addPlugin_->height() + 4));
    if (const auto* screen = addPlugin_->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - pop->width())));
        if (at.y() + pop->height() > area.bottom()) at.setY(addPlugin_->mapToGlobal(QPoint(0, 0)).y() - pop->height() - 4);
    }
    pop->move(at);
    pop->show();
}

} // namespace tolvan
