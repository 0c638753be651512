#include "TolvanAppViews/EffectsStripView.hpp"

#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/AudioUnitBrowserView.hpp"
#include "TolvanAppViews/PluginEditorViews.hpp"
#include "TolvanAppViews/EffectEditorViews.hpp"
#include "TolvanAppViews/EffectsWidgets.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvan {

using namespace effects;

namespace {

// Out of the tree at once (a search must not find it), deleted later (one
// of its buttons may be running its click).
void retire(QWidget* widget)
{
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void setOpacity(QWidget* widget, double opacity)
{
    if (opacity >= 1.0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
}

std::optional<std::filesystem::path> chooseProfileFile(QWidget* parent)
{
    QFileDialog dialog(parent ? parent->window() : nullptr);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setMimeTypeFilters({"text/plain"});
    dialog.setWindowTitle(EffectsStripModel::openPanelMessage);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

QWidget* symbolText(const std::string& symbol, double symbolSize, const std::string& text, const FontSpec& spec,
    const Color& color, int spacing)
{
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setStyleSheet("background: transparent;");
    auto* row = hbox(box, spacing);
    auto* icon = new QLabel;
    const int pixels = std::max(9, int(symbolSize * 1.3 + 2));
    icon->setPixmap(QPixmap::fromImage(symbolImage(symbol, pixels, qColor(color))));
    icon->setStyleSheet("background: transparent;");
    row->addWidget(icon);
    row->addWidget(plainLabel(text, spec, color));
    return box;
}

std::map<std::string, QPointer<EffectsStripView>>& stripRegistry()
{
    static std::map<std::string, QPointer<EffectsStripView>> strips;
    return strips;
}

} // namespace

// ---- Slot editor

SlotEditorView::SlotEditorView(TolvanClient& client, const kelmar::EffectSlot& slot, std::string appName, bool isPinned,
    SlotHandler onChange, std::function<void()> onRemove, std::function<void(bool up)> onMove,
    std::function<void()> onTogglePin, QWidget* parent)
    : QWidget(parent), client_(&client), model_(slot, onChange), appName_(std::move(appName)), isPinned_(isPinned),
      onChange_(std::move(onChange)), onRemove_(std::move(onRemove)), onMove_(std::move(onMove)),
      onTogglePin_(std::move(onTogglePin))
{
    setObjectName(qs("slot-" + slot.id));
    column_ = vbox(this, 4, {8, 8, 8, 8});
    buildHeader();
    if (auto* editors = AudioUnitEditorCoordinator::shared())
        connect(editors, &AudioUnitEditorCoordinator::changed, this, [this] {
            if (model_.slot().kind != kelmar::EffectKind::audioUnit) return;
            buildHeader();
            if (model_.expanded()) showEditor();
        });
}

SlotEditorView::~SlotEditorView() = default;

bool SlotEditorView::windowOpen() const
{
    const auto* editors = AudioUnitEditorCoordinator::shared();
    return editors && editors->openSlotIDs().contains(model_.slot().id);
}

void SlotEditorView::setSlot(const kelmar::EffectSlot& slot, bool isPinned)
{
    const bool sameLook = slot == model_.slot() && isPinned == isPinned_;
    model_.setSlot(slot);
    isPinned_ = isPinned;
    if (editor_) editor_->setSlot(slot);
    if (!sameLook) buildHeader();
}

void SlotEditorView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, qColor(Tokens::node()));
    // On the strip's own node colour a hairline in the panel's edge colour
    // disappears in the dark palette: a full line in the node's edge colour.
    p.strokePath(path, QPen(qColor(Tokens::nodeEdge()), 1));
}

void SlotEditorView::togglePluginWindow()
{
    if (auto* editors = AudioUnitEditorCoordinator::shared()) editors->toggle(model_.slot(), appName_, onChange_);
}

void SlotEditorView::toggleExpanded()
{
    model_.toggleExpanded();
    showEditor();
}

void SlotEditorView::buildHeader()
{
    using Id = SlotEditorModel::HeaderItem::Id;
    auto* header = new QWidget;
    header->setObjectName("slot-header");
    auto* row = hbox(header, 6);
    const auto items = model_.headerItems(isPinned_, static_cast<bool>(onTogglePin_), windowOpen());
    for (const auto& item : items) {
        if (item.id == Id::rename) {
            // The name, or its field while renaming, stands before the pencil.
            if (model_.editingName()) {
                auto* field = new QLineEdit(qs(model_.nickname()));
                field->setObjectName("slot-nickname");
                field->setPlaceholderText("Nickname");
                field->setFont(tolvan::font(Tokens::sans(10)));
                field->setFrame(false);
                field->setStyleSheet(QString("QLineEdit { color: %1; background: transparent; }").arg(css(Tokens::text())));
                connect(field, &QLineEdit::textEdited, this, [this](const QString& t) { model_.setNickname(t.toStdString()); });
                connect(field, &QLineEdit::returnPressed, this, [this] {
                    model_.commitRename();
                    buildHeader();
                });
                row->addWidget(field, 1);
                QTimer::singleShot(0, field, [field] { field->setFocus(); });
            } else {
                auto* name = plainLabel(model_.shownName(), Tokens::sans(10, FontWeight::medium), model_.nameColor());
                name->setObjectName("slot-name");
                name->setMinimumWidth(20);
                row->addWidget(name);
            }
        }
        if (item.id == Id::pin) row->addStretch(1);
        if (item.id == Id::enable) {
            if (!onTogglePin_) row->addStretch(1);
            auto* toggle = new MiniSwitch(item.tint);
            toggle->setObjectName("slot-enable");
            toggle->setChecked(model_.enabledSwitch());
            setHelp(toggle, item.help, item.accessibility);
            connect(toggle, &MiniSwitch::toggled, this, [this](bool on) { model_.setEnabledSwitch(on); });
            row->addWidget(toggle);
            continue;
        }
        auto* button = symbolButton(item.symbol, item.pointSize, item.tint, item.help, item.accessibility);
        switch (item.id) {
        case Id::moveUp:
            button->setObjectName("slot-up");
            connect(button, &QToolButton::clicked, this, [this] { onMove_(true); });
            break;
        case Id::moveDown:
            button->setObjectName("slot-down");
            connect(button, &QToolButton::clicked, this, [this] { onMove_(false); });
            break;
        case Id::rename:
            button->setObjectName("slot-rename");
            connect(button, &QToolButton::clicked, this, [this] {
                model_.startRename();
                buildHeader();
            });
            break;
        case Id::pin:
            button->setObjectName("slot-pin");
            connect(button, &QToolButton::clicked, this, [this] { onTogglePin_(); });
            break;
        case Id::pluginWindow:
            button->setObjectName("slot-window");
            connect(button, &QToolButton::clicked, this, [this] { togglePluginWindow(); });
            break;
        case Id::edit:
            button->setObjectName("slot-edit");
            connect(button, &QToolButton::clicked, this, [this] { toggleExpanded(); });
            break;
        case Id::remove:
            button->setObjectName("slot-remove");
            connect(button, &QToolButton::clicked, this, [this] { onRemove_(); });
            break;
        case Id::enable: break;
        }
        row->addWidget(button);
    }
    if (header_) {
        column_->replaceWidget(header_, header);
        retire(header_);
    } else {
        column_->insertWidget(0, header);
    }
    header_ = header;
}

void SlotEditorView::showEditor()
{
    if (editor_) {
        retire(editor_);
        editor_ = nullptr;
    }
    if (pluginEditor_) {
        retire(pluginEditor_);
        pluginEditor_ = nullptr;
    }
    if (!model_.expanded()) return;
    const kelmar::EffectSlot& slot = model_.slot();
    // The editor column of the effect kinds' table: each kind's editor, by
    // kind, with no default so that a kind without one is flagged.
    switch (slot.kind) {
    case kelmar::EffectKind::eq10:
        if (client_) editor_ = new EQEditorView(*client_, slot, onChange_);
        break;
    case kelmar::EffectKind::compressor: editor_ = new CompressorEditorView(slot, onChange_); break;
    case kelmar::EffectKind::magicBoost: editor_ = new LevelerEditorView(slot, onChange_); break;
    case kelmar::EffectKind::balancePan: editor_ = new BalanceEditorView(slot, onChange_); break;
    case kelmar::EffectKind::noiseSuppressor: editor_ = new NoiseSuppressorEditorView(slot, onChange_); break;
    case kelmar::EffectKind::headphoneEQ: {
        auto* caption = plainLabel(SlotEditorModel::headphoneCaption(), Tokens::mono(8), Tokens::faint());
        caption->setObjectName("headphone-caption");
        caption->setWordWrap(true);
        pluginEditor_ = caption;
        break;
    }
    case kelmar::EffectKind::audioUnit: {
        auto* box = new QWidget;
        box->setObjectName("plugin-editor");
        auto* row = hbox(box, 8);
        auto* button = new QPushButton(SlotEditorModel::pluginButtonTitle(windowOpen()).c_str());
        button->setObjectName("plugin-window-button");
        button->setFont(tolvan::font(Tokens::sans(10, FontWeight::medium)));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QString("QPushButton { color: %3; background: %1; border: none; border-radius: 5px;"
                                      " padding: 3px 10px; } QPushButton:pressed { background: %2; }")
                                  .arg(css(Tokens::tint()), css(scaledOpacity(Tokens::tint(), 0.75)),
                                       css(Tokens::textOn(Tokens::tint()))));
        connect(button, &QPushButton::clicked, this, [this] { togglePluginWindow(); });
        row->addWidget(button);
        auto* caption = plainLabel(SlotEditorModel::pluginCaption, Tokens::mono(8), Tokens::faint());
        caption->setMinimumWidth(10);
        // Two lines in a narrow strip rather than cut off.
        caption->setWordWrap(true);
        row->addWidget(caption, 1);
        pluginEditor_ = box;
        break;
    }
    }
    if (editor_) {
        editor_->setObjectName("slot-kind-editor");
        column_->addWidget(editor_);
    }
    if (pluginEditor_) column_->addWidget(pluginEditor_);
}

// ---- Strip

EffectsStripView::EffectsStripView(
    TolvanClient& client, const std::string& appID, const std::string& appName, QWidget* parent)
    : EffectsStripView(client, appID, appName,
          EffectsStripModel::clientPorts(client, appID, appName, [this] { return chooseProfileFile(this); }), parent)
{
}

EffectsStripView::EffectsStripView(TolvanClient& client, const std::string& appID, const std::string& appName,
    EffectsStripModel::Ports ports, QWidget* parent)
    : QWidget(parent), client_(&client), model_(std::make_unique<EffectsStripModel>(appID, appName, std::move(ports)))
{
    setObjectName(qs("effects-strip-" + appID));
    builtLook_ = kit::paletteMark();
    build();
    refresh();
    // Redraws after the announcing call has returned: an edit made by one of
    // the strip's own buttons must not delete that button under its feet.
    connect(&client, &TolvanClient::changed, this, [this] {
        if (refreshQueued_) return;
        refreshQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            refreshQueued_ = false;
            refresh();
        });
    });
}

EffectsStripView::~EffectsStripView() = default;

void EffectsStripView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, qColor(Tokens::node()));
}

void EffectsStripView::build()
{
    auto* column = vbox(this, 8, {8, 8, 8, 8});
    slotsBox_ = new QWidget;
    slotsBox_->setObjectName("strip-slots");
    slotsLayout_ = vbox(slotsBox_, 8);
    column->addWidget(slotsBox_);

    addRow_ = new QWidget;
    addRow_->setObjectName("strip-add-row");
    auto* add = hbox(addRow_, 8);
    auto* menu = new QPushButton;
    menu->setObjectName("strip-add");
    auto* label = hbox(menu, 5, {6, 3, 6, 3});
    auto* plus = new QLabel;
    plus->setPixmap(QPixmap::fromImage(symbolImage("plus", 11, qColor(Tokens::dim()))));
    plus->setStyleSheet("background: transparent;");
    label->addWidget(plus);
    label->addWidget(plainLabel(EffectsStripModel::addMenuTitle, Tokens::mono(10), Tokens::dim()));
    auto* chevron = new QLabel;
    chevron->setPixmap(QPixmap::fromImage(symbolImage("chevron.down", 9, qColor(Tokens::dim()))));
    chevron->setStyleSheet("background: transparent;");
    label->addWidget(chevron);
    menu->setMinimumSize(label->sizeHint());
    menu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    menu->setCursor(Qt::PointingHandCursor);
    menu->setStyleSheet(QString("QPushButton { background: %1; border: 0.5px solid %2; border-radius: 5px; }"
                                "QPushButton:pressed { background: %2; }")
                            .arg(css(Tokens::node()), css(Tokens::nodeEdge())));
    setHelp(menu, EffectsStripModel::addMenuHelp, model_->addMenuAccessibility());
    connect(menu, &QPushButton::clicked, this, [this, menu] {
        auto* popup = entriesMenu(EffectsStripModel::addEffectMenuEntries(), window(),
            [self = QPointer<EffectsStripView>(this)](const std::string& id) {
                if (self) self->chooseAddMenuEntry(id);
            });
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->popup(menu->mapToGlobal(QPoint(0, menu->height() + 2)));
    });
    add->addWidget(menu);
    add->addStretch(1);
    bypassAll_ = new QPushButton;
    bypassAll_->setObjectName("strip-bypass-all");
    bypassAll_->setCursor(Qt::PointingHandCursor);
    connect(bypassAll_, &QPushButton::clicked, this, [this] { model_->toggleBypassAll(); });
    add->addWidget(bypassAll_);
    column->addWidget(addRow_);

    footer_ = new QWidget;
    footer_->setObjectName("strip-boost");
    auto* f = hbox(footer_, 6);
    auto* arrow = new QLabel;
    arrow->setPixmap(QPixmap::fromImage(symbolImage("arrow.down.to.line", 12, qColor(Tokens::faint()))));
    f->addWidget(arrow);
    f->addWidget(plainLabel(EffectsStripModel::boostTitle, Tokens::mono(9), Tokens::dim()));
    f->addStretch(1);
    for (double step : kelmar::OverdriveSettings::steps) {
        auto* b = textButton(EffectsStripModel::boostStepTitle(step), Tokens::mono(9), Tokens::faint());
        b->setObjectName(qs("boost-" + EffectsStripModel::boostStepTitle(step)));
        connect(b, &QPushButton::clicked, this, [this, step] { model_->selectBoost(step); });
        boostSteps_.push_back(b);
        f->addWidget(b);
    }
    column->addWidget(footer_);

    banner_ = new QWidget;
    banner_->setObjectName("strip-banner");
    auto* b = hbox(banner_, 8);
    b->addWidget(symbolText("shield.checkered", 9, EffectsStripModel::bannerText, Tokens::mono(9), Tokens::meterAmber(), 4));
    b->addStretch(1);
    auto* restore = textButton("Restore", Tokens::mono(9), Tokens::signal());
    restore->setObjectName("strip-restore");
    setHelp(restore, EffectsStripModel::restoreHelp, model_->restoreAccessibility());
    connect(restore, &QPushButton::clicked, this, [this] { model_->restore(); });
    b->addWidget(restore);
    column->addWidget(banner_);
}

void EffectsStripView::refreshBypass(const kelmar::ChainSettings& chain)
{
    if (everShown_ && shownBypassed_ == chain.bypassed) return;
    everShown_ = true;
    shownBypassed_ = chain.bypassed;
    const auto look = model_->bypassAllLook(chain.bypassed);
    delete bypassAll_->layout();
    for (auto* child : bypassAll_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) retire(child);
    auto* row = hbox(bypassAll_, 0, {7, 3, 7, 3});
    row->addWidget(symbolText(look.symbol, 9, look.title, Tokens::mono(9), look.text, 4));
    bypassAll_->setMinimumSize(row->sizeHint());
    bypassAll_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bypassAll_->setStyleSheet(QString("QPushButton { background: %1; border: none; border-radius: %2px; }")
                                  .arg(css(look.background))
                                  .arg(row->sizeHint().height() / 2));
    setHelp(bypassAll_, look.help, look.accessibility);
    for (const auto& [id, editor] : editors_) setOpacity(editor, EffectsStripModel::rowOpacity(chain));
    setOpacity(footer_, EffectsStripModel::rowOpacity(chain));
    banner_->setVisible(chain.bypassed);
}

void EffectsStripView::refresh()
{
    const AppAudioState record = model_->record();
    const kelmar::ChainSettings& chain = record.chain;
    refreshBypass(chain);
    // The client announces every status poll: restyle only what changed.
    for (std::size_t i = 0; i < boostSteps_.size(); ++i) {
        const bool on = EffectsStripModel::boostStepSelected(chain, kelmar::OverdriveSettings::steps[i]);
        if (boostSteps_[i]->property("selected").isValid() && boostSteps_[i]->property("selected").toBool() == on) continue;
        boostSteps_[i]->setProperty("selected", on);
        boostSteps_[i]->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; padding: 1px 2px; }")
                                          .arg(css(on ? Tokens::signal() : Tokens::faint())));
    }

    std::vector<std::string> order;
    for (const auto& slot : chain.slots) {
        if (std::find(order.begin(), order.end(), slot.id) != order.end()) continue;
        order.push_back(slot.id);
        const bool pinned = std::find(record.pinnedEffectIDs.begin(), record.pinnedEffectIDs.end(), slot.id)
            != record.pinnedEffectIDs.end();
        auto found = editors_.find(slot.id);
        if (found != editors_.end()) {
            found->second->setSlot(slot, pinned);
            continue;
        }
        if (!client_) continue;
        const std::string id = slot.id;
        auto* editor = new SlotEditorView(
            *client_, slot, model_->appName(), pinned, model_->detachedReplace(), [this, id] { model_->remove(id); },
            [this, id](bool up) { model_->move(id, up); }, [this, id] { model_->togglePin(id); });
        editors_[id] = editor;
        setOpacity(editor, EffectsStripModel::rowOpacity(chain));
    }
    for (auto it = editors_.begin(); it != editors_.end();) {
        if (std::find(order.begin(), order.end(), it->first) == order.end()) {
            retire(it->second);
            it = editors_.erase(it);
        } else {
            ++it;
        }
    }
    if (order != order_) {
        for (const auto& id : order) slotsLayout_->removeWidget(editors_[id]);
        for (const auto& id : order) slotsLayout_->addWidget(editors_[id]);
        order_ = order;
    }
    slotsBox_->setVisible(!order.empty());
}

SlotEditorView* EffectsStripView::slotEditor(const std::string& slotID) const
{
    const auto found = editors_.find(slotID);
    return found == editors_.end() ? nullptr : found->second;
}

void EffectsStripView::chooseAddMenuEntry(const std::string& id)
{
    model_->handleAddMenuSelection(id);
    if (!model_->showAUBrowser() || !client_ || browser_) return;
    QPointer<EffectsStripView> self(this);
    browser_ = showAudioUnitBrowserPopover(
        addRow_, *client_,
        [self](const kelmar::AUComponentKey& key) {
            if (self) self->model_->pickAudioUnit(key);
        },
        [self] {
            if (self) self->model_->dismissAUBrowser();
        });
}

EffectsStripView* effectsStripFor(TolvanClient& client, const std::string& appID, const std::string& appName)
{
    auto& strips = stripRegistry();
    if (auto found = strips.find(appID); found != strips.end() && found->second && found->second->builtLook() == kit::paletteMark()) {
        found->second->refresh();
        return found->second.data();
    }
    auto* strip = new EffectsStripView(client, appID, appName);
    strips[appID] = strip;
    return strip;
}

void installEffectsViews(QObject* owner)
{
    installPluginEditorCoordinator(owner);
    effectsStripFactory() = [](const AppLiveStatus& app, TolvanClient& client, QWidget*) -> QWidget* {
        return effectsStripFor(client, app.id, app.displayName);
    };
}

} // namespace tolvan
