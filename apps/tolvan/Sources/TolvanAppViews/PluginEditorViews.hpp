#pragma once

// The windows in which a hosted plug-in is edited: the window itself, which
// never gets smaller than 360 x 220 of content and treats a size below
// 240 x 140 as no request; the container of a plug-in's own view; the
// plug-in's own view drawn from its view controller; and the loading,
// failure and generic parameter views shown when that view is not there.
// Also the coordinator's environment in the running application: the main
// thread's queue and timers, serial queues and these windows.

#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::audiounits {
class AUParameter;
class AUViewController;
} // namespace platform::audiounits

namespace tolvan {

class PluginEditorWindow : public QWidget {
public:
    static constexpr int minimumWidth = 360;
    static constexpr int minimumHeight = 220;
    static constexpr int smallestRequestWidth = 240;
    static constexpr int smallestRequestHeight = 140;

    explicit PluginEditorWindow(const std::string& title);

    // A request below the smallest meaningful size keeps the current size;
    // the result is never below the minimum.
    void setContentSize(QSize size);
    // Replaces what the window shows.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Called while the window closes, by its close button or by `close()`.
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* content_ = nullptr;
};

// Holds a plug-in's own view so that it always fills the container.
class PluginEditorContainer : public QWidget {
public:
    PluginEditorContainer(QWidget* pluginView, QSize size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return preferred_; }
    void setPreferredSize(QSize size);

private:
    QSize preferred_;
};

// A plug-in's own editor, drawn from its view controller: the plug-in's
// name and a knob for each of its parameters, which it sets directly.
class PluginOwnView : public QWidget {
public:
    explicit PluginOwnView(std::shared_ptr<platform::audiounits::AUViewController> controller, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    std::shared_ptr<platform::audiounits::AUViewController> controller_;
};

QWidget* makePluginLoadingView(const std::string& name);
QWidget* makePluginFailureView(const std::string& message, std::function<void()> retry);
QWidget* makeGenericAudioUnitEditor(const std::string& name, const std::string& explanation,
    const std::vector<platform::audiounits::AUParameter*>& parameters, const std::map<std::uint64_t, float>& initialValues,
    std::function<void(platform::audiounits::AUParameter&, float)> onParameterChange,
    PluginEditorWindowPort::FactoryPresets presets = {});
// "%.2f".
std::string parameterValueText(float value);
// A value as its parameter's kind shows it: "On" or "Off", the name of a
// named value, a whole number, or "%.2f"; then the unit, if any.
std::string parameterValueText(const platform::audiounits::AUParameter& parameter, float value);

std::unique_ptr<PluginEditorEnvironment> makeApplicationPluginEditorEnvironment();
// Creates the application's coordinator over the built-in components, owned
// by `owner`, and makes it the shared one.
void installPluginEditorCoordinator(QObject* owner);

// A plug-in editor window as the coordinator shows it, for pictures:
// "plugin" (Latency Delay's own view), "generic" (Gain's parameters),
// "loading" or "failure". None for another name.
std::unique_ptr<QWidget> makePluginEditorPreview(const std::string& which);

} // namespace tolvan
