#pragma once

// The inline editors of the built-in effects, each a thin view over its
// model: the ten-band equaliser with its preset menu, and the compressor,
// noise suppressor, leveller and balance editors. An editor reads its
// settings from the slot when it is made (that is, each time its slot is
// expanded) and hands the slot back once per finished edit.

#include "KelmarCore/EffectSlot.hpp"
#include "TolvanAppModel/EqualizerEditorModel.hpp"
#include "TolvanAppModel/SlotSettingsEditorModel.hpp"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvan {

class TolvanClient;

namespace effects {
class ValueSlider;
}

using SlotChange = std::function<void(const kelmar::EffectSlot& slot)>;

// An editor shown under a slot's header.
class SlotKindEditor : public QWidget {
public:
    using QWidget::QWidget;
    // A newer value of the slot; what is being edited stays until the
    // editor is shown again.
    virtual void setSlot(const kelmar::EffectSlot& slot) = 0;
};

// One band's vertical slider: a thin track with a filled bar, clicked or
// dragged in whole decibels from -12 (bottom) to +12 (top).
class BandSlider : public QWidget {
public:
    explicit BandSlider(QWidget* parent = nullptr);
    double value() const { return value_; }
    void setValue(double gainDB);
    std::function<void(double)> onMove;
    std::function<void()> onCommit;
    // The value as shown, after every change from any side.
    std::function<void(double)> onShown;
    QSize sizeHint() const override { return {36, 96}; }
    QSize minimumSizeHint() const override { return {22, 72}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void dragTo(double y);
    double value_ = 0;
};

class EQEditorView : public SlotKindEditor {
public:
    EQEditorView(TolvanClient& client, const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent = nullptr);
    ~EQEditorView() override;
    void setSlot(const kelmar::EffectSlot& slot) override;
    EqualizerEditorModel& model() { return *model_; }
    // The preset menu's entries as the menu shows them.
    void choosePreset(const std::string& id);

private:
    void showSettings();
    void showNaming();

    std::unique_ptr<EqualizerEditorModel> model_;
    effects::ValueSlider* preamp_ = nullptr;
    QWidget* naming_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    std::vector<BandSlider*> bands_;
};

class CompressorEditorView : public SlotKindEditor {
public:
    CompressorEditorView(const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent = nullptr);
    void setSlot(const kelmar::EffectSlot& slot) override { model_.setSlot(slot); }
    CompressorEditorModel& model() { return model_; }

private:
    CompressorEditorModel model_;
};

class NoiseSuppressorEditorView : public SlotKindEditor {
public:
    NoiseSuppressorEditorView(const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent = nullptr);
    void setSlot(const kelmar::EffectSlot& slot) override { model_.setSlot(slot); }
    NoiseSuppressorEditorModel& model() { return model_; }

private:
    NoiseSuppressorEditorModel model_;
    effects::ValueSlider* slider_ = nullptr;
    QLabel* percent_ = nullptr;
};

class LevelerEditorView : public SlotKindEditor {
public:
    LevelerEditorView(const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent = nullptr);
    void setSlot(const kelmar::EffectSlot& slot) override { model_.setSlot(slot); }
    LevelerEditorModel& model() { return model_; }

private:
    LevelerEditorModel model_;
};

class BalanceEditorView : public SlotKindEditor {
public:
    BalanceEditorView(const kelmar::EffectSlot& slot, SlotChange onChange, QWidget* parent = nullptr);
    void setSlot(const kelmar::EffectSlot& slot) override { model_.setSlot(slot); }
    BalanceEditorModel& model() { return model_; }

private:
    BalanceEditorModel model_;
    effects::ValueSlider* slider_ = nullptr;
};

} // namespace tolvan
