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

class QTimer;

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::plugins {
class AUParameter;
class PluginView;
} // namespace platform::plugins

namespace tolvan {

class PluginEditorWindow : public QWidget {
public:
    explicit PluginEditorWindow(const std::string& title);

    // A request below the smallest meaningful size keeps the current size;
    // the result is never below the minimum.
    void setContentSize(QSize size);
    // Places the window's frame (decorations included): a frame too small
    // for the minimum content keeps the current size where that is larger,
    // and moves the window to the requested place.
    void setFrame(QRect frame);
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
    // A size below the smallest meaningful one keeps the window's content
    // size (outside a window, the container's own); never below the minimum.
    void setFrameSize(QSize size);

private:
    QSize preferred_;
};

// A window the plug-in draws itself, inside ours: the plug-in makes its
// window in a native child window of ours (on an X11 display only), placed
// in the middle and sized as the plug-in asks. It is idled while it lives
// and closed before ours goes.
class EmbeddedPluginView : public QWidget {
public:
    EmbeddedPluginView(std::shared_ptr<platform::plugins::PluginView> controller,
        PluginEditorWindowPort::PluginWindowEdit edit, QWidget* parent = nullptr);
    ~EmbeddedPluginView() override;

    // Opens the plug-in's window; why it could not be, otherwise nothing.
    std::optional<std::string> open();
    // The native window of ours the plug-in's window is made in (0 before).
    WId socketWindow() const { return parent_; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    std::shared_ptr<platform::plugins::PluginView> controller_;
    PluginEditorWindowPort::PluginWindowEdit edit_;
    QWidget* socket_ = nullptr;
    QTimer* idle_ = nullptr;
    WId parent_ = 0;
    // Whether the plug-in named the size of its window.
    bool sized_ = false;
};

// A plug-in's own editor, drawn from its view controller: the plug-in's
// name and a knob for each of its parameters, which it sets directly.
class PluginOwnView : public QWidget {
public:
    explicit PluginOwnView(std::shared_ptr<platform::plugins::PluginView> controller, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    std::shared_ptr<platform::plugins::PluginView> controller_;
};

QWidget* makePluginLoadingView(const std::string& name);
QWidget* makePluginFailureView(const std::string& message, std::function<void()> retry);
QWidget* makeGenericAudioUnitEditor(const std::string& name, const std::string& explanation,
    const std::vector<platform::plugins::AUParameter*>& parameters, const std::map<std::uint64_t, float>& initialValues,
    std::function<void(platform::plugins::AUParameter&, float)> onParameterChange,
    PluginEditorWindowPort::FactoryPresets presets = {});
// "%.2f".
std::string parameterValueText(float value);
// A value as its parameter's kind shows it: "On" or "Off", the name of a
// named value, a whole number, or "%.2f"; then the unit, if any.
std::string parameterValueText(const platform::plugins::AUParameter& parameter, float value);

std::unique_ptr<PluginEditorEnvironment> makeApplicationPluginEditorEnvironment();
// Creates the application's coordinator over the registered components, owned
// by `owner`, and makes it the shared one.
void installPluginEditorCoordinator(QObject* owner);

// A plug-in editor window as the coordinator shows it, for pictures:
// "plugin" (Latency Delay's own view), "x11" (the X11 window of x42's
// Stereo Balance Control where it can be shown, else its generic editor
// saying why), "generic" (Gain's parameters), "loading" or "failure". None
// for another name, or when the plug-in shown is not there.
std::unique_ptr<QWidget> makePluginEditorPreview(const std::string& which);

} // namespace tolvan
