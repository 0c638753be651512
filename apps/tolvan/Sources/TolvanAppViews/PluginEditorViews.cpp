#include "TolvanAppViews/PluginEditorViews.hpp"

#include "TolvanAppViews/EffectsWidgets.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "Platform/Plugins/AUParameterTree.hpp"
#include "Platform/Plugins/PluginView.hpp"
#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/TestUnits.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"
#include "TolvanAppModel/PluginEditorSizing.hpp"
#include "TolvanAppModel/StableMenuEntry.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>

namespace tolvan {

using namespace effects;
namespace plugins = platform::plugins;

namespace {

Size modelSize(QSize size) { return {double(size.width()), double(size.height())}; }

// What a window or container takes when `requested` is asked while it is `current`.
QSize answered(QSize requested, QSize current)
{
    return kit::qSize(PluginEditorSizing::contentSize(modelSize(requested), modelSize(current)));
}

QSize atLeastMinimum(QSize size) { return answered(size, size); }

// A wrapped text at most `maximumWidth` wide; narrower texts keep their
// own width, so centred ones stay centred.
QLabel* wrapped(QLabel* label, Qt::Alignment alignment, int maximumWidth)
{
    label->setWordWrap(true);
    label->setAlignment(alignment);
    if (maximumWidth > 0) {
        label->setFixedWidth(std::min(maximumWidth, label->fontMetrics().horizontalAdvance(label->text()) + 4));
        label->setMinimumHeight(label->heightForWidth(label->width()));
    }
    return label;
}

// One parameter of a plug-in's own view: a knob dragged up and down.
class Knob : public QWidget {
public:
    explicit Knob(plugins::AUParameter& parameter, QWidget* parent = nullptr) : QWidget(parent), parameter_(&parameter)
    {
        setFixedSize(92, 112);
        setCursor(Qt::SizeVerCursor);
        setAccessibleName(qs(parameter.displayName()));
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const float minimum = parameter_->minValue();
        const float maximum = parameter_->maxValue();
        const float value = parameter_->value();
        const double fraction = maximum > minimum ? std::clamp((value - minimum) / (maximum - minimum), 0.0f, 1.0f) : 0.0;
        p.setPen(QColor(255, 255, 255, 150));
        p.setFont(tolvan::font(Tokens::sans(10, FontWeight::medium)));
        p.drawText(QRect(0, 0, width(), 16), Qt::AlignCenter, qs(parameter_->displayName()));
        const QRectF dial(18, 22, 56, 56);
        p.setPen(QPen(QColor(255, 255, 255, 40), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(dial, 225 * 16, -270 * 16);
        p.setPen(QPen(qColor(Tokens::signal()), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(dial, 225 * 16, static_cast<int>(-270 * 16 * fraction));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(44, 47, 56));
        p.drawEllipse(dial.adjusted(9, 9, -9, -9));
        const double angle = (225 - 270 * fraction) * M_PI / 180;
        const QPointF center = dial.center();
        p.setPen(QPen(QColor(255, 255, 255, 220), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(center, center + QPointF(std::cos(angle) * 15, -std::sin(angle) * 15));
        p.setPen(QColor(255, 255, 255, 190));
        p.setFont(tolvan::font(Tokens::mono(10)));
        p.drawText(QRect(0, 86, width(), 18), Qt::AlignCenter, qs(parameterValueText(value)));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        lastY_ = event->position().y();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const double dy = lastY_ - event->position().y();
        lastY_ = event->position().y();
        step(dy / 150.0);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
            step(event->key() == Qt::Key_Up ? 0.02 : -0.02);
        else
            QWidget::keyPressEvent(event);
    }

private:
    void step(double fraction)
    {
        const float range = parameter_->maxValue() - parameter_->minValue();
        parameter_->setValue(parameter_->value() + static_cast<float>(fraction * range));
        update();
    }

    plugins::AUParameter* parameter_;
    double lastY_ = 0;
};

// A row of the generic editor: the parameter's name, a slider over its
// range and the value with two decimals.
// The names' column: as wide as the longest name up to a limit that leaves
// the sliders room; a longer name ends in "…", whole in its tool tip.
int parameterNameWidth(const std::vector<plugins::AUParameter*>& parameters)
{
    const QFontMetrics metrics(font(Tokens::sans(11)));
    int widest = 0;
    for (const plugins::AUParameter* p : parameters)
        widest = std::max(widest, metrics.horizontalAdvance(qs(p->displayName())) + 4);
    return std::clamp(widest, 60, 190);
}

QWidget* parameterRow(plugins::AUParameter& parameter, float initial, int nameWidth, int valueWidth,
    std::function<void(plugins::AUParameter&, float)> onChange)
{
    auto* row = new QWidget;
    row->setObjectName(QString("parameter-%1").arg(parameter.address()));
    auto* h = hbox(row, 10);
    auto* name = plainLabel(parameter.displayName(), Tokens::sans(11), Tokens::text());
    name->setObjectName("parameter-name");
    name->setFixedWidth(nameWidth);
    const QString whole = qs(parameter.displayName());
    const QString shown = name->fontMetrics().elidedText(whole, Qt::ElideRight, nameWidth);
    if (shown != whole) {
        name->setText(shown);
        name->setToolTip(kit::toolTip(whole));
    }
    h->addWidget(name);
    // A plug-in whose range is upside down gets a slider that cannot move.
    const float minimum = parameter.minValue();
    const float maximum = std::max(parameter.maxValue(), minimum);
    auto* slider = new ValueSlider(minimum, maximum);
    slider->setSmall();
    slider->setObjectName("parameter-slider");
    slider->setAccessibleName(QString::fromStdString(parameter.displayName()));
    slider->setDoubleValue(initial);
    slider->setEnabled(maximum > minimum);
    h->addWidget(slider, 1);
    auto* value = plainLabel(parameterValueText(parameter, initial), Tokens::mono(11), Tokens::dim());
    value->setObjectName("parameter-value");
    value->setFixedWidth(valueWidth);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(value);
    slider->onMove = [&parameter, value, onChange = std::move(onChange)](double v) {
        const float f = parameter.snapped(static_cast<float>(v));
        value->setText(qs(parameterValueText(parameter, f)));
        if (onChange) onChange(parameter, f);
    };
    return row;
}

QWidget* contentSurface(const char* objectName)
{
    auto* w = new QWidget;
    w->setObjectName(objectName);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QString("#%1 { background: %2; }").arg(objectName, css(Tokens::panel())));
    return w;
}

// ---- The coordinator's ports in the running application

class QtPluginEditorWindowPort final : public PluginEditorWindowPort {
public:
    explicit QtPluginEditorWindowPort(const std::string& title) : window_(new PluginEditorWindow(title))
    {
        window_->onClose = [this] {
            if (closed_) return;
            closed_ = true;
            if (willClose) willClose();
        };
    }
    ~QtPluginEditorWindowPort() override
    {
        if (!window_) return;
        window_->onClose = nullptr;
        window_->hide();
        window_->deleteLater();
    }

    void showLoading(const std::string& name) override { window_->setContent(makePluginLoadingView(name)); }
    void showFailure(const std::string& message, std::function<void()> retry) override
    {
        window_->setContent(makePluginFailureView(message, std::move(retry)));
    }
    void showGenericEditor(const std::string& name, const std::string& explanation,
        std::vector<plugins::AUParameter*> parameters, std::map<std::uint64_t, float> initialValues,
        ParameterChange onParameterChange, FactoryPresets presets) override
    {
        window_->setContent(makeGenericAudioUnitEditor(
            name, explanation, parameters, initialValues, std::move(onParameterChange), std::move(presets)));
    }
    std::optional<std::string> showPluginView(
        std::shared_ptr<plugins::PluginView> controller, double width, double height, PluginWindowEdit edit) override
    {
        const QSize size(static_cast<int>(width), static_cast<int>(height));
        if (!controller->pluginWindow()) {
            window_->setContent(new PluginEditorContainer(new PluginOwnView(std::move(controller)), size));
            return std::nullopt;
        }
        auto* view = new EmbeddedPluginView(std::move(controller), std::move(edit));
        window_->setContent(new PluginEditorContainer(view, size));
        return view->open();
    }
    void setContentSize(double width, double height) override
    {
        window_->setContentSize(QSize(static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))));
        if (auto* container = dynamic_cast<PluginEditorContainer*>(window_->content()))
            container->setFrameSize(window_->size());
    }
    double contentWidth() const override { return window_->width(); }
    double contentHeight() const override { return window_->height(); }
    bool screenVisibleSize(double& width, double& height) const override
    {
        const QScreen* screen = window_->isVisible() ? window_->screen() : nullptr;
        if (!screen) return false;
        width = screen->availableGeometry().width();
        height = screen->availableGeometry().height();
        return true;
    }
    void center() override
    {
        const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        QRect frame(QPoint(), window_->frameGeometry().size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->setFrame(frame);
    }
    void bringToFront() override
    {
        kit::present(window_);
    }
    void close() override
    {
        if (closed_) return;
        window_->close();
        // A window that was never shown may close without its event.
        if (!closed_) window_->onClose();
    }

private:
    QPointer<PluginEditorWindow> window_;
    bool closed_ = false;
};

class ApplicationEnvironment final : public PluginEditorEnvironment {
public:
    void postToMain(std::function<void()> work) override
    {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    }
    void after(double seconds, std::function<void()> work) override
    {
        QTimer::singleShot(std::chrono::milliseconds(std::lround(seconds * 1000)), qApp, std::move(work));
    }
    SerialExecutor makeSerialQueue(const std::string& label) override
    {
        auto queue = std::make_shared<platform::dispatch::SerialQueue>(label);
        return [queue](std::function<void()> work) { queue->async(std::move(work)); };
    }
    std::unique_ptr<PluginEditorWindowPort> makeWindow(const std::string& title) override
    {
        return std::make_unique<QtPluginEditorWindowPort>(title);
    }
};

// A test unit instantiated and waited for, for pictures.
std::shared_ptr<plugins::PluginInstance> instantiateNow(const plugins::ComponentDescription& description)
{
    auto promise = std::make_shared<std::promise<std::shared_ptr<plugins::PluginInstance>>>();
    auto result = promise->get_future();
    plugins::ComponentRegistry::shared().instantiate(description, plugins::InstantiationOptions::loadOutOfProcess,
        [promise](std::shared_ptr<plugins::PluginInstance> unit, std::optional<std::string>) { promise->set_value(std::move(unit)); });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return nullptr;
    return result.get();
}

std::shared_ptr<plugins::PluginView> viewControllerNow(plugins::PluginInstance& unit)
{
    auto promise = std::make_shared<std::promise<std::shared_ptr<plugins::PluginView>>>();
    auto result = promise->get_future();
    unit.requestViewController([promise](std::shared_ptr<plugins::PluginView> c) { promise->set_value(std::move(c)); });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return nullptr;
    return result.get();
}

} // namespace

// ---- Window

PluginEditorWindow::PluginEditorWindow(const std::string& title) : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName("plugin-editor-window");
    setWindowTitle(qs(title));
    setMinimumSize(kit::qSize(PluginEditorSizing::minimumContent));
    resize(520, 360);
    auto* layout = vbox(this, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // As the other windows: Escape, or Ctrl+W, closes it once the control
    // that has the focus left the key alone.
    kit::closeOnKeys(this, {QKeySequence(Qt::Key_Escape), QKeySequence("Ctrl+W")});
}

void PluginEditorWindow::setContentSize(QSize size) { resize(answered(size, this->size())); }

void PluginEditorWindow::setFrame(QRect frame)
{
    // Decorations, where the window system has placed any.
    const QSize margins = frameGeometry().size() - size();
    const Rect placed = PluginEditorSizing::frame(
        Rect{double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())},
        modelSize(frameGeometry().size()), modelSize(minimumSize() + margins));
    move(int(placed.x), int(placed.y));
    resize(kit::qSize({placed.width, placed.height}) - margins);
}

void PluginEditorWindow::setContent(QWidget* content)
{
    if (content_) {
        layout()->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = content;
    layout()->addWidget(content);
}

void PluginEditorWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted() && onClose) onClose();
}

// ---- Container

PluginEditorContainer::PluginEditorContainer(QWidget* pluginView, QSize size, QWidget* parent)
    : QWidget(parent), preferred_(atLeastMinimum(size))
{
    setObjectName("plugin-container");
    setMinimumSize(kit::qSize(PluginEditorSizing::minimumContent));
    auto* layout = vbox(this, 0);
    layout->addWidget(pluginView);
    resize(preferred_);
}

void PluginEditorContainer::setFrameSize(QSize size)
{
    const QWidget* shownIn = window();
    preferred_ = answered(size, shownIn != this ? shownIn->size() : this->size());
    resize(preferred_);
    updateGeometry();
}

// ---- A window the plug-in draws itself

EmbeddedPluginView::EmbeddedPluginView(
    std::shared_ptr<plugins::PluginView> controller, PluginEditorWindowPort::PluginWindowEdit edit, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), edit_(std::move(edit))
{
    setObjectName("plugin-embedded-view");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString("#plugin-embedded-view { background: %1; }").arg(css(Tokens::panel())));
}

EmbeddedPluginView::~EmbeddedPluginView()
{
    if (idle_) idle_->stop();
    // Before our native window goes, while the plug-in's is still inside it.
    if (parent_ != 0) controller_->pluginWindow()->close(parent_);
}

std::optional<std::string> EmbeddedPluginView::open()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return "The plug-in\u2019s own window needs an X11 display; Tolvan is not shown on one.";
    socket_ = new QWidget(this);
    socket_->setObjectName("plugin-socket");
    socket_->setAttribute(Qt::WA_NativeWindow);
    socket_->resize(size());
    plugins::PluginWindow::Callbacks callbacks;
    callbacks.edit = edit_;
    callbacks.resize = [this](plugins::ViewSize requested) {
        sized_ = true;
        const QSize pixels(static_cast<int>(requested.width), static_cast<int>(requested.height));
        socket_->setFixedSize(pixels);
        place();
        const QSize shown = atLeastMinimum(pixels);
        controller_->setPreferredContentSize({double(shown.width()), double(shown.height())});
    };
    const WId parent = socket_->winId();
    try {
        controller_->pluginWindow()->open(parent, std::move(callbacks));
    } catch (const std::exception& e) {
        delete socket_;
        socket_ = nullptr;
        return e.what();
    }
    parent_ = parent;
    if (!sized_) {
        // A window that names no size gets ours.
        socket_->setFixedSize(size());
        controller_->setPreferredContentSize({double(width()), double(height())});
    }
    socket_->show();
    idle_ = new QTimer(this);
    QObject::connect(idle_, &QTimer::timeout, this, [this] {
        if (controller_->pluginWindow()->idle()) return;
        // The plug-in asked to be closed: its editor window closes.
        idle_->stop();
        QTimer::singleShot(0, window(), &QWidget::close);
    });
    idle_->start(33);
    return std::nullopt;
}

QSize EmbeddedPluginView::sizeHint() const
{
    const auto size = controller_->preferredContentSize();
    return {static_cast<int>(size.width), static_cast<int>(size.height)};
}

void EmbeddedPluginView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    controller_->setViewWidth(width());
    place();
}

void EmbeddedPluginView::place()
{
    if (!socket_) return;
    socket_->move(std::max(0, (width() - socket_->width()) / 2), std::max(0, (height() - socket_->height()) / 2));
}

// ---- The plug-in's own view

PluginOwnView::PluginOwnView(std::shared_ptr<plugins::PluginView> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller))
{
    setObjectName("plugin-own-view");
    auto* column = vbox(this, 10, {22, 18, 22, 18});
    auto* title = new QLabel;
    title->setTextFormat(Qt::PlainText);
    title->setText(qs(controller_->pluginName()));
    title->setFont(tolvan::font(Tokens::display(20)));
    title->setStyleSheet("color: rgba(255,255,255,0.92); background: transparent;");
    column->addWidget(title);
    column->addStretch(1);
    auto* knobs = new QWidget;
    auto* row = hbox(knobs, 18);
    row->addStretch(1);
    if (const auto& tree = controller_->parameters())
        for (plugins::AUParameter* parameter : tree->allParameters()) row->addWidget(new Knob(*parameter));
    row->addStretch(1);
    column->addWidget(knobs);
    column->addStretch(1);
}

QSize PluginOwnView::sizeHint() const
{
    const auto size = controller_->preferredContentSize();
    return {static_cast<int>(size.width), static_cast<int>(size.height)};
}

void PluginOwnView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient plate(0, 0, 0, height());
    plate.setColorAt(0, QColor(38, 41, 50));
    plate.setColorAt(1, QColor(24, 26, 32));
    p.fillRect(rect(), plate);
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    for (int y = 64; y < height(); y += 24) p.drawLine(22, y, width() - 22, y);
}

void PluginOwnView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    controller_->setViewWidth(width());
}

// ---- Loading, failure and generic editor

QWidget* makePluginLoadingView(const std::string& name)
{
    auto* view = contentSurface("plugin-loading");
    auto* column = vbox(view, 14, {28, 28, 28, 28});
    column->addStretch(1);
    auto* progress = new QProgressBar;
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 4);
    progress->setStyleSheet(QString("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                    "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                                .arg(css(Tokens::groove()), css(Tokens::signal())));
    column->addWidget(progress, 0, Qt::AlignHCenter);
    auto* title = plainLabel("Opening " + name + "\u2026", Tokens::sans(13, FontWeight::semibold), Tokens::text());
    title->setObjectName("loading-title");
    column->addWidget(wrapped(title, Qt::AlignHCenter, 0), 0, Qt::AlignHCenter);
    auto* caption = plainLabel("Opening the plug-in\u2019s original interface. You can close this window while it loads.",
        Tokens::sans(11), Tokens::dim());
    column->addWidget(wrapped(caption, Qt::AlignHCenter, 340), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* makePluginFailureView(const std::string& message, std::function<void()> retry)
{
    auto* view = contentSurface("plugin-failure");
    auto* column = vbox(view, 12, {24, 24, 24, 24});
    column->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(QPixmap::fromImage(symbolImage("exclamationmark.triangle", 26, QColor(255, 149, 0))));
    icon->setStyleSheet("background: transparent;");
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(plainLabel("Plug-in editor unavailable", Tokens::sans(13, FontWeight::semibold), Tokens::text()), 0,
        Qt::AlignHCenter);
    auto* button = new QPushButton("Retry");
    button->setObjectName("plugin-retry");
    button->setDefault(true);
    button->setAutoDefault(true);
    button->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString("QPushButton { color: %3; background: %1; border: none; border-radius: 5px;"
                                  " padding: 4px 16px; } QPushButton:pressed { background: %2; }")
                              .arg(css(Tokens::tint()), css(scaledOpacity(Tokens::tint(), 0.75)),
                                   css(Tokens::textOn(Tokens::tint()))));
    QObject::connect(button, &QPushButton::clicked, button, [retry = std::move(retry)] {
        // The retry replaces this window's content: run it after the click.
        if (retry) QTimer::singleShot(0, qApp, retry);
    });
    column->addWidget(button, 0, Qt::AlignHCenter);
    auto* text = plainLabel(message, Tokens::sans(11), Tokens::dim());
    text->setObjectName("failure-message");
    column->addWidget(wrapped(text, Qt::AlignHCenter, 360), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget* makeGenericAudioUnitEditor(const std::string& name, const std::string& explanation,
    const std::vector<plugins::AUParameter*>& parameters, const std::map<std::uint64_t, float>& initialValues,
    std::function<void(plugins::AUParameter&, float)> onParameterChange, PluginEditorWindowPort::FactoryPresets presets)
{
    auto* view = contentSurface("generic-editor");
    auto* column = vbox(view, 10, {18, 18, 18, 18});
    auto* title = new QWidget;
    auto* titleRow = hbox(title, 10);
    titleRow->addWidget(plainLabel(name, Tokens::sans(13, FontWeight::semibold), Tokens::text()), 1);
    if (!presets.names.empty()) {
        auto* chooser = kit::menuButton("Factory Presets", "Factory presets", "Apply one of the plug-in's own presets",
            [names = presets.names] {
                std::vector<StableMenuEntry> entries;
                for (std::size_t i = 0; i < names.size(); ++i) entries.push_back({std::to_string(i), names[i]});
                return entries;
            },
            [choose = presets.choose](const std::string& id) {
                if (choose) choose(static_cast<std::size_t>(std::stoul(id)));
            },
            150);
        chooser->setObjectName("factory-presets");
        titleRow->addWidget(chooser);
    }
    column->addWidget(title);
    auto* text = plainLabel(explanation, Tokens::sans(11), Tokens::dim());
    text->setObjectName("generic-explanation");
    column->addWidget(wrapped(text, Qt::AlignLeft, 0));
    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QString("background: %1; border: none;").arg(css(Tokens::panelEdge())));
    column->addWidget(divider);
    if (parameters.empty()) {
        auto* none = plainLabel("No editable parameters were published by this plug-in.", Tokens::sans(11), Tokens::dim());
        none->setObjectName("generic-empty");
        column->addWidget(none);
        column->addStretch(1);
        return view;
    }
    auto* scroll = new QScrollArea;
    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName("generic-parameters");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Shown whenever there is more to see; a bar with nothing to scroll is a
    // full-length handle that looks like a stuck control.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    styleScrollArea(scroll);
    auto* rows = new QWidget;
    rows->setStyleSheet("background: transparent;");
    auto* list = vbox(rows, 10, {0, 0, 10, 0});
    // Values with units or names get a wider column, the same in every row
    // so the sliders line up.
    const bool wide = std::any_of(parameters.begin(), parameters.end(),
        [](const plugins::AUParameter* p) { return !p->unitName().empty() || !p->valueStrings().empty(); });
    const int nameWidth = parameterNameWidth(parameters);
    for (plugins::AUParameter* parameter : parameters) {
        const auto found = initialValues.find(parameter->address());
        const float initial = found != initialValues.end() ? found->second : parameter->minValue();
        list->addWidget(parameterRow(*parameter, initial, nameWidth, wide ? 96 : 58, onParameterChange));
    }
    list->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
    return view;
}

std::string parameterValueText(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

std::string parameterValueText(const plugins::AUParameter& parameter, float value)
{
    std::string text;
    switch (parameter.kind()) {
    case plugins::AUParameterKind::toggle:
        return value > parameter.minValue() ? "On" : "Off";
    case plugins::AUParameterKind::indexed:
        for (const auto& named : parameter.valueStrings())
            if (named.value == value) return named.name;
        text = parameterValueText(value);
        break;
    case plugins::AUParameterKind::integer:
        text = std::to_string(std::lround(value));
        break;
    case plugins::AUParameterKind::continuous:
        text = parameterValueText(value);
        break;
    }
    return parameter.unitName().empty() ? text : text + " " + parameter.unitName();
}

// ---- Environment

std::unique_ptr<PluginEditorEnvironment> makeApplicationPluginEditorEnvironment()
{
    return std::make_unique<ApplicationEnvironment>();
}

void installPluginEditorCoordinator(QObject* owner)
{
    auto* coordinator = new AudioUnitEditorCoordinator(
        plugins::ComponentRegistry::shared(), makeApplicationPluginEditorEnvironment(), owner);
    AudioUnitEditorCoordinator::install(coordinator);
}

// ---- Pictures

std::unique_ptr<QWidget> makePluginEditorPreview(const std::string& which)
{
    const auto titled = [](const std::string& name) {
        return std::make_unique<PluginEditorWindow>(name + " - Music");
    };
    if (which == "loading") {
        auto window = titled("Latency Delay");
        window->setContent(makePluginLoadingView("Latency Delay"));
        return window;
    }
    if (which == "failure") {
        auto window = titled("Slow Loader");
        window->setContent(makePluginFailureView(
            "The plug-in did not finish opening. Retry, or remove it; your saved settings remain available.", {}));
        window->resize(460, 240);
        return window;
    }
    if (which == "generic") {
        auto unit = instantiateNow(plugins::testunits::gain);
        if (!unit) return nullptr;
        auto window = titled("Gain");
        std::map<std::uint64_t, float> values;
        std::vector<plugins::AUParameter*> parameters;
        if (auto* tree = unit->parameterTree()) parameters = tree->allParameters();
        for (auto* p : parameters) values[p->address()] = p->value();
        window->setContent(makeGenericAudioUnitEditor("Gain",
            "This plug-in does not provide a custom window. These are its published controls.", parameters, values,
            [](plugins::AUParameter& p, float v) { p.setValue(v); }));
        window->resize(480, 420);
        // The parameters belong to the unit: it lives as long as the window.
        QObject::connect(window.get(), &QObject::destroyed, [unit] {});
        return window;
    }
    if (which == "x11") {
        const std::string uri = "http://gareus.org/oss/lv2/balance";
        auto unit = instantiateNow(
            {plugins::componentTypeEffect, plugins::lv2::subtypeCode(uri), plugins::lv2::manufacturerCode(uri), 0, 0});
        if (!unit) return nullptr;
        auto controller = viewControllerNow(*unit);
        if (!controller) return nullptr;
        auto window = titled("Stereo Balance Control");
        const auto setValue = [unit](std::uint64_t address, float value) {
            if (auto* parameter = unit->parameterTree()->parameter(address)) parameter->setValue(value);
        };
        std::optional<std::string> failure = "This plug-in does not provide a custom window.";
        if (controller->pluginWindow()) {
            auto* view = new EmbeddedPluginView(controller, setValue);
            window->setContent(new PluginEditorContainer(view, QSize(640, 440)));
            failure = view->open();
            const auto size = controller->preferredContentSize();
            window->setContentSize(QSize(static_cast<int>(size.width), static_cast<int>(size.height)));
        }
        if (failure) {
            std::vector<plugins::AUParameter*> parameters = unit->parameterTree()->allParameters();
            std::map<std::uint64_t, float> values;
            for (auto* p : parameters) values[p->address()] = p->value();
            window->setContent(makeGenericAudioUnitEditor("Stereo Balance Control",
                *failure + " These are its published controls.", parameters, values,
                [setValue](plugins::AUParameter& p, float v) { setValue(p.address(), v); }));
            window->resize(480, 420);
        }
        // The window and the parameters belong to the unit: it lives as long as the window.
        QObject::connect(window.get(), &QObject::destroyed, [unit, controller] {});
        return window;
    }
    if (which == "plugin") {
        auto unit = instantiateNow(plugins::testunits::latencyDelay);
        if (!unit) return nullptr;
        auto controller = viewControllerNow(*unit);
        if (!controller) return nullptr;
        auto window = titled("Latency Delay");
        const auto size = controller->preferredContentSize();
        const QSize content(static_cast<int>(size.width), static_cast<int>(size.height));
        window->setContent(new PluginEditorContainer(new PluginOwnView(controller), content));
        window->setContentSize(content);
        return window;
    }
    return nullptr;
}

} // namespace tolvan
