#include "TolvanAppViews/EffectEditorViews.hpp"

#include "TolvanAppViews/EffectsWidgets.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvan {

using namespace effects;

namespace {

// A menu button's closed look: a title and a small down chevron on a
// rounded node-coloured fill.
QPushButton* menuButton(const std::string& title, const FontSpec& spec, int hpad, int vpad, int radius)
{
    auto* b = new QPushButton;
    auto* row = hbox(b, 4, {hpad, vpad, hpad, vpad});
    row->addWidget(plainLabel(title, spec, Tokens::dim()));
    auto* chevron = new QLabel;
    chevron->setPixmap(QPixmap::fromImage(symbolImage("chevron.down", 9, qColor(Tokens::dim()))));
    chevron->setStyleSheet("background: transparent;");
    row->addWidget(chevron);
    b->setStyleSheet(QString("QPushButton { background: %1; border: none; border-radius: %2px; }"
                             "QPushButton:pressed { background: %3; }")
                         .arg(css(Tokens::node()))
                         .arg(radius)
                         .arg(css(Tokens::nodeEdge())));
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setMinimumHeight(row->sizeHint().height());
    b->setMinimumWidth(row->sizeHint().width());
    return b;
}

void popEntries(QWidget* anchor, const std::vector<StableMenuEntry>& entries, std::function<void(const std::string&)> onSelect)
{
    auto* menu = entriesMenu(entries, anchor->window(), std::move(onSelect));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 2)));
}

ValueSlider* boundSlider(double minimum, double maximum, double value, bool mini, std::function<void(double)> onMove,
    std::function<void()> onFinish)
{
    auto* s = new ValueSlider(minimum, maximum);
    if (mini) s->setMini();
    s->setDoubleValue(value);
    s->onMove = std::move(onMove);
    s->onFinish = std::move(onFinish);
    return s;
}

} // namespace

// ---- Band slider

namespace {

// A band as a screen reader sees it: a slider in dB that it can read, set,
// and step up and down, each change stored as the user's own.
class AccessibleBand : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleBand(BandSlider* band) : QAccessibleWidget(band, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return qs(EqualizerEditorModel::accessibilityValue(band()->value()));
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return band()->value(); }
    void setCurrentValue(const QVariant& value) override
    {
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (ok && std::isfinite(v)) edit(std::clamp(v, -12.0, 12.0));
    }
    QVariant maximumValue() const override { return 12.0; }
    QVariant minimumValue() const override { return -12.0; }
    QVariant minimumStepSize() const override { return 1.0; }
    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString& name) override
    {
        if (name == increaseAction() || name == decreaseAction())
            edit(EqualizerEditorModel::accessibilityStep(band()->value(), name == increaseAction()));
        else
            QAccessibleWidget::doAction(name);
    }

private:
    BandSlider* band() const { return static_cast<BandSlider*>(widget()); }
    void edit(double gainDB) const
    {
        BandSlider* b = band();
        b->setValue(gainDB);
        if (b->onMove) b->onMove(gainDB);
        if (b->onCommit) b->onCommit();
    }
};

QAccessibleInterface* accessibleBand(const QString&, QObject* object)
{
    auto* band = dynamic_cast<BandSlider*>(object);
    return band ? new AccessibleBand(band) : nullptr;
}

} // namespace

BandSlider::BandSlider(QWidget* parent) : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleBand);
        return true;
    }();
    (void)installed;
    // As wide as the editor allows, each band a share of it.
    setMinimumSize(22, 72);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(96);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(qs(EqualizerEditorModel::accessibilityValue(value_)));
}

void BandSlider::setValue(double gainDB)
{
    value_ = gainDB;
    setAccessibleDescription(qs(EqualizerEditorModel::accessibilityValue(value_)));
    if (onShown) onShown(value_);
    update();
}

void BandSlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double trackWidth = 6;
    const double x = (width() - trackWidth) / 2.0;
    QPainterPath track;
    track.addRoundedRect(QRectF(x, 0, trackWidth, height()), 3, 3);
    p.fillPath(track, qColor(Tokens::groove()));
    // 0 dB across the band, and the level from there to the band's gain.
    const double fraction = std::clamp(EqualizerEditorModel::fillFraction(value_), 0.0, 1.0);
    const double zeroY = height() * 0.5;
    const double valueY = height() * (1 - fraction);
    p.fillRect(QRectF(x - 3, zeroY - 0.5, trackWidth + 6, 1), qColor(scaledOpacity(Tokens::faint(), 0.7)));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(x, std::min(zeroY, valueY), trackWidth, std::max(2.0, std::abs(zeroY - valueY))), 3, 3);
    p.fillPath(bar, qColor(scaledOpacity(Tokens::signal(), 0.6)));
    // The thumb: a small bar that says where the gain stands.
    const double thumbWidth = std::min(width() - 2.0, 20.0);
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF((width() - thumbWidth) / 2, std::clamp(valueY - 3, 0.0, height() - 6.0), thumbWidth, 6),
                         3, 3);
    p.fillPath(thumb, qColor(Tokens::text()));
}

void BandSlider::dragTo(double y)
{
    setValue(EqualizerEditorModel::bandValueAt(y, height()));
    if (onMove) onMove(value_);
}

void BandSlider::mousePressEvent(QMouseEvent* event) { dragTo(event->position().y()); }
void BandSlider::mouseMoveEvent(QMouseEvent* event) { dragTo(event->position().y()); }
void BandSlider::mouseReleaseEvent(QMouseEvent*)
{
    if (onCommit) onCommit();
}

void BandSlider::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Right && key != Qt::Key_Left) {
        QWidget::keyPressEvent(event);
        return;
    }
    setValue(EqualizerEditorModel::accessibilityStep(value_, key == Qt::Key_Up || key == Qt::Key_Right));
    if (onMove) onMove(value_);
    if (onCommit) onCommit();
}

// ---- Equaliser

EQEditorView::EQEditorView(TolvanClient& client, const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent)
    : SlotKindEditor(parent)
{
    QPointer<TolvanClient> c(&client);
    EqualizerEditorModel::Ports ports;
    ports.customPresets = [c] { return c ? c->localConfig().customEQPresets : std::vector<kelmar::EQPreset>{}; };
    ports.sendPresetRequest = [c](const TolvanRequest& request) {
        if (!c) return;
        c->send(request);
        c->syncLocalConfigSoon();
    };
    model_ = std::make_unique<EqualizerEditorModel>(slot, std::move(onChange), std::move(ports));
    model_->appear();

    auto* column = vbox(this, 4);
    auto* header = new QWidget;
    auto* h = hbox(header, 6);
    auto* presets = menuButton("Presets", Tokens::mono(9), 5, 2, 4);
    presets->setObjectName("eq-presets");
    setHelp(presets, "Load, save or delete an EQ preset", "EQ presets");
    connect(presets, &QPushButton::clicked, this, [this, presets] {
        popEntries(presets, model_->presetMenuEntries(), [self = QPointer<EQEditorView>(this)](const std::string& id) {
            if (self) self->choosePreset(id);
        });
    });
    h->addWidget(presets);
    h->addStretch(1);
    h->addWidget(plainLabel("preamp", Tokens::mono(8), Tokens::faint()));
    preamp_ = boundSlider(
        -12, 12, model_->settings().preampDB, true, [this](double v) { model_->setPreampDB(v); },
        [this] { model_->push(); });
    preamp_->setObjectName("eq-preamp");
    preamp_->setAccessibleName("Preamp");
    preamp_->setFixedWidth(70);
    h->addWidget(preamp_);
    column->addWidget(header);

    naming_ = new QWidget;
    naming_->setObjectName("eq-naming");
    auto* n = hbox(naming_, 4);
    nameField_ = new QLineEdit;
    nameField_->setObjectName("eq-preset-name");
    nameField_->setPlaceholderText("Preset name");
    nameField_->setAccessibleName("Preset name");
    nameField_->setFont(tolvan::font(Tokens::sans(10)));
    styleField(nameField_);
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->setPresetName(t.toStdString()); });
    const auto save = [this] {
        model_->saveAsPreset();
        showNaming();
    };
    connect(nameField_, &QLineEdit::returnPressed, this, save);
    n->addWidget(nameField_, 1);
    auto* saveButton = textButton("Save", Tokens::mono(9), Tokens::signal());
    saveButton->setObjectName("eq-save");
    connect(saveButton, &QPushButton::clicked, this, save);
    n->addWidget(saveButton);
    auto* cancel = textButton("Cancel", Tokens::mono(9), Tokens::faint());
    cancel->setObjectName("eq-cancel");
    connect(cancel, &QPushButton::clicked, this, [this] {
        model_->cancelNaming();
        showNaming();
    });
    n->addWidget(cancel);
    column->addWidget(naming_);

    auto* bandRow = new QWidget;
    bandRow->setObjectName("eq-bands");
    auto* b = hbox(bandRow, 4);
    for (std::size_t i = 0; i < kelmar::EQ10Settings::bandCount; ++i) {
        auto* band = new QWidget;
        auto* v = vbox(band, 3);
        // The gain in dB above the band; a typed value takes effect on Return.
        auto* gain = new QLineEdit;
        gain->setObjectName(QString("eq-gain-%1").arg(i));
        gain->setAlignment(Qt::AlignHCenter);
        gain->setFont(tolvan::font(Tokens::mono(9)));
        gain->setMinimumWidth(22);
        gain->setAccessibleName(qs(EqualizerEditorModel::bandLabel(i) + " gain in decibels"));
        gain->setStyleSheet(QString("QLineEdit { color: %1; background: transparent; border: 1px solid transparent;"
                                    " border-radius: 4px; padding: 0px; }"
                                    "QLineEdit:focus { border-color: %2; background: %3; }")
                                .arg(css(Tokens::dim()), css(Tokens::panelEdge()), css(Tokens::node())));
        v->addWidget(gain);
        auto* slider = new BandSlider;
        slider->setObjectName(QString("eq-band-%1").arg(i));
        slider->setAccessibleName(qs(EqualizerEditorModel::bandLabel(i)));
        slider->onMove = [this, i](double value) { model_->setBandGain(i, value); };
        slider->onCommit = [this] { model_->push(); };
        QPointer<QLineEdit> shown(gain);
        slider->onShown = [shown](double value) {
            if (shown && !shown->hasFocus()) shown->setText(qs(EqualizerEditorModel::bandReadout(value)));
        };
        QPointer<BandSlider> target(slider);
        connect(gain, &QLineEdit::editingFinished, this, [this, i, target, shown] {
            if (!target || !shown) return;
            if (const auto typed = EqualizerEditorModel::typedBandGain(shown->text().toStdString())) {
                model_->setBandGain(i, *typed);
                model_->push();
                target->setValue(*typed);
            }
            shown->setText(qs(EqualizerEditorModel::bandReadout(target->value())));
        });
        v->addWidget(slider);
        auto* caption = plainLabel(EqualizerEditorModel::bandLabel(i), Tokens::mono(8), Tokens::faint());
        caption->setAlignment(Qt::AlignHCenter);
        v->addWidget(caption);
        bands_.push_back(slider);
        b->addWidget(band, 1, Qt::AlignBottom);
    }
    column->addWidget(bandRow);
    showSettings();
    showNaming();
}

EQEditorView::~EQEditorView() = default;

void EQEditorView::setSlot(const kelmar::EffectSlot& slot) { model_->setSlot(slot); }

void EQEditorView::choosePreset(const std::string& id)
{
    model_->handlePresetMenuSelection(id);
    showSettings();
    showNaming();
    if (model_->savingPreset()) nameField_->setFocus();
}

void EQEditorView::showSettings()
{
    const auto& s = model_->settings();
    preamp_->setDoubleValue(s.preampDB);
    for (std::size_t i = 0; i < bands_.size() && i < s.bandGainsDB.size(); ++i) bands_[i]->setValue(s.bandGainsDB[i]);
}

void EQEditorView::showNaming()
{
    naming_->setVisible(model_->savingPreset());
    if (nameField_->text().toStdString() != model_->presetName()) nameField_->setText(qs(model_->presetName()));
}

// ---- Compressor

CompressorEditorView::CompressorEditorView(const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent)
    : SlotKindEditor(parent), model_(slot, std::move(onChange))
{
    model_.appear();
    auto* row = hbox(this, 8);
    row->addWidget(plainLabel("amount", Tokens::mono(8), Tokens::faint()));
    auto* amount = boundSlider(0, 1, model_.settings().amount, true, nullptr, [this] { model_.push(); });
    amount->setObjectName("compressor-amount");
    amount->setAccessibleName(qs(model_.accessibilityLabel()));
    amount->onMove = [this, amount](double v) {
        model_.editableSettings().amount = v;
        amount->setAccessibleName(qs(model_.accessibilityLabel()));
    };
    row->addWidget(amount, 1);

    auto* picker = new QWidget;
    picker->setObjectName("compressor-voicing");
    picker->setFixedWidth(150);
    auto* segments = hbox(picker, 0);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    int index = 0;
    for (const auto& [title, voicing] : CompressorEditorModel::voicings) {
        auto* segment = new QToolButton;
        segment->setText(title);
        segment->setCheckable(true);
        segment->setChecked(model_.settings().voicing == voicing);
        segment->setFont(tolvan::font(Tokens::sans(9.5, FontWeight::medium)));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setFixedHeight(18);
        const bool first = index == 0;
        const bool last = index == int(CompressorEditorModel::voicings.size()) - 1;
        segment->setStyleSheet(QString("QToolButton { color: %1; background: %2; border: 0.5px solid %3;"
                                       " border-top-left-radius: %4px; border-bottom-left-radius: %4px;"
                                       " border-top-right-radius: %5px; border-bottom-right-radius: %5px; }"
                                       "QToolButton:checked { color: %6; background: %7; }")
                                   .arg(css(Tokens::dim()), css(Tokens::node()), css(Tokens::nodeEdge()))
                                   .arg(first ? 5 : 0)
                                   .arg(last ? 5 : 0)
                                   .arg(css(Tokens::text()), css(Tokens::nodeEdge())));
        group->addButton(segment, index++);
        segments->addWidget(segment);
        const auto v = voicing;
        connect(segment, &QToolButton::clicked, this, [this, v] { model_.chooseVoicing(v); });
    }
    row->addWidget(picker);
}

// ---- Noise suppressor

NoiseSuppressorEditorView::NoiseSuppressorEditorView(const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent)
    : SlotKindEditor(parent), model_(slot, std::move(onChange))
{
    model_.appear();
    auto* column = vbox(this, 7);
    auto* strength = new QWidget;
    auto* s = hbox(strength, 8);
    s->addWidget(plainLabel("strength", Tokens::sans(11, FontWeight::medium), Tokens::dim()));
    slider_ = boundSlider(0, 1, model_.settings().amount, false, nullptr, [this] { model_.push(); });
    slider_->setObjectName("noise-strength");
    slider_->setAccessibleName("Noise suppression strength");
    slider_->setSmall();
    s->addWidget(slider_, 1);
    percent_ = plainLabel(model_.percentText(), Tokens::mono(11), Tokens::dim());
    percent_->setObjectName("noise-percent");
    percent_->setFixedWidth(38);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    s->addWidget(percent_);
    slider_->onMove = [this](double v) {
        model_.editableSettings().amount = v;
        percent_->setText(qs(model_.percentText()));
    };
    column->addWidget(strength);

    auto* presets = new QWidget;
    auto* p = hbox(presets, 6);
    for (const auto& [title, amount] : NoiseSuppressorEditorModel::presets) {
        auto* b = new QPushButton(QString::fromUtf8(title));
        b->setObjectName(QString("noise-") + QString::fromUtf8(title).toLower());
        b->setFont(tolvan::font(Tokens::sans(9.5)));
        b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 0.5px solid %3; border-radius: 4px;"
                                 " padding: 1px 8px; } QPushButton:pressed { background: %3; }")
                             .arg(css(Tokens::text()), css(Tokens::node()), css(Tokens::nodeEdge())));
        b->setCursor(Qt::PointingHandCursor);
        const double value = amount;
        connect(b, &QPushButton::clicked, this, [this, value] {
            model_.choosePreset(value);
            slider_->setDoubleValue(model_.settings().amount);
            percent_->setText(qs(model_.percentText()));
        });
        p->addWidget(b);
    }
    p->addStretch(1);
    p->addWidget(plainLabel("0 ms \u00b7 stereo-linked \u00b7 speech preserving", Tokens::mono(8), Tokens::faint()));
    column->addWidget(presets);
}

// ---- Leveller

LevelerEditorView::LevelerEditorView(const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent)
    : SlotKindEditor(parent), model_(slot, std::move(onChange))
{
    model_.appear();
    auto* row = hbox(this, 8);
    row->addWidget(plainLabel("leveling", Tokens::mono(8), Tokens::faint()));
    auto* level = boundSlider(
        0, 1, model_.settings().amount, true, [this](double v) { model_.editableSettings().amount = v; },
        [this] { model_.push(); });
    level->setObjectName("leveler-amount");
    level->setAccessibleName("Leveling amount");
    row->addWidget(level, 1);
}

// ---- Balance

BalanceEditorView::BalanceEditorView(const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent)
    : SlotKindEditor(parent), model_(slot, std::move(onChange))
{
    model_.appear();
    auto* row = hbox(this, 8);
    row->addWidget(plainLabel("L", Tokens::mono(8), Tokens::faint()));
    slider_ = boundSlider(
        -1, 1, model_.settings().balance, false, [this](double v) { model_.editableSettings().balance = v; },
        [this] { model_.push(); });
    // Balance has no "less" side: the track stays unfilled on both.
    slider_->setMini(false);
    slider_->setObjectName("balance");
    slider_->setAccessibleName("Balance, left to right");
    row->addWidget(slider_, 1);
    row->addWidget(plainLabel("R", Tokens::mono(8), Tokens::faint()));
    auto* center = textButton("center", Tokens::mono(8), Tokens::dim());
    center->setObjectName("balance-center");
    connect(center, &QPushButton::clicked, this, [this] {
        model_.center();
        slider_->setDoubleValue(0);
    });
    row->addWidget(center);
}

} // namespace tolvan
