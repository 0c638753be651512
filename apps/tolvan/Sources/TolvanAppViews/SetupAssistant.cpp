#include "TolvanAppViews/SetupAssistant.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/ServiceBannersView.hpp"
#include "TolvanAppViews/SupportActions.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvan {

using namespace kit;

namespace {

Color tokenColor(const std::string& name)
{
    if (name == "meterGreen") return Tokens::meterGreen();
    if (name == "signal") return Tokens::signal();
    return Tokens::faint();
}

QPointer<SetupAssistantWindow>& current()
{
    static QPointer<SetupAssistantWindow> window;
    return window;
}

} // namespace

// ---- View

SetupAssistantView::SetupAssistantView(TolvanClient& client, SetupStatusModel::Ports ports,
                                       std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent), client_(client), onFinish_(std::move(onFinish))
{
    setObjectName("setup-assistant");
    model_ = std::make_unique<SetupStatusModel>(&client, std::move(ports));
    setAutoFillBackground(true);
    setMinimumSize(680, 460);

    outer_ = vbox(this, 0);
    outer_->addWidget(new ServiceBannersView(client));
    build();

    connect(model_.get(), &SetupStatusModel::changed, this, [this] { scheduleRedraw(); });
    connect(&client_, &TolvanClient::changed, this, [this] { scheduleRedraw(); });
    // A new palette or accent draws the window again, on the same model.
    kit::followPalette(this, client_, [this] { build(); });
}

void SetupAssistantView::build()
{
    QPalette p = palette();
    p.setColor(QPalette::Window, qColor(Tokens::bg()));
    setPalette(p);
    if (QWidget* old = body_) {
        outer_->removeWidget(old);
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto* body = new QWidget;
    body_ = body;
    auto* column = vbox(body, 12, {20, 20, 20, 20});
    outer_->addWidget(body, 1);

    auto* heading = new QWidget;
    auto* h = hbox(heading, 14);
    auto* mark = symbolLabel("waveform.circle.fill", 38, Tokens::signal());
    mark->setAccessibleName("");
    h->addWidget(mark, 0, Qt::AlignTop);
    auto* titles = new QWidget;
    auto* t = vbox(titles, 4);
    t->addWidget(label(SetupTexts::windowTitle, Tokens::display(24), Tokens::text()));
    t->addWidget(label(SetupTexts::subtitle, Tokens::sans(12), Tokens::dim(), true));
    h->addWidget(titles, 1, Qt::AlignTop);
    column->addWidget(heading);

    auto* scroll = new QScrollArea;
    scroll_ = scroll;

    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.

    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setObjectName("setup-checklist");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea { background: transparent; }");
    styleScrollBars(scroll);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    list->setStyleSheet("background: transparent;");
    rows_ = vbox(list, 7);
    rows_->addStretch(1);
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto* footer = new QWidget;
    auto* f = hbox(footer, 8);
    auto* note = new QWidget;
    auto* n = hbox(note, 5);
    n->addWidget(symbolLabel("lock.shield", 11, Tokens::faint()));
    n->addWidget(label(SetupTexts::privacyNote, Tokens::sans(10.5), Tokens::faint()));
    f->addWidget(note, 0, Qt::AlignVCenter);
    f->addStretch(1);
    auto* later = button(SetupTexts::finishLater);
    later->setObjectName("finish-later");
    auto* proceed = button(SetupTexts::continueButton, "default");
    proceed->setObjectName("continue");
    f->addWidget(later);
    f->addWidget(proceed);
    column->addWidget(footer);
    connect(later, &QPushButton::clicked, this, [this] { finish(); });
    connect(proceed, &QPushButton::clicked, this, [this] {
        finish();
        if (const auto& next = SetupAssistant::afterContinue()) next();
    });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), body);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, proceed, &QPushButton::click);
    }

    auto* summaryBox = new QWidget;
    summaryHolder_ = vbox(summaryBox, 0);
    column->addWidget(summaryBox);

    // Every row and the summary are drawn again in the new look.
    summary_ = nullptr;
    drawn_ = false;
    redraw();
}

SetupAssistantView::~SetupAssistantView() = default;

void SetupAssistantView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    model_->refresh();
    QTimer::singleShot(0, this, [this] { fitWindowToContent(); });
}

void SetupAssistantView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    model_->stopTimer();
}

void SetupAssistantView::finish()
{
    if (SetupAssistant::markCompleted()) SetupAssistant::markCompleted()();
    if (onFinish_) onFinish_();
}

void SetupAssistantView::scheduleRedraw()
{
    // A refresh announces every fact in a row: draw once afterwards.
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
        queued_ = false;
        redraw();
    });
}

QWidget* SetupAssistantView::buildRow(const SetupCheckRow& row)
{
    auto* surface = new kit::Surface(Tokens::panel(), 10, Tokens::panelEdge(), 0.5);
    surface->setObjectName(QString::fromStdString("setup-row:" + row.title));
    surface->setAccessibleName(QString::fromStdString(row.title + ", " + row.state.text));
    auto* h = hbox(surface, 10, {12, 9, 12, 9});
    auto* icon = symbolLabel(row.icon, 18, Tokens::signal(), 24);
    h->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QWidget;
    auto* t = vbox(texts, 2);
    auto* line = new QWidget;
    auto* l = hbox(line, 7);
    l->addWidget(label(row.title, Tokens::sans(13, FontWeight::semibold), Tokens::text()));
    // The badge's green and amber, dark enough to read on the light palette.
    const Color badgeColor = Tokens::readableOn(tokenColor(row.state.colorToken()), Tokens::panel());
    auto* badge = new QWidget;
    badge->setObjectName("badge");
    auto* b = hbox(badge, 3);
    b->addWidget(symbolLabel(row.state.symbol(), 11, badgeColor));
    auto* badgeText = label(row.state.text, Tokens::sans(10.5, FontWeight::medium), badgeColor);
    badgeText->setObjectName("badge-text");
    b->addWidget(badgeText);
    l->addWidget(badge);
    l->addStretch(1);
    t->addWidget(line);
    // Whole, on as many lines as it takes: what a Repair did is read to the end.
    auto* detail = label(row.detail, Tokens::sans(11), Tokens::dim(), true);
    detail->setObjectName("detail");
    t->addWidget(detail);
    h->addWidget(texts, 1);
    h->addSpacing(10);
    auto* action = button(row.buttonTitle);
    action->setObjectName("row-button");
    action->setMinimumWidth(84);
    action->setEnabled(!row.buttonDisabled);
    const SetupAction which = row.action;
    connect(action, &QPushButton::clicked, this, [this, which] { model_->perform(which); });
    // Beside the title: a report that grows the row under it (a Repair's)
    // never moves the button just clicked.
    h->addWidget(action, 0, Qt::AlignTop);
    // Nothing to do for this row: no button, its room kept so the badges line up.
    if (row.buttonTitle.empty()) {
        QSizePolicy keep = action->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        action->setSizePolicy(keep);
        action->hide();
    }
    return surface;
}

void SetupAssistantView::redraw()
{
    const auto rows = model_->rows();
    if (!drawn_ || rows != shownRows_) {
        while (rows_->count() > 1) {
            auto* item = rows_->takeAt(0);
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) rows_->insertWidget(int(i), buildRow(rows[i]));
        shownRows_ = rows;
    }
    const std::string summary = client_.soundSourceImportSummary();
    if (!drawn_ || summary != shownSummary_) {
        if (summary_) summary_->deleteLater();
        summary_ = nullptr;
        if (!summary.empty()) {
            auto* line = label(summary, Tokens::sans(10.5), Tokens::dim(), true);
            line->setObjectName("import-summary");
            line->setAccessibleName(QString::fromStdString(SetupTexts::summaryAccessibilityPrefix + summary));
            summary_ = line;
            summaryHolder_->addWidget(line);
        }
        shownSummary_ = summary;
    }
    drawn_ = true;
    // Once the new rows are laid out.
    QTimer::singleShot(0, this, [this] { fitWindowToContent(); });
}

void SetupAssistantView::fitWindowToContent()
{
    QWidget* window = this->window();
    if (!scroll_ || !scroll_->widget() || !window->isVisible()) return;
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The checklist whole, a Repair's report included, without scrolling:
    // the window grows downwards (what stands above stays where it is), as
    // far as the screen reaches. It never shrinks by itself.
    const int missing = scroll_->widget()->sizeHint().height() - scroll_->viewport()->height();
    if (missing <= 0) return;
    int grow = missing;
    if (const QScreen* screen = window->screen()) {
        const QRect frame = window->frameGeometry();
        grow = std::min(grow, screen->availableGeometry().bottom() - frame.bottom());
    }
    if (grow > 0) window->resize(window->width(), window->height() + grow);
}

// ---- Window

SetupAssistantWindow::SetupAssistantWindow(TolvanClient& client, SetupStatusModel::Ports ports)
    : QWidget(nullptr, Qt::Window)
{
    setObjectName("setup-assistant-window");
    setWindowTitle(SetupTexts::windowTitle);
    auto* layout = vbox(this, 0);
    QPointer<SetupAssistantWindow> self(this);
    view_ = new SetupAssistantView(client, std::move(ports), [self] {
        if (self) self->close();
    });
    layout->addWidget(view_);
    resize(720, 500);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void SetupAssistantWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    Q_EMIT closed();
}

std::function<void()>& SetupAssistant::markCompleted()
{
    static std::function<void()> mark = [] {
        UserDefaults::standard().set(SetupTexts::completedKey, true);
        UserDefaults::standard().synchronize();
    };
    return mark;
}

std::function<void()>& SetupAssistant::afterContinue()
{
    static std::function<void()> next;
    return next;
}

std::function<SetupStatusModel::Ports()>& SetupAssistant::ports()
{
    static std::function<SetupStatusModel::Ports()> make = [] { return SupportActions::setupPorts(); };
    return make;
}

SetupAssistantWindow* SetupAssistant::window() { return current().data(); }

std::unique_ptr<SetupAssistantWindow> SetupAssistant::make(TolvanClient& client, SetupStatusModel::Ports ports)
{
    return std::make_unique<SetupAssistantWindow>(client, std::move(ports));
}

void SetupAssistant::show(TolvanClient& client)
{
    if (auto* open = current().data()) {
        kit::present(open);
        return;
    }
    auto* window = make(client, ports()()).release();
    current() = window;
    // Closing, in any way, completes setup; the next show builds a new
    // window with a new model.
    QObject::connect(window, &SetupAssistantWindow::closed, window, [window] {
        if (markCompleted()) markCompleted()();
        if (current() == window) current() = nullptr;
        window->deleteLater();
    });
    kit::present(window);
}

} // namespace tolvan
